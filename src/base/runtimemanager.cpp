#include "base/runtimemanager.h"

#include "base/runtimeunpacker.h"
#include "base/settings.h"
#include "base/installverifier.h"
#include "base/sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>

namespace {

const QString BINARY_PATH =
    QStringLiteral("/v3/binary/latest/11/ga/linux/x64/jre/hotspot/normal/eclipse");
const QString ASSETS_PATH = QStringLiteral("/v3/assets/latest/11/hotspot");
const QString SIDECAR_SUFFIX = QStringLiteral(".sha256.txt");

// Replies are bounded in memory; the archive goes to disk as it arrives.
constexpr qint64 READ_BUFFER = 1 << 20;
// Checksum answers are a few kilobytes; anything far larger is not one.
constexpr qint64 CHECKSUM_LIMIT = 1 << 20;

QString runtimeRoot()
{
    return Settings::get().resolvedGameDir() + QStringLiteral("/runtime");
}

bool isHexDigest(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    return pattern.match(text).hasMatch();
}

bool isArchiveName(const QString &name)
{
    for (const char *suffix : { ".tar.gz", ".tgz", ".zip", ".tar.xz" }) {
        if (name.endsWith(QLatin1String(suffix), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

}

RuntimeManager::RuntimeManager(QObject *parent)
    : QObject(parent)
    , m_net(new QNetworkAccessManager(this))
    , m_stall(new QTimer(this))
{
    m_stall->setSingleShot(true);
    connect(
        this, &RuntimeManager::unpacked, this, &RuntimeManager::onUnpacked, Qt::QueuedConnection);
    connect(m_stall, &QTimer::timeout, this, [this] {
        if (!m_reply)
            return;
        m_stalled = true;
        m_reply->abort();
    });
}

RuntimeManager::~RuntimeManager()
{
    if (m_worker.joinable()) {
        // The worker removes the archive itself.
        m_cancel->store(true);
        m_worker.join();
        return;
    }
    for (QNetworkReply *reply : { m_reply, m_checksumReply }) {
        if (reply) {
            reply->disconnect(this);
            reply->abort();
        }
    }
    discardArchive();
}

QString RuntimeManager::runtimeDir()
{
    return Settings::get().resolvedGameDir() + QStringLiteral("/runtime/jre-11");
}

QString RuntimeManager::javaExe()
{
    return runtimeDir() + QStringLiteral("/bin/java");
}

bool RuntimeManager::isInstalled()
{
    return QFileInfo::exists(javaExe());
}

QString RuntimeManager::apiUrlKey()
{
    return QStringLiteral("runtimeApiUrl");
}

QString RuntimeManager::defaultApiUrl()
{
    return QStringLiteral("https://api.adoptium.net");
}

QString RuntimeManager::apiUrl()
{
    QString url = Settings::get().value(apiUrlKey(), defaultApiUrl()).toString().trimmed();
    if (url.isEmpty())
        url = defaultApiUrl();
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

void RuntimeManager::setStallTimeout(int msecs)
{
    m_stallTimeout = msecs;
}

bool RuntimeManager::busy() const
{
    return m_reply || m_checksumReply || m_worker.joinable();
}

void RuntimeManager::install()
{
    if (busy()) {
        // Both would write the same archive file.
        QTimer::singleShot(0, this, [this] {
            emit installFailed(
                tr("Runtime download failed: ") + tr("another runtime download is still running"));
        });
        return;
    }

    discardArchive();
    m_hash = std::make_unique<Sha256>();
    m_archiveDigest.clear();
    m_writeError.clear();
    m_stalled = false;

    const QUrl url(apiUrl() + BINARY_PATH);
    m_archiveUrls = { url };
    QNetworkRequest request(url);
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    m_reply = m_net->get(request);
    m_reply->setReadBufferSize(READ_BUFFER);
    connect(m_reply, &QNetworkReply::redirected, this, [this](const QUrl &to) {
        m_archiveUrls.append(to);
    });
    connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        m_stall->start(m_stallTimeout);
        emit downloadProgress(received, total);
    });
    connect(m_reply, &QNetworkReply::readyRead, this, &RuntimeManager::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &RuntimeManager::onDownloadFinished);
    m_stall->start(m_stallTimeout);
}

bool RuntimeManager::openArchive()
{
    if (m_archive)
        return true;
    const QString root = runtimeRoot();
    QDir().mkpath(root);
    const QString path = root + QStringLiteral("/jre-download.zip");
    auto *file = new QFile(path, this);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        delete file;
        m_writeError = tr("Cannot write ") + path;
        return false;
    }
    m_archive = file;
    return true;
}

void RuntimeManager::onReadyRead()
{
    if (!m_reply)
        return;
    m_stall->start(m_stallTimeout);
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The body of an error page or a redirect is not the archive.
    if (!m_writeError.isEmpty() || (status != 0 && (status < 200 || status >= 300))) {
        m_reply->skip(m_reply->bytesAvailable());
        return;
    }
    if (!openArchive()) {
        m_reply->abort();
        return;
    }
    while (m_reply && m_reply->bytesAvailable() > 0) {
        const QByteArray chunk = m_reply->read(READ_BUFFER);
        if (m_archive->write(chunk) != chunk.size()) {
            m_writeError = tr("Cannot write ") + m_archive->fileName();
            m_reply->abort();
            return;
        }
        m_hash->addData(chunk);
    }
}

void RuntimeManager::onDownloadFinished()
{
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    reply->deleteLater();
    m_stall->stop();

    if (!m_writeError.isEmpty()) {
        discardArchive();
        fail(m_writeError);
        return;
    }
    if (m_stalled) {
        discardArchive();
        fail(tr("Runtime download failed: ")
            + tr("no data received for %1 seconds").arg(m_stallTimeout / 1000.0));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        discardArchive();
        fail(tr("Runtime download failed: ") + reply->errorString());
        return;
    }
    // An empty body still makes an archive file, which then fails its checksum.
    if (!openArchive()) {
        fail(m_writeError);
        return;
    }
    const bool flushed = m_archive->flush();
    m_archive->close();
    if (!flushed || m_archive->error() != QFileDevice::NoError) {
        const QString path = m_archive->fileName();
        discardArchive();
        fail(tr("Cannot write ") + path);
        return;
    }
    m_archiveDigest = m_hash->hexDigest();
    m_hash.reset();
    fetchAssetChecksum();
}

// The service lists each build's package with its SHA-256; the entry for the file the
// binary address led to carries the checksum to hold the download against.
void RuntimeManager::fetchAssetChecksum()
{
    QUrl url(apiUrl() + ASSETS_PATH);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("architecture"), QStringLiteral("x64"));
    query.addQueryItem(QStringLiteral("image_type"), QStringLiteral("jre"));
    query.addQueryItem(QStringLiteral("os"), QStringLiteral("linux"));
    query.addQueryItem(QStringLiteral("vendor"), QStringLiteral("eclipse"));
    url.setQuery(query);
    requestChecksum(url);
    connect(m_checksumReply, &QNetworkReply::finished, this, [this] {
        QNetworkReply *reply = m_checksumReply;
        m_checksumReply = nullptr;
        reply->deleteLater();

        QString checksum;
        if (reply->error() == QNetworkReply::NoError) {
            const QJsonArray assets = QJsonDocument::fromJson(reply->read(CHECKSUM_LIMIT)).array();
            for (const QJsonValue &asset : assets) {
                const QJsonObject package =
                    asset[QLatin1String("binary")][QLatin1String("package")].toObject();
                const QUrl link(package[QLatin1String("link")].toString());
                const QString name = package[QLatin1String("name")].toString();
                const bool same = std::any_of(
                    m_archiveUrls.cbegin(), m_archiveUrls.cend(), [&](const QUrl &seen) {
                        return (link.isValid() && !link.isEmpty()
                                   && link.adjusted(QUrl::NormalizePathSegments)
                                       == seen.adjusted(QUrl::NormalizePathSegments))
                            || (!name.isEmpty() && seen.fileName() == name);
                    });
                if (same) {
                    checksum = package[QLatin1String("checksum")].toString().trimmed();
                    break;
                }
            }
        }
        if (isHexDigest(checksum))
            verify(checksum);
        else
            fetchSidecarChecksum();
    });
}

// Checksums are small: the reply is bounded, and a silent server ends like a stalled download.
void RuntimeManager::requestChecksum(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(m_stallTimeout);
    m_checksumReply = m_net->get(request);
    m_checksumReply->setReadBufferSize(CHECKSUM_LIMIT);
}

// Each release file also has its checksum beside it, as the file name plus ".sha256.txt":
// "<hex digest>  <file name>".
void RuntimeManager::fetchSidecarChecksum()
{
    QUrl archiveUrl;
    for (const QUrl &seen : qAsConst(m_archiveUrls)) {
        if (isArchiveName(seen.fileName()))
            archiveUrl = seen;
    }
    if (archiveUrl.isEmpty()) {
        discardArchive();
        fail(tr("Runtime download failed: ") + tr("no published checksum for the runtime archive"));
        return;
    }
    archiveUrl.setPath(archiveUrl.path(QUrl::FullyEncoded) + SIDECAR_SUFFIX, QUrl::StrictMode);
    requestChecksum(archiveUrl);
    connect(m_checksumReply, &QNetworkReply::finished, this, [this] {
        QNetworkReply *reply = m_checksumReply;
        m_checksumReply = nullptr;
        reply->deleteLater();

        QString checksum;
        if (reply->error() == QNetworkReply::NoError) {
            const QString text = QString::fromUtf8(reply->read(CHECKSUM_LIMIT)).trimmed();
            checksum = text.section(QRegularExpression(QStringLiteral("\\s+")), 0, 0);
        }
        if (isHexDigest(checksum)) {
            verify(checksum);
        } else {
            discardArchive();
            fail(tr("Runtime download failed: ")
                + tr("no published checksum for the runtime archive"));
        }
    });
}

void RuntimeManager::verify(const QString &expected)
{
    if (!Sha256::matches(expected, m_archiveDigest)) {
        discardArchive();
        fail(tr("Runtime download failed: ")
            + tr("the archive does not match its published checksum"));
        return;
    }
    const QString path = m_archive->fileName();
    // From here on the file belongs to the worker, which removes it.
    delete m_archive;
    m_archive = nullptr;
    extract(path);
}

void RuntimeManager::extract(const QString &zipPath)
{
    QString root = runtimeRoot();
    const QString resolved = QFileInfo(root).canonicalFilePath();
    if (!resolved.isEmpty())
        root = resolved;
    m_cancel = std::make_shared<std::atomic_bool>(false);
    // The worker gets its own copies of everything it needs. Its result travels as a
    // queued signal to this object, so every public signal is emitted on this object's
    // thread and the worker never calls into a receiver.
    m_worker = std::thread(
        [self = this, cancel = m_cancel, zipPath = QString(zipPath), root = std::move(root)] {
            const auto outcome = RuntimeUnpacker::run(zipPath, root, *cancel);
            if (outcome != RuntimeUnpacker::Outcome::Cancelled)
                emit self->unpacked(static_cast<int>(outcome), QPrivateSignal());
        });
}

void RuntimeManager::onUnpacked(int outcome)
{
    // The worker has nothing left to do but return.
    if (m_worker.joinable())
        m_worker.join();
    switch (static_cast<RuntimeUnpacker::Outcome>(outcome)) {
    case RuntimeUnpacker::Outcome::Installed:
        // What the verifier recorded of the previous runtime says nothing about this one.
        QFile::remove(InstallVerifier::runtimeStorePath());
        emit installFinished();
        return;
    case RuntimeUnpacker::Outcome::ExtractFailed:
        fail(tr("Could not extract Java runtime"));
        return;
    case RuntimeUnpacker::Outcome::UnexpectedLayout:
        fail(tr("Runtime archive had unexpected layout"));
        return;
    case RuntimeUnpacker::Outcome::FinalizeFailed:
    case RuntimeUnpacker::Outcome::Cancelled:
        fail(tr("Could not finalize runtime install"));
        return;
    }
}

void RuntimeManager::fail(const QString &error)
{
    emit installFailed(error);
}

void RuntimeManager::discardArchive()
{
    if (!m_archive)
        return;
    m_archive->close();
    m_archive->remove();
    delete m_archive;
    m_archive = nullptr;
}
