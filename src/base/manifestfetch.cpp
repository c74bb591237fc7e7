/*
 * Fetches a manifest and, when a signature is required, its signature file alongside it, then
 * hands both outcomes to one callback. The two replies fill a shared Pending, kept alive by their
 * handlers, and whichever finishes last checks the signature and reports. If the context object
 * goes first, the handlers are disconnected and the callback is not called.
 */
#include "base/manifestfetch.h"

#include "base/manifestsignature.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <memory>

namespace {

struct Pending
{
    ManifestFetch::Result result;
    ManifestSignature signature;
    ManifestFetch::Done done;
    int outstanding = 0;
    bool signatureOk = false;

    void finishOne()
    {
        if (--outstanding > 0)
            return;
        // Without a required signature this is true even after a network error, so networkError
        // has to be checked as well.
        result.verified = !signature.required()
            || (!result.networkError && signatureOk
                && signature.verifies(result.body, result.signature));
        // A partial or oversized signature is not passed on; a complete one that fails to verify
        // is.
        if (!signatureOk)
            result.signature.clear();
        done(result);
    }
};

}

void ManifestFetch::start(QNetworkAccessManager *network,
    const QNetworkRequest &request,
    const QList<QByteArray> &keys,
    QObject *context,
    Done done)
{
    auto pending =
        std::make_shared<Pending>(Pending { {}, ManifestSignature(keys), std::move(done) });
    // Set before any reply can finish: from 2, the first to finish leaves 1 and returns, the
    // second reaches 0 and reports.
    pending->outstanding = pending->signature.required() ? 2 : 1;

    QNetworkReply *reply = network->get(request);
    QObject::connect(reply, &QNetworkReply::finished, context, [reply, pending] {
        reply->deleteLater();
        pending->result.networkError = reply->error() != QNetworkReply::NoError;
        if (pending->result.networkError)
            pending->result.errorString = reply->errorString();
        else
            pending->result.body = reply->readAll();
        pending->finishOne();
    });
    if (!pending->signature.required())
        return;

    QNetworkRequest signatureRequest(request);
    signatureRequest.setUrl(ManifestSignature::signatureUrl(request.url()));
    QNetworkReply *signatureReply = network->get(signatureRequest);
    // Never more than a signature's worth in memory: a bigger answer is refused, not read.
    signatureReply->setReadBufferSize(ManifestSignature::MAX_SIZE + 1);
    auto tooBig = std::make_shared<bool>(false);
    QObject::connect(
        signatureReply, &QNetworkReply::readyRead, context, [signatureReply, pending, tooBig] {
            pending->result.signature += signatureReply->readAll();
            if (pending->result.signature.size() > ManifestSignature::MAX_SIZE) {
                *tooBig = true;
                // Aborting emits finished, whose handler reads tooBig, so the flag has to be set
                // first.
                signatureReply->abort();
            }
        });
    QObject::connect(
        signatureReply, &QNetworkReply::finished, context, [signatureReply, pending, tooBig] {
            signatureReply->deleteLater();
            if (!*tooBig)
                pending->result.signature += signatureReply->readAll();
            // The size is checked again because the last read above may have passed the limit.
            pending->signatureOk = !*tooBig && signatureReply->error() == QNetworkReply::NoError
                && pending->result.signature.size() <= ManifestSignature::MAX_SIZE;
            pending->finishOne();
        });
}
