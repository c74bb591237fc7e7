#include "base/versions/versionmanager.h"

#include "base/crypto/manifestsignature.h"
#include "base/crypto/sha256.h"
#include "base/net/boundedreply.h"
#include "base/net/download.h"
#include "base/net/manifestfetch.h"
#include "base/settings/gamepaths.h"
#include "base/settings/settings.h"
#include "base/versions/digestcache.h"
#include "base/versions/manifestcache.h"
#include "base/versions/manifestoutline.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folders of path's ancestry that do not exist yet, deepest first.
QStringList missingFolders(const QString &folder)
{
    QStringList missing;
    QString dir = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    while (!QFileInfo::exists(dir)) {
        missing.append(dir);
        const QString parent = QFileInfo(dir).path();
        if (parent == dir)
            break;
        dir = parent;
    }
    return missing;
}

// Moves the verified download over the jar in one step, keeping the jar's permissions. Neither
// name is followed: the part must be the regular file just written, and a link at the jar's
// place is replaced, not written through.
bool commitJar(const QString &part, const QString &jar)
{
    const QByteArray partName = QFile::encodeName(part);
    const QByteArray jarName = QFile::encodeName(jar);
    mode_t mode = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;
    struct stat old = {};
    if (::lstat(jarName.constData(), &old) == 0 && S_ISREG(old.st_mode))
        mode = old.st_mode & 0777;
    const int fd = ::open(partName.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat held = {};
    // rename(2) replaces the old jar atomically; no copy fallback across file systems.
    bool done = ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::fchmod(fd, mode) == 0
        && ::rename(partName.constData(), jarName.constData()) == 0;
    // Whatever was swapped in at the part's name after the check is not left as the jar.
    struct stat moved = {};
    if (done
        && (::lstat(jarName.constData(), &moved) != 0 || moved.st_dev != held.st_dev
            || moved.st_ino != held.st_ino)) {
        ::unlink(jarName.constData());
        done = false;
    }
    ::close(fd);
    return done;
}

}

// One jar download: streamed through the digest into "<jar>.part", which replaces the jar only
// once the digest has matched. Every caller of install() for the version gets the outcome.
struct VersionManager::JarJob
{
    GameVersion version;
    QString path;
    QStringList createdFolders;
    Download *download = nullptr;
    int callers = 1;

    QString partPath() const { return path + QStringLiteral(".part"); }
    // Leaves the disk as it was before the install started.
    void discard()
    {
        QFile::remove(partPath());
        for (const QString &dir : std::as_const(createdFolders))
            QDir().rmdir(dir);
    }
};

VersionManager::VersionManager(QObject *parent)
    : VersionManager(nullptr, parent)
{
}

VersionManager::VersionManager(QNetworkAccessManager *network, QObject *parent)
    : QObject(parent)
    , m_network(network ? network : new QNetworkAccessManager(this))
    , m_digests(new DigestCache(this))
    , m_trustedKeys(ManifestSignature::defaultKeys())
{
    connect(m_digests, &DigestCache::digestKnown, this, [this](const QString &path) {
        // Whoever asked, and the manifest's versions too: a check the verifier started also
        // changes what their marks should say.
        QStringList ids = m_awaited.take(path);
        for (const GameVersion &version : std::as_const(m_versions)) {
            if (!ids.contains(version.id)
                && QDir::cleanPath(QFileInfo(jarPath(version.id)).absoluteFilePath()) == path)
                ids.append(version.id);
        }
        for (const QString &id : std::as_const(ids))
            emit installStateKnown(id);
    });
}

QString VersionManager::manifestCachePath() const
{
    return ManifestCache::path();
}

QString VersionManager::manifestSignatureCachePath() const
{
    return ManifestCache::signaturePath();
}

