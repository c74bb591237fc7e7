#include "base/update/updatemanager.h"

#include "base/archive/archivereader.h"
#include "base/crypto/manifestsignature.h"
#include "base/crypto/sha256.h"
#include "base/net/boundedreply.h"
#include "base/net/download.h"
#include "base/net/manifestfetch.h"
#include "base/settings/settings.h"
#include "base/update/bundleswap.h"
#include "base/versions/manifestcache.h"
#include "base/versions/manifestoutline.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

const char RESTART_TEMPLATE[] = "#!/bin/sh\n"
                                "while kill -0 %1 2>/dev/null; do sleep 0.5; done\n"
                                "mv '%2' '%3' || exit 1\n"
                                "chmod +x '%3'\n"
                                "'%3' &\n"
                                "rm -f \"$0\"\n"
                                "rmdir \"${0%/*}\"\n";

const char SCRIPT_NAME[] = "tarnwick_launcher_update.sh";
const char ARCHIVE_EXE_NAME[] = "TarnwickLauncher.exe";
const char QT_CORE_LIBRARY[] = "libQt6Core.so.6";

QString &executableOverride()
{
    static QString path;
    return path;
}

// Keeps the path one shell word inside single quotes.
QString shellQuoted(QString path)
{
    return path.replace(QLatin1Char('\''), QLatin1String("'\\''"));
}

