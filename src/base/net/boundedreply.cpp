/*
 * Gathers the body of a network reply in memory while holding it to the SizeBound of its kind. The
 * reply's head is checked first, for a redirect's target or an announced length, then arriving
 * data is taken in blocks that are counted before they are stored. Either step may end in
 * refuse(), which sets the error text that refused() tests, and the other steps do nothing once it
 * is set. The static functions supply the address rule and the message texts, and need no watcher.
 */
#include "base/net/boundedreply.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {

constexpr qint64 MiB = 1024 * 1024;
// What one read takes from the reply at most.
constexpr qint64 BLOCK = 256 * 1024;

}

// Being the reply's child, the watcher is deleted with it, so m_reply stays valid for as long as
// the watcher lives.
BoundedReply::BoundedReply(QNetworkReply *reply, Kind kind)
    : QObject(reply)
    , m_reply(reply)
    , m_bound(kind)
{
    reply->setReadBufferSize(READ_BUFFER_SIZE);
    connect(reply, &QNetworkReply::metaDataChanged, this, &BoundedReply::onMetaData);
    // The returned bool is dropped here; a refusal shows through refused().
    connect(reply, &QNetworkReply::readyRead, this, &BoundedReply::readAvailable);
    connect(reply, &QNetworkReply::redirected, this, [this] {
        // The redirect's own length says nothing about the answer that follows.
        m_bound.announce(-1, m_bound.received());
    });
}

BoundedReply *BoundedReply::watch(QNetworkReply *reply, Kind kind)
{
    // The reply owns the result, so callers need not delete it.
    return new BoundedReply(reply, kind);
}

bool BoundedReply::isAllowedUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    // A relative address has no scheme and is refused as well, so redirects must be resolved
    // first.
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QUrl BoundedReply::redirectTarget(const QUrl &from, const QNetworkReply *reply)
{
    const QByteArray location = reply->rawHeader("Location");
    if (location.isEmpty())
        return {};
    // A relative Location is completed from the address that was asked: "b.json" stays in the same
    // folder.
    return from.resolved(QUrl::fromEncoded(location, QUrl::TolerantMode))
        .adjusted(QUrl::RemoveFragment);
}

QString BoundedReply::refusedUrlText(Kind kind)
{
    switch (kind) {
    case Kind::Manifest:
    case Kind::Signature:
        return tr("Manifest download failed: only http and https addresses are accepted");
    case Kind::Auth:
    case Kind::LaunchToken:
    case Kind::Account:
        return tr("Request failed: only http and https addresses are accepted");
    case Kind::Skin:
        return tr("Skin download failed: only http and https addresses are accepted");
    case Kind::Model:
        return tr("Model download failed: only http and https addresses are accepted");
    case Kind::Checksum:
    case Kind::RuntimeArchive:
        return tr("Runtime download failed: only http and https addresses are accepted");
    case Kind::Jar:
        // Shown after "Download failed: ".
        return tr("only http and https addresses are accepted");
    case Kind::Update:
        return tr("Update download failed: only http and https addresses are accepted");
    }
    // Reached only by a kind without a case above. Such a kind needs a text of its own, because an
    // empty one cannot mark a refusal.
    return {};
}

QString BoundedReply::errorString() const
{
    return refused() ? m_error : m_reply->errorString();
}

qint64 BoundedReply::announcedLength() const
{
    // A chunked body's length is that of its chunks.
    if (m_reply->hasRawHeader("Transfer-Encoding"))
        return -1;
    // After a redirect on the same connection the headers of both answers are joined, so the
    // last of several lengths is the one of this body.
    const QByteArray values = m_reply->rawHeader("Content-Length");
    if (values.isEmpty())
        return -1;
    bool ok = false;
    // Without a comma lastIndexOf() gives -1, so the cut starts at 0 and takes the whole value;
    // "120, 4500" gives 4500.
    const qint64 length = values.mid(values.lastIndexOf(',') + 1).trimmed().toLongLong(&ok);
    return ok && length >= 0 ? length : -1;
}