void VersionManager::refreshManifest()
{
    QNetworkRequest request(QUrl(Settings::get().manifestUrl(), QUrl::TolerantMode));
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(m_transferTimeout);
    const QList<QByteArray> keys = m_trustedKeys;
    ManifestFetch::start(
        m_network, request, keys, this, [this, keys](const ManifestFetch::Result &fetched) {
            const ManifestCache cache(keys);
            if (fetched.networkError) {
                fallBack(cache, fetched.errorString);
                return;
            }
            // Nothing of an unverified manifest is parsed, let alone cached.
            if (!fetched.verified) {
                emit manifestUnverified(loadCache(cache) == CacheUse::Loaded);
                return;
            }
            const ManifestOutline outline = ManifestOutline::read(fetched.body);
            // Refused like a forged list, the cached copy in its place: one too long to be worth
            // parsing, or a genuine but older one sent again, which would bring back what a
            // later one withdrew.
            QString refusal;
            if (outline.tooManyEntries())
                refusal = tr("Offline - the version list has too many entries");
            else if (ManifestOutline::isOlder(outline.serial(), cache.serial()))
                refusal = tr("Offline - the version list is older than the one already seen");
            if (!refusal.isEmpty()) {
                emit manifestRefused(refusal, loadCache(cache) == CacheUse::Loaded);
                return;
            }
            if (take(fetched.body, outline)) {
                // Replaced as a whole, so a failed write keeps the previous good copy.
                cache.write(fetched.body, fetched.signature);
                emit manifestReady(false);
                return;
            }
            fallBack(cache, tr("Invalid manifest"));
        });
}

void VersionManager::fallBack(const ManifestCache &cache, const QString &error)
{
    switch (loadCache(cache)) {
    case CacheUse::Loaded:
        emit manifestReady(true);
        return;
    case CacheUse::TooManyEntries:
        emit manifestFailed(tr("The version list has too many entries"));
        return;
    case CacheUse::Unusable:
        emit manifestFailed(error);
        return;
    }
}

VersionManager::CacheUse VersionManager::loadCache(const ManifestCache &cache)
{
    const std::optional<QByteArray> data = cache.read();
    if (!data)
        return CacheUse::Unusable;
    // Counted before anything is built, at every offline start alike.
    const ManifestOutline outline = ManifestOutline::read(*data);
    if (outline.tooManyEntries())
        return CacheUse::TooManyEntries;
    return take(*data, outline) ? CacheUse::Loaded : CacheUse::Unusable;
}

bool VersionManager::parseManifest(const QByteArray &data)
{
    return take(data, ManifestOutline::read(data));
}

bool VersionManager::take(const QByteArray &data, const ManifestOutline &outline)
{
    // Counted first: the document of a list past the bound would cost far more than its bytes.
    if (!outline.isObject() || outline.tooManyEntries())
        return false;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject root = doc.object();
    const QJsonValue versionsValue = root.value(QStringLiteral("versions"));
    if (!versionsValue.isArray())
        return false;

    QList<GameVersion> versions;
    for (const QJsonValue &element : versionsValue.toArray()) {
        const QJsonObject obj = element.toObject();
        GameVersion version { obj.value(QStringLiteral("id")).toString(),
            obj.value(QStringLiteral("url")).toString(),
            obj.value(QStringLiteral("sha256")).toString(),
            obj.value(QStringLiteral("released")).toString() };
        // The id names a folder under the game directory: one plain name only.
        if (version.id.isEmpty() || version.url.isEmpty() || version.id.contains(QLatin1Char('/'))
            || version.id == QLatin1String(".") || version.id == QLatin1String(".."))
            continue;
        versions.append(version);
    }
    m_versions = versions;

    QList<NewsItem> news;
    for (const QJsonValue &element : root.value(QStringLiteral("news")).toArray()) {
        const QJsonObject obj = element.toObject();
        NewsItem item { obj.value(QStringLiteral("title")).toString(),
            obj.value(QStringLiteral("date")).toString(),
            obj.value(QStringLiteral("body")).toString() };
        if (item.title.isEmpty())
            continue;
        news.append(item);
    }
    m_news = news;
    return true;
}

QString VersionManager::jarPath(const QString &versionId) const
{
    return GamePaths::jarPath(versionId);
}

bool VersionManager::isInstalled(const QString &versionId) const
{
    return QFileInfo::exists(jarPath(versionId));
}

std::optional<bool> VersionManager::needsInstall(const GameVersion &version) const
{
    const QString path = jarPath(version.id);
    const QFileInfo jar(path);
    if (!jar.exists())
        return true;
    if (version.sha256.isEmpty())
        return false;
    // Nothing to read: a folder or a device in the jar's place is never the published jar.
    if (!jar.isFile())
        return true;
    DigestCache *cache = digestCache();
    if (const std::optional<QString> known = cache->digest(path))
        return !Sha256::matches(*known, version.sha256);
    QStringList &awaiting = m_awaited[QDir::cleanPath(jar.absoluteFilePath())];
    if (!awaiting.contains(version.id))
        awaiting.append(version.id);
    cache->check(path);
    return std::nullopt;
}

