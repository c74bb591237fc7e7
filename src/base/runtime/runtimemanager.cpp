/*
 * Installs the runtime as a chain of steps: download the archive, look up its checksum in the
 * service's asset list, fall back to the file published beside the archive, compare, then unpack
 * on a worker thread. Each step either starts the next or ends in fail(). Only one of the
 * download, the checksum reply and the worker is active at a time, and cancel() relies on that.
 * m_archive marks who owns the file: it is set when the download finishes and emptied when the
 * worker takes over. The worker's outcome returns through the poster, and the shared cancel flag
 * doubles as the job's identity.
 */
#include "base/runtime/runtimemanager.h"

#include "base/crypto/sha256.h"
#include "base/net/boundedreply.h"
#include "base/net/download.h"
#include "base/runtime/runtimeunpacker.h"
#include "base/settings/gamepaths.h"
#include "base/settings/settings.h"
#include "base/utils/resultposter.h"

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

// A SHA-256 written in hex has exactly 64 digits. Empty text or the first word of an error page
// fails here and counts as no checksum.
bool isHexDigest(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    return pattern.match(text).hasMatch();
}

// Tells an address that names a release file from a service route such as BINARY_PATH, whose last
// part is "eclipse".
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
    : RuntimeManager(nullptr, parent)
{
}

// Members are initialised in the header's order, so m_net is set before m_download is built on it.
// Only a network access created here becomes a child of this object; a passed one stays the
// caller's.
RuntimeManager::RuntimeManager(QNetworkAccessManager *network, QObject *parent)
    : QObject(parent)
    , m_net(network ? network : new QNetworkAccessManager(this))
    , m_download(new Download(m_net, this))
    , m_poster(new ResultPoster(this))
{
    m_download->setKind(BoundedReply::Kind::RuntimeArchive);
    connect(m_download, &Download::progress, this, &RuntimeManager::downloadProgress);
    connect(m_download, &Download::progressed, this, &RuntimeManager::transferProgress);
    connect(m_download, &Download::retrying, this, &RuntimeManager::retrying);
    connect(m_download, &Download::finished, this, &RuntimeManager::onDownloadFinished);
    connect(m_download,
        &Download::failed,
        this,
        [this](Download::Failure failure, const QString &error) {
            switch (failure) {
            case Download::Failure::Write:
                fail(tr("Cannot write %1").arg(m_download->path()));
                return;
            case Download::Failure::Stalled:
                // The same words as a jar that stalls.
                fail(tr("Download failed: %1").arg(error));
                return;
            case Download::Failure::Network:
            case Download::Failure::Http:
                fail(tr("Runtime download failed: %1").arg(error));
                return;
            case Download::Failure::Refused:
                // The text names the runtime download already.
                fail(error);
                return;
            }
        });
}

// Destroying a std::thread that is still joinable terminates the process, so the worker has to be
// joined first.
RuntimeManager::~RuntimeManager()
{
    cancel();
}

