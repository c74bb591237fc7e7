#include "base/net/boundedreply.h"

#include "base/crypto/manifestsignature.h"

#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStorageInfo>
#include <QUrl>

namespace {

constexpr qint64 MiB = 1024 * 1024;
// What one read takes from the reply at most.
constexpr qint64 BLOCK = 256 * 1024;

}

BoundedReply::BoundedReply(QNetworkReply *reply, Kind kind)
    : QObject(reply)
    , m_reply(reply)
    , m_kind(kind)
{
    reply->setReadBufferSize(READ_BUFFER_SIZE);
    connect(reply, &QNetworkReply::metaDataChanged, this, &BoundedReply::onMetaData);
    connect(reply, &QNetworkReply::readyRead, this, &BoundedReply::readAvailable);
    connect(reply, &QNetworkReply::redirected, this, [this](const QUrl &to) {
        // The redirect's own length says nothing about the answer that follows.
        m_announced = -1;
        if (!isAllowedUrl(to))
            refuse(refusedUrlText(m_kind));
    });
}

BoundedReply *BoundedReply::watch(QNetworkReply *reply, Kind kind)
{
    return new BoundedReply(reply, kind);
}

qint64 BoundedReply::limit(Kind kind)
{
    switch (kind) {
    case Kind::Manifest:
        // A manifest of 100,000 versions is about 50 MB.
        return 64 * MiB;
    case Kind::Signature:
        return ManifestSignature::MAX_SIZE;
    case Kind::LaunchToken:
        // One token of a few dozen characters in a small JSON object.
        return 4096;
    case Kind::Auth:
    case Kind::Account:
    case Kind::Checksum:
        // A few short JSON members or one line of text.
        return MiB;
    case Kind::Skin:
        // The server stores skins of 256 KiB at most.
        return MiB;
    case Kind::Model:
        // The server stores models of 512 KiB at most.
        return 4 * MiB;
    case Kind::Jar:
    case Kind::RuntimeArchive:
    case Kind::Update:
        // Streamed to disk; a game jar, a Java runtime or a launcher build is a few hundred
        // MB at the very most.
        return 1024 * MiB;
    }
    return MiB;
}

bool BoundedReply::isAllowedUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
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
    return {};
}

void BoundedReply::setDiskTarget(const QString &folder)
{
    m_diskTarget = folder;
    onMetaData();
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
    const qint64 length = values.mid(values.lastIndexOf(',') + 1).trimmed().toLongLong(&ok);
    return ok && length >= 0 ? length : -1;
}

void BoundedReply::onMetaData()
{
    if (refused())
        return;
    // A redirect's own headers say nothing about the body that follows.
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 && status < 400)
        return;
    m_announced = announcedLength();
    if (m_announced < 0)
        return;
    if (m_announced > limit(m_kind)) {
        refuse(tooLargeText(m_kind));
        return;
    }
    if (!m_diskTarget.isEmpty() && status >= 200 && status < 300) {
        if (!hasFreeSpace(m_diskTarget, m_announced))
            refuse(noSpaceText(m_kind, m_announced));
    }
}

bool BoundedReply::hasFreeSpace(const QString &target, qint64 bytes)
{
    // The folder may not exist yet; its file system is that of its nearest ancestor.
    QString folder = target;
    while (!QFileInfo::exists(folder) && QFileInfo(folder).path() != folder)
        folder = QFileInfo(folder).path();
    QStorageInfo storage(folder);
    return !storage.isValid() || storage.bytesAvailable() >= bytes;
}

void BoundedReply::setSink(const Sink &sink)
{
    m_sink = sink;
}

bool BoundedReply::readAvailable()
{
    while (!refused() && !m_sinkStopped && m_reply->bytesAvailable() > 0) {
        const QByteArray block = m_reply->read(BLOCK);
        if (block.isEmpty())
            break;
        if (!take(block))
            break;
    }
    return !refused() && !m_sinkStopped;
}

QByteArray BoundedReply::body()
{
    readAvailable();
    return refused() ? QByteArray() : m_body;
}

bool BoundedReply::take(const QByteArray &block)
{
    m_received += block.size();
    // A compressed body is announced by its compressed length and read unpacked.
    const bool encoded = m_reply->hasRawHeader("Content-Encoding");
    if (m_received > limit(m_kind) || (m_announced >= 0 && !encoded && m_received > m_announced)) {
        m_body.clear();
        refuse(tooLargeText(m_kind));
        return false;
    }
    if (!m_sink) {
        m_body.append(block);
        return true;
    }
    if (!m_sink(block))
        m_sinkStopped = true;
    return !m_sinkStopped;
}

void BoundedReply::refuse(const QString &error)
{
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
    const qint64 mb = (bytes + MiB - 1) / MiB;
    switch (kind) {
    case Kind::RuntimeArchive:
        return tr("Not enough free disk space for the Java runtime (%1 MB needed)").arg(mb);
    case Kind::Update:
        return tr("Not enough free disk space for the launcher update (%1 MB needed)").arg(mb);
    default:
        return tr("Not enough free disk space for the game version (%1 MB needed)").arg(mb);
    }
}