bool BoundedReply::followsRedirects() const
{
    // The request's own policy goes before the manager's, which is asked only when the request has
    // none.
    const QVariant policy = m_reply->request().attribute(QNetworkRequest::RedirectPolicyAttribute);
    if (policy.isValid())
        return policy.toInt() != QNetworkRequest::ManualRedirectPolicy;
    return !m_reply->manager()
        || m_reply->manager()->redirectPolicy() != QNetworkRequest::ManualRedirectPolicy;
}

void BoundedReply::onMetaData()
{
    // A refusal stands: a later signal must not replace its text or abort again.
    if (refused())
        return;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 && status < 400) {
        // Refused here, before the network manager follows it or fails on a scheme of its own.
        const QUrl target = redirectTarget(m_reply->url(), m_reply);
        // When the redirect is not followed automatically, its target is left to the caller to
        // judge.
        if (followsRedirects() && target.isValid() && !isAllowedUrl(target))
            refuse(refusedUrlText(m_bound.kind()));
        // A redirect's own headers say nothing about the body that follows.
        return;
    }
    // A compressed body is announced by its compressed length and read unpacked.
    const bool encoded = m_reply->hasRawHeader("Content-Encoding");
    // What was already received is passed along with the length. Any verdict but Fits is reported
    // as too large.
    if (m_bound.announce(announcedLength(), m_bound.received(), {}, !encoded)
        != SizeBound::Verdict::Fits)
        refuse(tooLargeText(m_bound.kind()));
}

bool BoundedReply::readAvailable()
{
    // The refusal is tested on each pass, since refuse() may be reached while bytes are still
    // waiting.
    while (!refused() && m_reply->bytesAvailable() > 0) {
        const QByteArray block = m_reply->read(BLOCK);
        // A read that yields nothing although bytes are reported would otherwise loop forever.
        if (block.isEmpty())
            break;
        // Counted before it is appended, so a block that breaks the bound never enters the body.
        if (!m_bound.take(block.size())) {
            refuse(tooLargeText(m_bound.kind()));
            break;
        }
        m_body.append(block);
    }
    return !refused();
}

QByteArray BoundedReply::body()
{
    // Picks up what came after the last readyRead. Calling again returns the same body, as m_body
    // is kept.
    readAvailable();
    return refused() ? QByteArray() : m_body;
}

void BoundedReply::refuse(const QString &error)
{
    // The text must not be empty, as it is the only mark of a refusal. It has to be set before the
    // abort.
    m_error = error;
    m_body.clear();
    // Emits finished() before it returns: the receiver sees refused() already set.
    m_reply->abort();
}

QString BoundedReply::tooLargeText(Kind kind)
{
    switch (kind) {
    case Kind::Manifest:
    case Kind::Signature:
        return tr("Manifest download failed: the server's answer is too large");
    // A login has its own wording here, while refusedUrlText() groups it with the other requests.
    case Kind::Auth:
        return tr("Login failed: the server's answer is too large");
    case Kind::LaunchToken:
    case Kind::Account:
        return tr("Request failed: the server's answer is too large");
    case Kind::Skin:
        return tr("Skin download failed: the server's answer is too large");
    case Kind::Model:
        return tr("Model download failed: the server's answer is too large");
    case Kind::Checksum:
    case Kind::RuntimeArchive:
        return tr("Runtime download failed: the server's answer is too large");
    case Kind::Jar:
        // Shown after "Download failed: ".
        return tr("the server's answer is too large");
    case Kind::Update:
        return tr("Update download failed: the server's answer is too large");
    }
    return {};
}

QString BoundedReply::noSpaceText(Kind kind, qint64 bytes)
{
    // Rounds up, so that the text never asks for too little: 1 byte shows as 1 MB, and 1048577
    // bytes as 2 MB.
    const qint64 mb = (bytes + MiB - 1) / MiB;
    switch (kind) {
    case Kind::RuntimeArchive:
        return tr("Not enough free disk space for the Java runtime (%1 MB needed)").arg(mb);
    case Kind::Update:
        return tr("Not enough free disk space for the launcher update (%1 MB needed)").arg(mb);
    // Every kind other than the two above is described as the game version.
    default:
        return tr("Not enough free disk space for the game version (%1 MB needed)").arg(mb);
    }
}