// Writes all of data, or fails; a short write is a failure.
bool writeAll(QFileDevice &file, const char *data, qint64 size)
{
    while (size > 0) {
        const qint64 n = file.write(data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// Writes the new executable beside the running one; a partial file never stays.
bool writeStaged(const QString &staged, const QByteArray &data)
{
    QFile file(staged);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = writeAll(file, data.constData(), data.size()) && file.flush();
    file.close();
    if (!written || file.error() != QFileDevice::NoError) {
        file.remove();
        return false;
    }
    return true;
}

// Removes the restart script and its private folder.
void removeScript(const QString &script)
{
    if (script.isEmpty())
        return;
    QFile::remove(script);
    QDir().rmdir(QFileInfo(script).path());
}

// The bundle's executable entry, which is staged rather than unpacked under its own name.
bool isBundledExecutable(const ArchiveReader::Entry &entry)
{
    return entry.path.compare(QLatin1String(ARCHIVE_EXE_NAME), Qt::CaseInsensitive) == 0;
}

}

UpdateManager::UpdateManager(QObject *parent)
    : UpdateManager(nullptr, parent)
{
}

UpdateManager::UpdateManager(QNetworkAccessManager *network, QObject *parent)
    : QObject(parent)
    , m_network(network ? network : new QNetworkAccessManager(this))
    , m_trustedKeys(ManifestSignature::defaultKeys())
{
}

QString UpdateManager::executablePath()
{
    const QString path = executableOverride().isEmpty() ? QCoreApplication::applicationFilePath()
                                                        : executableOverride();
    return QDir::toNativeSeparators(path);
}

void UpdateManager::setExecutablePath(const QString &path)
{
    executableOverride() = path;
}

QString UpdateManager::tempDir() const
{
    return m_tempDir.isEmpty() ? QDir::tempPath() : m_tempDir;
}

void UpdateManager::setTempDir(const QString &dir)
{
    m_tempDir = dir;
}

qint64 UpdateManager::waitPid() const
{
    return m_waitPid > 0 ? m_waitPid : QCoreApplication::applicationPid();
}

void UpdateManager::setWaitPid(qint64 pid)
{
    m_waitPid = pid;
}

void UpdateManager::checkForUpdate()
{
    QNetworkRequest request(QUrl(Settings::get().manifestUrl(), QUrl::TolerantMode));
    ManifestFetch::start(
        m_network, request, m_trustedKeys, this, [this](const ManifestFetch::Result &fetched) {
            // A check that cannot reach the manifest is not worth bothering the user with.
            if (fetched.networkError) {
                emit upToDate();
                return;
            }
            // Whoever could change the manifest could name any build: only a signed one counts.
            if (!fetched.verified) {
                qWarning("Update check: the manifest's signature does not verify");
                emit upToDate();
                return;
            }
            // A genuine manifest sent again after a later one could name a build since
            // withdrawn; the later one's serial is kept with the cached version list.
            const ManifestOutline outline = ManifestOutline::read(fetched.body);
            if (ManifestOutline::isOlder(outline.serial(), ManifestCache(m_trustedKeys).serial())) {
                qWarning("Update check: the manifest is older than the one already seen");
                emit upToDate();
                return;
            }
            onManifest(fetched.body);
        });
}

void UpdateManager::onManifest(const QByteArray &manifest)
{
    const LauncherEntries entries = readLauncherEntries(manifest);
    const QString &version = entries.version;
    const QString &url = entries.url;
    const QString &sha256 = entries.sha256;
    if (version.isEmpty() || url.isEmpty()) {
        emit upToDate();
        return;
    }

    // Never back to an older build, whatever the manifest says. A different digest under the
    // running number is a rebuild, taken from a manifest no older than the cached one.
    const int order = compareVersions(version, QString::fromLatin1(TARNWICK_VERSION));
    const bool newer = order > 0;
    if (order < 0 || (!newer && (sha256.isEmpty() || sha256.toLower() == runningExeSha256()))) {
        emit upToDate();
        return;
    }

    // Installed where the user cannot write (a system folder), or built for a package: the
    // launcher does not replace itself, so point at the package manager instead. A
    // rebuild under the running number is most likely the distribution's own, and
    // the package manager has nothing newer to offer for it.
    // A packaged build's files belong to the package, whoever may write its folder.
    if (m_packaged || !QFileInfo(QFileInfo(executablePath()).absolutePath()).isWritable()) {
        if (newer)
            emit updateDeferred(version);
        else
            emit upToDate();
        return;
    }

    const QString &archiveUrl = entries.archiveUrl;
    const QString &archiveSha256 = entries.archiveSha256;
    emit updateAvailable(version);
    // A bundle carries its own Qt libraries, which must move with the executable.
    if (qtRuntimePresent() && !archiveUrl.isEmpty() && !archiveSha256.isEmpty())
        download(archiveUrl, archiveSha256, version, true);
    else
        download(url, sha256, version, false);
}

UpdateManager::LauncherEntries UpdateManager::readLauncherEntries(const QByteArray &manifest)
{
    // Counted before it is parsed, as the version list is.
    const ManifestOutline outline = ManifestOutline::read(manifest);
    if (!outline.isObject() || outline.tooManyEntries())
        return {};
    const QJsonObject root = QJsonDocument::fromJson(manifest).object();
    QJsonObject entry = root.value(QLatin1String("launcher")).toObject();
    const QJsonObject linuxEntry = root.value(QLatin1String("launcherLinux")).toObject();
    if (!linuxEntry.isEmpty() && !linuxEntry.value(QLatin1String("url")).toString().isEmpty())
        entry = linuxEntry;
    const QJsonObject archive = root.value(QLatin1String("launcherArchive")).toObject();
    return { entry.value(QLatin1String("version")).toString(),
        entry.value(QLatin1String("url")).toString(),
        entry.value(QLatin1String("sha256")).toString(),
        archive.value(QLatin1String("url")).toString(),
        archive.value(QLatin1String("sha256")).toString() };
}

namespace {

bool packagedBuild = false;

}

bool UpdateManager::builtPackaged()
{
    return packagedBuild;
}

void UpdateManager::setBuiltPackaged(bool packaged)
{
    packagedBuild = packaged;
}

int UpdateManager::compareVersions(const QString &a, const QString &b)
{
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    const qsizetype n = qMax(left.size(), right.size());
    for (qsizetype i = 0; i < n; ++i) {
        const int x = i < left.size() ? left.at(i).toInt() : 0;
        const int y = i < right.size() ? right.at(i).toInt() : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

QString UpdateManager::runningExeSha256()
{
    return Sha256::fileHex(executablePath());
}

bool UpdateManager::qtRuntimePresent()
{
    const QString dir = QFileInfo(executablePath()).absolutePath();
    return QFileInfo::exists(QDir(dir).filePath(QString::fromLatin1(QT_CORE_LIBRARY)));
}

void UpdateManager::download(
    const QString &url, const QString &sha256, const QString &version, bool isArchive)
{
    auto *download = new Download(m_network, this);
    download->setRetryPauses(m_retryPauses);
    download->setStallTimeout(m_stallTimeout);
    // The executable's folder must be there already; the update never makes one.
    download->setMakeFolders(false);
    // Only http and https, held to its size and to the free space beside the executable.
    download->setKind(BoundedReply::Kind::Update);
    connect(download, &Download::progress, this, &UpdateManager::updateProgress);
    connect(download, &Download::retrying, this, &UpdateManager::updateRetrying);
    const QString stageError =
        isArchive ? tr("Could not stage full update") : tr("Could not stage update");
    connect(download,
        &Download::failed,
        this,
        [this, download, stageError](Download::Failure failure, const QString &error) {
            download->deleteLater();
            emit updateFailed(failure == Download::Failure::Write ? stageError : error);
        });
    connect(download, &Download::finished, this, [=] {
        download->deleteLater();
        const QString part = download->path();
        // Nothing is staged before the bytes are known to be the published build.
        if (!Sha256::matches(sha256, download->hexDigest())) {
            QFile::remove(part);
            emit updateFailed(tr("Checksum mismatch on launcher update"));
            return;
        }
        // Staged from the file, never held in memory as a whole.
        const bool staged = isArchive ? stageZipFileAndRestart(part) : stageFileAndRestart(part);
        QFile::remove(part);
        if (staged)
            emit updateReady(version);
        else
            emit updateFailed(stageError);
    });
    // A partial build left by a quit is resumed only for the same address and digest.
    const QByteArray identity = url.toUtf8() + '\n' + sha256.toLower().toLatin1();
    download->start(QUrl(url, QUrl::TolerantMode),
        executablePath() + (isArchive ? QStringLiteral(".zip.part") : QStringLiteral(".part")),
        identity);
}

QString UpdateManager::restartScript(qint64 pid, const QString &staged, const QString &exe)
{
    // %2 and %3 are filled in one pass, so a "%1" inside a path stays as it is.
    return QString::fromLatin1(RESTART_TEMPLATE)
        .arg(pid)
        .arg(shellQuoted(staged), shellQuoted(exe));
}

bool UpdateManager::stageAndRestart(const QByteArray &data)
{
    const QString exe = executablePath();
    const QString staged = exe + QLatin1String(".new");
    if (!writeStaged(staged, data))
        return false;
    return startRestart(staged, exe);
}

bool UpdateManager::stageFileAndRestart(const QString &downloaded)
{
    const QString exe = executablePath();
    const QString staged = exe + QLatin1String(".new");
    // Beside the executable already: the verified download becomes the staged build in one step.
    if (!QFile::remove(staged) && QFileInfo::exists(staged))
        return false;
    if (::rename(QFile::encodeName(downloaded).constData(), QFile::encodeName(staged).constData())
        != 0)
        return false;
    return startRestart(staged, exe);
}

bool UpdateManager::startRestart(const QString &staged, const QString &exe)
{
    const QString script = writeRestartScript(staged, exe);
    if (script.isEmpty() || !QProcess::startDetached(QStringLiteral("/bin/sh"), { script })) {
        removeScript(script);
        QFile::remove(staged);
        return false;
    }
    return true;
}

QString UpdateManager::writeRestartScript(const QString &staged, const QString &exe) const
{
    // A folder of its own, made 0700 under a fresh name: a file another user put into the
    // shared temporary folder can neither block the update nor be written through.
    QByteArray folder =
        QFile::encodeName(QDir(tempDir()).filePath(QStringLiteral("tarnwick-update-XXXXXX")));
    if (!::mkdtemp(folder.data()))
        return {};
    const QString scriptPath =
        QDir(QFile::decodeName(folder)).filePath(QString::fromLatin1(SCRIPT_NAME));
    QFile script(scriptPath);
    bool written = script.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::NewOnly);
    if (written) {
        const QByteArray text = restartScript(waitPid(), staged, exe).toLocal8Bit();
        written = writeAll(script, text.constData(), text.size()) && script.flush();
        script.close();
        written = written && script.error() == QFileDevice::NoError
            && script.setPermissions(
                script.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    }
    if (!written) {
        removeScript(scriptPath);
        return {};
    }
    return scriptPath;
}

bool UpdateManager::stageZipAndRestart(const QByteArray &data)
{
    return stageArchiveAndRestart(ArchiveReader::fromMemory(data));
}

bool UpdateManager::stageZipFileAndRestart(const QString &path)
{
    return stageArchiveAndRestart(ArchiveReader::fromFile(path));
}

bool UpdateManager::stageArchiveAndRestart(ArchiveReader zip)
{
    zip.setHold(isBundledExecutable);
    // Every entry is checked, and the executable read, before anything is written.
    if (zip.check() != ArchiveReader::Result::Done)
        return false;
    const QByteArray executable = zip.held();
    if (executable.isEmpty())
        return false;

    // The whole bundle is written aside first and switched in only once complete, so a failure
    // at any step leaves the old bundle as it was.
    const QString exe = executablePath();
    const QString staged = exe + QLatin1String(".new");
    BundleSwap bundle(QFileInfo(exe).absolutePath());
    if (!bundle.create() || zip.extractTo(bundle.stagingDir()) != ArchiveReader::Result::Done)
        return false;
    if (!writeStaged(staged, executable))
        return false;
    const QString script = writeRestartScript(staged, exe);
    if (script.isEmpty() || !bundle.commit()) {
        removeScript(script);
        QFile::remove(staged);
        return false;
    }
    if (!QProcess::startDetached(QStringLiteral("/bin/sh"), { script })) {
        bundle.rollback();
        removeScript(script);
        QFile::remove(staged);
        return false;
    }
    return true;
}
