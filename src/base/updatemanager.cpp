#include "base/updatemanager.h"

#include "base/manifestfetch.h"
#include "base/manifestsignature.h"
#include "base/settings.h"
#include "base/sha256.h"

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
#include <QSet>
#include <QTemporaryFile>
#include <QUrl>

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

const char RESTART_TEMPLATE[] = "#!/bin/sh\n"
                                "while kill -0 %1 2>/dev/null; do sleep 0.5; done\n"
                                "mv '%2' '%3' || exit 1\n"
                                "chmod +x '%3'\n"
                                "'%3' &\n"
                                "rm -f \"$0\"\n";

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

QFileDevice::Permissions permissionsFromMode(int mode)
{
    QFileDevice::Permissions p;
    if (mode & 0400)
        p |= QFileDevice::ReadOwner | QFileDevice::ReadUser;
    if (mode & 0200)
        p |= QFileDevice::WriteOwner | QFileDevice::WriteUser;
    if (mode & 0100)
        p |= QFileDevice::ExeOwner | QFileDevice::ExeUser;
    if (mode & 0040)
        p |= QFileDevice::ReadGroup;
    if (mode & 0020)
        p |= QFileDevice::WriteGroup;
    if (mode & 0010)
        p |= QFileDevice::ExeGroup;
    if (mode & 0004)
        p |= QFileDevice::ReadOther;
    if (mode & 0002)
        p |= QFileDevice::WriteOther;
    if (mode & 0001)
        p |= QFileDevice::ExeOther;
    return p;
}

// One in-memory zip archive read from the start.
class ZipReader
{
public:
    explicit ZipReader(const QByteArray &data)
        : m_archive(archive_read_new())
    {
        archive_read_support_format_zip(m_archive);
        m_open = archive_read_open_memory(m_archive, data.constData(), size_t(data.size()))
            == ARCHIVE_OK;
    }
    ~ZipReader() { archive_read_free(m_archive); }
    ZipReader(const ZipReader &) = delete;
    ZipReader &operator=(const ZipReader &) = delete;

    bool isOpen() const { return m_open; }

    // 1 for an entry, 0 at the end, -1 on a broken archive.
    int next(archive_entry **entry)
    {
        const int r = archive_read_next_header(m_archive, entry);
        if (r == ARCHIVE_EOF)
            return 0;
        return r >= ARCHIVE_WARN ? 1 : -1;
    }

    // Feeds the current entry's data to sink in blocks; false on a read error
    // (a bad checksum included) or when sink refuses a block.
    bool readData(const std::function<bool(const char *, qint64)> &sink)
    {
        char block[64 * 1024];
        for (;;) {
            const la_ssize_t n = archive_read_data(m_archive, block, sizeof block);
            if (n < 0)
                return false;
            if (n == 0)
                return true;
            if (!sink(block, n))
                return false;
        }
    }

private:
    archive *m_archive;
    bool m_open = false;
};

QString entryText(const char *utf8, const char *local)
{
    if (utf8)
        return QString::fromUtf8(utf8);
    if (local)
        return QString::fromLocal8Bit(local);
    return {};
}

// The entry's path split into its parts, "." and empty parts dropped; empty
// when the path is absolute, climbs with "..", or names nothing.
QStringList safeRelativeParts(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return {};
    QStringList parts;
    for (const QString &part : path.split(QLatin1Char('/'))) {
        if (part == QLatin1String(".."))
            return {};
        if (!part.isEmpty() && part != QLatin1String("."))
            parts << part;
    }
    return parts;
}

// How many leading ".." a link target climbs; -1 when it is absolute, empty,
// or climbs after descending (which would resolve through other links).
int linkClimb(const QString &target)
{
    if (target.isEmpty() || target.startsWith(QLatin1Char('/')))
        return -1;
    int climb = 0;
    bool descended = false;
    for (const QString &part : target.split(QLatin1Char('/'))) {
        if (part == QLatin1String("..")) {
            if (descended)
                return -1;
            ++climb;
        } else if (!part.isEmpty() && part != QLatin1String(".")) {
            descended = true;
        }
    }
    return climb;
}