std::optional<VersionManager::InstallState> VersionManager::installState(
    const GameVersion &version) const
{
    if (!isInstalled(version.id))
        return InstallState::Missing;
    const std::optional<bool> needed = needsInstall(version);
    if (!needed)
        return std::nullopt;
    if (!*needed)
        return InstallState::Current;
    // Without the digest of the install (a jar from an older launcher, a failed write) a
    // changed jar can't be told from a changed release: call it an update.
    QFile record(installedDigestPath(version.id));
    if (record.open(QIODevice::ReadOnly)
        && Sha256::matches(QString::fromLatin1(record.read(128)).trimmed(), version.sha256))
        return InstallState::Damaged;
    return InstallState::Outdated;
}

QString VersionManager::installedDigestPath(const QString &versionId) const
{
    return GamePaths::installedDigestPath(versionId);
}

DigestCache *VersionManager::digestCache() const
{
    // The game directory may have changed in the settings since the last question.
    m_digests->setStorePath(GamePaths::jarDigestStore());
    return m_digests;
}

QString VersionManager::sha256Hex(const QByteArray &data)
{
    return Sha256::hex(data);
}

void VersionManager::failLater(const QString &error)
{
    // Callers expect the outcome after install() has returned, never inside it.
    QTimer::singleShot(0, this, [this, error] {
        emit installFailed(error);
    });
}

void VersionManager::install(const GameVersion &version)
{
    const QString checksumError = tr("Checksum mismatch — download corrupted");
    // Without a published digest nothing could ever be verified: refuse before downloading.
    if (version.sha256.isEmpty()) {
        failLater(checksumError);
        return;
    }
    // Both would write the same partial file.
    if (const auto running = m_jobs.value(version.id)) {
        ++running->callers;
        return;
    }

    auto job = std::make_shared<JarJob>();
    job->version = version;
    job->path = jarPath(version.id);
    job->createdFolders = missingFolders(QFileInfo(job->path).path());
    job->download = new Download(m_network, this);
    // Only http and https; a manifest could otherwise have a local file copied in as the jar.
    job->download->setKind(BoundedReply::Kind::Jar);
    job->download->setStallTimeout(m_transferTimeout);
    job->download->setRetryPauses(m_retryPauses);
    m_jobs.insert(version.id, job);
    connectJob(job);
    // A partial jar left by a quit is resumed only for the same address and digest.
    const QByteArray identity = version.url.toUtf8() + '\n' + version.sha256.toLower().toLatin1();
    job->download->start(QUrl(version.url, QUrl::TolerantMode), job->partPath(), identity);
}

void VersionManager::cancelInstall()
{
    const auto jobs = m_jobs;
    for (const auto &job : jobs)
        job->download->cancel();
}

void VersionManager::endJob(const std::shared_ptr<JarJob> &job)
{
    m_jobs.remove(job->version.id);
    job->download->deleteLater();
}

void VersionManager::connectJob(const std::shared_ptr<JarJob> &job)
{
    Download *download = job->download;
    connect(download, &Download::progress, this, &VersionManager::downloadProgress);
    connect(download, &Download::progressed, this, &VersionManager::transferProgress);
    connect(download, &Download::retrying, this, &VersionManager::installRetrying);
    auto failWith = [this, job](const QString &error) {
        job->discard();
        endJob(job);
        for (int i = 0; i < job->callers; ++i)
            emit installFailed(error);
    };
    connect(download,
        &Download::failed,
        this,
        [this, job, failWith](Download::Failure failure, const QString &error) {
            failWith(
                failure == Download::Failure::Write ? tr("Cannot write %1").arg(job->path) : error);
        });
    connect(download, &Download::cancelled, this, [this, job] {
        job->discard();
        endJob(job);
    });
    connect(download, &Download::finished, this, [this, job, failWith] {
        if (!Sha256::matches(job->download->hexDigest(), job->version.sha256)) {
            failWith(tr("Checksum mismatch — download corrupted"));
            return;
        }
        if (!commitJar(job->partPath(), job->path)) {
            failWith(tr("Cannot write %1").arg(job->path));
            return;
        }
        // Just verified while it was written: the next question needs no second read.
        digestCache()->record(job->path, job->version.sha256);
        // Only tells a damaged jar from an update later; the install stands without it.
        QSaveFile installed(installedDigestPath(job->version.id));
        if (installed.open(QIODevice::WriteOnly)
            && installed.write(job->version.sha256.toLatin1()) == job->version.sha256.size())
            installed.commit();
        endJob(job);
        for (int i = 0; i < job->callers; ++i)
            emit installFinished(job->version.id);
    });
}
