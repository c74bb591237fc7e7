#include "base/versions/versioninstaller.h"

#include "base/crypto/sha256.h"
#include "base/net/boundedreply.h"
#include "base/net/download.h"
#include "base/settings/gamepaths.h"
#include "base/versions/digestcache.h"
#include "base/versions/manifeststore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>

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
struct VersionInstaller::JarJob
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

VersionInstaller::VersionInstaller(QObject *parent)
    : VersionInstaller(nullptr, nullptr, parent)
{
}

VersionInstaller::VersionInstaller(
    QNetworkAccessManager *network, const ManifestStore *manifest, QObject *parent)
    : QObject(parent)
    , m_network(network ? network : new QNetworkAccessManager(this))
    , m_manifest(manifest)
    , m_digests(new DigestCache(this))
{
    connect(m_digests, &DigestCache::digestKnown, this, [this](const QString &path) {
        // Whoever asked, and the manifest's versions too: a check the verifier started also
        // changes what their marks should say.
        QStringList ids = m_awaited.take(path);
        const QList<GameVersion> versions = m_manifest ? m_manifest->versions() : QList<GameVersion>();
        for (const GameVersion &version : versions) {
            if (!ids.contains(version.id)
                && QDir::cleanPath(QFileInfo(jarPath(version.id)).absoluteFilePath()) == path)
                ids.append(version.id);
        }
        for (const QString &id : std::as_const(ids))
            emit installStateKnown(id);
    });
}

QString VersionInstaller::jarPath(const QString &versionId) const
{
    return GamePaths::jarPath(versionId);
}

bool VersionInstaller::isInstalled(const QString &versionId) const
{
    return QFileInfo::exists(jarPath(versionId));
}

std::optional<bool> VersionInstaller::needsInstall(const GameVersion &version) const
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

std::optional<VersionInstaller::InstallState> VersionInstaller::installState(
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

QString VersionInstaller::installedDigestPath(const QString &versionId) const
{
    return GamePaths::installedDigestPath(versionId);
}

DigestCache *VersionInstaller::digestCache() const
{
    // The game directory may have changed in the settings since the last question.
    m_digests->setStorePath(GamePaths::jarDigestStore());
    return m_digests;
}

QString VersionInstaller::sha256Hex(const QByteArray &data)
{
    return Sha256::hex(data);
}

void VersionInstaller::failLater(const QString &error)
{
    // Callers expect the outcome after install() has returned, never inside it.
    QTimer::singleShot(0, this, [this, error] {
        emit installFailed(error);
    });
}

void VersionInstaller::install(const GameVersion &version)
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

void VersionInstaller::cancelInstall()
{
    const auto jobs = m_jobs;
    for (const auto &job : jobs)
        job->download->cancel();
}

void VersionInstaller::endJob(const std::shared_ptr<JarJob> &job)
{
    m_jobs.remove(job->version.id);
    job->download->deleteLater();
}

void VersionInstaller::connectJob(const std::shared_ptr<JarJob> &job)
{
    Download *download = job->download;
    connect(download, &Download::progress, this, &VersionInstaller::downloadProgress);
    connect(download, &Download::progressed, this, &VersionInstaller::transferProgress);
    connect(download, &Download::retrying, this, &VersionInstaller::installRetrying);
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