// Handles whichever stage is active. While the worker runs, this blocks until it has stopped and
// cleaned up.
void RuntimeManager::cancel()
{
    if (m_worker.joinable()) {
        // The worker removes the archive itself.
        m_cancel->store(true);
        m_worker.join();
        return;
    }
    // The download removes its own file.
    m_download->cancel();
    if (m_checksumReply) {
        QNetworkReply *reply = m_checksumReply;
        m_checksumReply = nullptr;
        // abort() emits finished(), so without this disconnect the handler would run with
        // m_checksumReply already null.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    discardArchive();
}

QString RuntimeManager::runtimeDir()
{
    return GamePaths::runtimeDir();
}

QString RuntimeManager::javaExe()
{
    return GamePaths::javaExe();
}

bool RuntimeManager::isInstalled()
{
    return GamePaths::privateRuntimeInstalled();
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
    // A setting that holds only blanks counts as unset.
    if (url.isEmpty())
        url = defaultApiUrl();
    // The paths appended to this address begin with a slash, so one left here would be doubled.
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
    // The worker counts until it is joined, even if its thread has ended, so an outcome still
    // waiting in the queue keeps a new install out.
    return m_download->isRunning() || m_checksumReply || m_worker.joinable();
}

void RuntimeManager::install()
{
    // The refusal is queued, so install() returns before a receiver runs, and the install already
    // under way goes on untouched.
    if (busy()) {
        // Both would write the same archive file.
        QTimer::singleShot(0, this, [this] {
            emit installFailed(
                tr("Runtime download failed: another runtime download is still running"));
        });
        return;
    }

    discardArchive();
    m_archiveDigest.clear();
    // Applied at each start, so a changed timeout or pause list takes effect with the next
    // download.
    m_download->setStallTimeout(m_stallTimeout);
    m_download->setRetryPauses(m_retryPauses);
    m_download->start(QUrl(apiUrl() + BINARY_PATH),
        GamePaths::runtimeRoot() + QStringLiteral("/jre-download.zip"));
}

void RuntimeManager::onDownloadFinished()
{
    // From here until verify() hands the file over, discardArchive() is what deletes it.
    m_archive = m_download->path();
    m_archiveUrls = m_download->urls();
    m_archiveDigest = m_download->hexDigest();
    fetchAssetChecksum();
}

// The service lists each build's package with its SHA-256; the entry for the file the
// binary address led to carries the checksum to hold the download against.
void RuntimeManager::fetchAssetChecksum()
{
    QUrl url(apiUrl() + ASSETS_PATH);
    QUrlQuery query;
    // These values repeat the choices in BINARY_PATH (x64, jre, linux, eclipse). Changing one side
    // alone would list packages that do not match the downloaded file.
    query.addQueryItem(QStringLiteral("architecture"), QStringLiteral("x64"));
    query.addQueryItem(QStringLiteral("image_type"), QStringLiteral("jre"));
    query.addQueryItem(QStringLiteral("os"), QStringLiteral("linux"));
    query.addQueryItem(QStringLiteral("vendor"), QStringLiteral("eclipse"));
    url.setQuery(query);
    requestChecksum(url, [this](const std::optional<QByteArray> &body) {
        QString checksum;
        if (body) {
            // A damaged body gives an empty array, so the loop finds nothing and the sidecar is
            // tried.
            const QJsonArray assets = QJsonDocument::fromJson(*body).array();
            for (const QJsonValue &asset : assets) {
                const QJsonObject package =
                    asset[QLatin1String("binary")][QLatin1String("package")].toObject();
                const QUrl link(package[QLatin1String("link")].toString());
                const QString name = package[QLatin1String("name")].toString();
                // An entry matches by its whole link or by file name alone, against each address
                // the request went through; the name still matches when a redirect changed the
                // rest of the address. Empty names are left out because an address ending in a
                // slash has an empty file name too.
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
        // No answer, no matching entry and a malformed checksum all lead to the sidecar.
        if (isHexDigest(checksum))
            verify(checksum);
        else
            fetchSidecarChecksum();
    });
}

// Checksums are small: the reply is bounded, and a silent server ends like a stalled download.
void RuntimeManager::requestChecksum(
    const QUrl &url, const std::function<void(const std::optional<QByteArray> &body)> &done)
{
    QNetworkRequest request(url);
    // Redirects are followed, but not from https down to http.
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(m_stallTimeout);
    m_checksumReply = m_net->get(request);
    m_checksumBounded = BoundedReply::watch(m_checksumReply, BoundedReply::Kind::Checksum);
    connect(m_checksumReply, &QNetworkReply::finished, this, [this, done] {
        QNetworkReply *reply = m_checksumReply;
        // Cleared before done() runs, because done() may start the sidecar request, which stores
        // its own reply in the same member.
        m_checksumReply = nullptr;
        // The reply is still emitting its signal, so it may only be deleted later; its body stays
        // readable until then.
        reply->deleteLater();
        if (reply->error() == QNetworkReply::NoError && !m_checksumBounded->refused())
            done(m_checksumBounded->body());
        else
            done(std::nullopt);
    });
}

// Each release file also has its checksum beside it, as the file name plus ".sha256.txt":
// "<hex digest>  <file name>".
void RuntimeManager::fetchSidecarChecksum()
{
    QUrl archiveUrl;
    // There is no break, so the last address with an archive name wins, which is the one furthest
    // along the redirects.
    for (const QUrl &seen : qAsConst(m_archiveUrls)) {
        if (isArchiveName(seen.fileName()))
            archiveUrl = seen;
    }
    if (archiveUrl.isEmpty()) {
        // The file goes before the signal, so a receiver that starts a new install from its slot
        // finds nothing left over.
        discardArchive();
        fail(tr("Runtime download failed: no published checksum for the runtime archive"));
        return;
    }
    // The path is read and set in encoded form, so an escape such as "%2B" stays as it is.
    // "/a%2B8/x.tar.gz" becomes "/a%2B8/x.tar.gz.sha256.txt", and the suffix lands ahead of any
    // query.
    archiveUrl.setPath(archiveUrl.path(QUrl::FullyEncoded) + SIDECAR_SUFFIX, QUrl::StrictMode);
    requestChecksum(archiveUrl, [this](const std::optional<QByteArray> &body) {
        QString checksum;
        if (body) {
            // Trimmed first, since leading white space would make the first field empty; that
            // field is the digest and the file name after it is ignored.
            const QString text = QString::fromUtf8(*body).trimmed();
            checksum = text.section(QRegularExpression(QStringLiteral("\\s+")), 0, 0);
        }
        if (isHexDigest(checksum)) {
            verify(checksum);
        } else {
            discardArchive();
            fail(tr("Runtime download failed: no published checksum for the runtime archive"));
        }
    });
}

void RuntimeManager::verify(const QString &expected)
{
    if (!Sha256::matches(expected, m_archiveDigest)) {
        discardArchive();
        fail(tr("Runtime download failed: the archive does not match its published checksum"));
        return;
    }
    const QString path = m_archive;
    // From here on the file belongs to the worker, which removes it.
    m_archive.clear();
    extract(path);
}

void RuntimeManager::extract(const QString &zipPath)
{
    QString root = GamePaths::runtimeRoot();
    // Empty when the folder does not exist, in which case the unresolved path is kept.
    const QString resolved = QFileInfo(root).canonicalFilePath();
    if (!resolved.isEmpty())
        root = resolved;
    // Every job gets a new flag instead of a reset one, so an outcome from an earlier job can be
    // told apart by its pointer. Assigning m_worker below needs a thread that is not joinable,
    // which the busy() check in install() ensures.
    m_cancel = std::make_shared<std::atomic_bool>(false);
    // Whatever the verifier recorded of the previous runtime says nothing about a new one; it
    // goes with the install, also when a cancel comes too late to stop it.
    const QString digestStore = GamePaths::runtimeDigestStore();
    // The worker gets its own copies of everything it needs. Its result is posted to this
    // object's thread, so every public signal is emitted there and the worker never calls
    // into a receiver.
    m_worker = std::thread([self = this,
                               poster = m_poster->handle(),
                               cancel = m_cancel,
                               zipPath = QString(zipPath),
                               root = std::move(root),
                               digestStore] {
        const auto outcome = RuntimeUnpacker::run(zipPath, root, *cancel);
        // Removed only once the new runtime is in place; after a failure the record of the
        // previous runtime remains.
        if (outcome == RuntimeUnpacker::Outcome::Installed)
            QFile::remove(digestStore);
        // A cancelled run posts nothing, as no signal may follow cancel().
        if (outcome != RuntimeUnpacker::Outcome::Cancelled)
            poster.post([self, cancel, outcome] {
                self->onUnpacked(cancel, static_cast<int>(outcome));
            });
    });
}

void RuntimeManager::onUnpacked(const std::shared_ptr<std::atomic_bool> &job, int outcome)
{
    // A job cancelled once it was done says nothing, nor does one a later install replaced.
    if (job != m_cancel || job->load())
        return;
    // The worker has nothing left to do but return.
    if (m_worker.joinable())
        m_worker.join();
    switch (static_cast<RuntimeUnpacker::Outcome>(outcome)) {
    case RuntimeUnpacker::Outcome::Installed:
        // The worker is joined by now, so a receiver may call install() again from its slot.
        emit installFinished();
        return;
    case RuntimeUnpacker::Outcome::ExtractFailed:
        fail(tr("Could not extract Java runtime"));
        return;
    case RuntimeUnpacker::Outcome::TooLarge:
        fail(tr("Runtime archive refused: it unpacks to more than a Java runtime holds"));
        return;
    case RuntimeUnpacker::Outcome::UnexpectedLayout:
        fail(tr("Runtime archive had unexpected layout"));
        return;
    // Also the outcome when the staging folder could not be made, or when the unpacked folder has
    // no bin/java.
    case RuntimeUnpacker::Outcome::FinalizeFailed:
    case RuntimeUnpacker::Outcome::Cancelled:
        fail(tr("Could not finalize runtime install"));
        return;
    // Reported when the staging folder was marked as in use only a short while ago.
    case RuntimeUnpacker::Outcome::Busy:
        fail(tr("Could not finalize runtime install: another launcher is installing the "
                "runtime right now"));
        return;
    }
}

// Only reports; a caller that still holds the archive discards it first.
void RuntimeManager::fail(const QString &error)
{
    emit installFailed(error);
}

void RuntimeManager::discardArchive()
{
    // Empty when no file waits for its checksum, which makes repeated calls harmless and leaves a
    // file the worker owns alone.
    if (m_archive.isEmpty())
        return;
    QFile::remove(m_archive);
    m_archive.clear();
}
