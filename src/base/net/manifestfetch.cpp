/*
 * Fetches a manifest and, when the keys require one, its detached signature through a second
 * request running alongside. The finish handlers share one Pending, put their part of the answer
 * into it and call finishOne(), in whichever order the replies end. The last to do so settles
 * verified and hands the result to done.
 */
#include "base/net/manifestfetch.h"

#include "base/crypto/manifestsignature.h"
#include "base/net/boundedreply.h"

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
        // With keys the count starts at 2: the first reply to end leaves 1 and returns, the second
        // reaches 0 and reports.
        if (--outstanding > 0)
            return;
        // Without keys this is true even after a network error, so networkError has to be looked
        // at as well.
        result.verified = !signature.required()
            || (!result.networkError && signatureOk
                && signature.verifies(result.body, result.signature));
        // Drops what a failed or refused signature request delivered, such as an error page.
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
    pending->outstanding = pending->signature.required() ? 2 : 1;

    QNetworkReply *reply = network->get(request);
    BoundedReply *bounded = BoundedReply::watch(reply, BoundedReply::Kind::Manifest);
    QObject::connect(reply, &QNetworkReply::finished, context, [reply, bounded, pending] {
        // Deletion waits for the event loop, so the reply can still be read below.
        reply->deleteLater();
        const QByteArray body = bounded->body();
        pending->result.networkError =
            reply->error() != QNetworkReply::NoError || bounded->refused();
        if (pending->result.networkError)
            pending->result.errorString = bounded->errorString();
        else
            pending->result.body = body;
        pending->finishOne();
    });
    if (!pending->signature.required())
        return;

    QNetworkRequest signatureRequest(request);
    // The copy keeps the manifest request's headers and attributes; only the address differs.
    signatureRequest.setUrl(ManifestSignature::signatureUrl(request.url()));
    QNetworkReply *signatureReply = network->get(signatureRequest);
    // Never more than a signature's worth in memory: a bigger answer is refused, not read.
    BoundedReply *boundedSignature =
        BoundedReply::watch(signatureReply, BoundedReply::Kind::Signature);
    QObject::connect(signatureReply,
        &QNetworkReply::finished,
        context,
        [signatureReply, boundedSignature, pending] {
            signatureReply->deleteLater();
            pending->result.signature = boundedSignature->body();
            pending->signatureOk =
                !boundedSignature->refused() && signatureReply->error() == QNetworkReply::NoError;
            pending->finishOne();
        });
}