// Depth of dir below base once links are resolved; -1 when it lies outside.
int depthInside(const QString &canonicalBase, const QString &dir)
{
    const QString canonical = QFileInfo(dir).canonicalFilePath();
    if (canonical.isEmpty())
        return -1;
    if (canonical == canonicalBase)
        return 0;
    const QString prefix =
        canonicalBase.endsWith(QLatin1Char('/')) ? canonicalBase : canonicalBase + QLatin1Char('/');
    if (!canonical.startsWith(prefix))
        return -1;
    return int(canonical.mid(prefix.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts).size());
}

// Replaces dest by whatever was prepared at temp, never writing through a
// link or into a file that a running program has open.
bool renameOver(const QString &temp, const QString &dest)
{
    return std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(dest).constData())
        == 0;
}

}

UpdateManager::UpdateManager(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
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

    // The manifest is authoritative for the executable itself: a different
    // digest under the same or a lower number is a rebuild or a rollback.
    const bool newer = compareVersions(version, QString::fromLatin1(TARNWICK_VERSION)) > 0;
    if (!newer && (sha256.isEmpty() || sha256.toLower() == runningExeSha256())) {
        emit upToDate();
        return;
    }

    // Installed where the user cannot write (a system folder, a package): the
    // launcher cannot replace itself, so point at the package manager instead.
    if (!QFileInfo(QFileInfo(executablePath()).absolutePath()).isWritable()) {
        emit updateDeferred(version);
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
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    QNetworkReply *reply = m_network->get(request);
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        emit updateProgress(received, total);
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, sha256, version, isArchive] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            emit updateFailed(reply->errorString());
            return;
        }
        const QByteArray body = reply->readAll();
        // Nothing is written before the bytes are known to be the published build.
        if (!Sha256::matches(sha256, Sha256::hex(body))) {
            emit updateFailed(tr("Checksum mismatch on launcher update"));
            return;
        }
        if (isArchive ? stageZipAndRestart(body) : stageAndRestart(body))
            emit updateReady(version);
        else
            emit updateFailed(
                isArchive ? tr("Could not stage full update") : tr("Could not stage update"));
    });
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

    QFile stagedFile(staged);
    if (!stagedFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = writeAll(stagedFile, data.constData(), data.size()) && stagedFile.flush();
    stagedFile.close();
    if (!written || stagedFile.error() != QFileDevice::NoError) {
        // A partial build must never be swapped in.
        stagedFile.remove();
        return false;
    }

    const QString scriptPath = QDir(tempDir()).filePath(QString::fromLatin1(SCRIPT_NAME));
    // A script left by an earlier attempt is replaced; creating it exclusively
    // means nobody else's file (or a link planted there) is ever written through.
    QFile::remove(scriptPath);
    QFile script(scriptPath);
    if (!script.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::NewOnly))
        return false;
    const QByteArray text = restartScript(waitPid(), staged, exe).toLocal8Bit();
    const bool scriptWritten = writeAll(script, text.constData(), text.size()) && script.flush();
    script.close();
    if (!scriptWritten || script.error() != QFileDevice::NoError) {
        script.remove();
        return false;
    }
    if (!script.setPermissions(script.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser))
        return false;

    return QProcess::startDetached(QStringLiteral("/bin/sh"), { scriptPath });
}

bool UpdateManager::stageZipAndRestart(const QByteArray &data)
{
    const QString baseDir = QFileInfo(executablePath()).absolutePath();

    // First pass: read every entry and refuse the archive before anything is
    // written if one of them would land outside the launcher's folder.
    QByteArray executable;
    {
        ZipReader zip(data);
        if (!zip.isOpen())
            return false;
        QSet<QString> links;
        QStringList paths;
        archive_entry *entry = nullptr;
        int r;
        while ((r = zip.next(&entry)) == 1) {
            const QString name =
                entryText(archive_entry_pathname_utf8(entry), archive_entry_pathname(entry));
            const QStringList parts = safeRelativeParts(name);
            if (parts.isEmpty() || archive_entry_hardlink(entry))
                return false;
            const QString path = parts.join(QLatin1Char('/'));
            const auto type = archive_entry_filetype(entry);
            if (type == AE_IFLNK) {
                const QString target =
                    entryText(archive_entry_symlink_utf8(entry), archive_entry_symlink(entry));
                const int climb = linkClimb(target);
                if (climb < 0 || climb > parts.size() - 1)
                    return false;
                links.insert(path);
            } else if (type == AE_IFREG) {
                const bool isExe =
                    path.compare(QLatin1String(ARCHIVE_EXE_NAME), Qt::CaseInsensitive) == 0;
                if (isExe)
                    executable.clear();
                const bool read = zip.readData([&](const char *block, qint64 size) {
                    if (isExe)
                        executable.append(block, size);
                    return true;
                });
                if (!read)
                    return false;
            } else if (type != AE_IFDIR) {
                return false;
            }
            paths << path;
        }
        if (r < 0 || executable.isEmpty())
            return false;
        // A later entry reached through a link from the same archive could be
        // placed anywhere the link points.
        for (const QString &path : std::as_const(paths)) {
            QString prefix = path;
            for (qsizetype slash; (slash = prefix.lastIndexOf(QLatin1Char('/'))) > 0;) {
                prefix.truncate(slash);
                if (links.contains(prefix))
                    return false;
            }
        }
    }

    const QString canonicalBase = QFileInfo(baseDir).canonicalFilePath();
    if (canonicalBase.isEmpty())
        return false;

    ZipReader zip(data);
    if (!zip.isOpen())
        return false;
    archive_entry *entry = nullptr;
    int r;
    while ((r = zip.next(&entry)) == 1) {
        const QString name =
            entryText(archive_entry_pathname_utf8(entry), archive_entry_pathname(entry));
        const QString path = safeRelativeParts(name).join(QLatin1Char('/'));
        const auto type = archive_entry_filetype(entry);
        const QString dest = QDir(baseDir).filePath(path);

        if (type == AE_IFDIR) {
            if (!QDir(dest).mkpath(QStringLiteral(".")) || depthInside(canonicalBase, dest) < 0)
                return false;
            continue;
        }
        if (type == AE_IFREG
            && path.compare(QLatin1String(ARCHIVE_EXE_NAME), Qt::CaseInsensitive) == 0) {
            continue;
        }

        const QString parent = QFileInfo(dest).absolutePath();
        if (!QDir(parent).mkpath(QStringLiteral(".")))
            return false;
        // Folders already on disk may be links of their own; check where they lead.
        const int depth = depthInside(canonicalBase, parent);
        if (depth < 0)
            return false;

        if (type == AE_IFLNK) {
            const QString target =
                entryText(archive_entry_symlink_utf8(entry), archive_entry_symlink(entry));
            if (linkClimb(target) > depth)
                return false;
            const QString temp = dest + QLatin1String(".tarnwick-link");
            QFile::remove(temp);
            if (::symlink(
                    QFile::encodeName(target).constData(), QFile::encodeName(temp).constData())
                    != 0
                || !renameOver(temp, dest)) {
                QFile::remove(temp);
                return false;
            }
            continue;
        }

        QTemporaryFile temp(QDir(parent).filePath(QStringLiteral(".tarnwick-XXXXXX")));
        if (!temp.open())
            return false;
        const bool written = zip.readData([&temp](const char *block, qint64 size) {
            return writeAll(temp, block, size);
        });
        const int mode = archive_entry_perm(entry) & 0777;
        if (!written || !temp.flush()
            || !temp.setPermissions(permissionsFromMode(mode ? mode : 0644))) {
            return false;
        }
        temp.close();
        if (temp.error() != QFileDevice::NoError || !renameOver(temp.fileName(), dest))
            return false;
        temp.setAutoRemove(false);
    }
    if (r < 0)
        return false;

    return stageAndRestart(executable);
}
