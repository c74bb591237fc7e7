#include "base/runtime/runtimeunpacker.h"

#include "base/archive/archivereader.h"
#include "base/utils/nofollow.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// How often a running unpack marks its staging folder as in use.
constexpr auto TOUCH_INTERVAL = std::chrono::seconds(5);

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

bool exists(const QString &path)
{
    // A dangling link still occupies the name.
    struct stat st;
    return ::lstat(native(path).constData(), &st) == 0;
}

bool renamePath(const QString &from, const QString &to)
{
    return std::rename(native(from).constData(), native(to).constData()) == 0;
}

void touch(const QString &path)
{
    ::utimensat(AT_FDCWD, native(path).constData(), nullptr, AT_SYMLINK_NOFOLLOW);
}

// Another launcher's unpack keeps its staging folder fresh; a killed one's goes stale.
bool inUse(const QString &staging)
{
    struct stat st;
    if (::lstat(native(staging).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // A time ahead of the clock says nothing of use either.
    const qint64 idle = QDateTime::currentSecsSinceEpoch() - qint64(st.st_mtim.tv_sec);
    return qAbs(idle) < RuntimeUnpacker::STAGING_IDLE_SECS;
}

}

RuntimeUnpacker::Outcome RuntimeUnpacker::run(
    const QString &archive, const QString &root, const std::atomic_bool &cancel)
{
    const QString staging = root + QLatin1Char('/') + stagingName();
    if (inUse(staging)) {
        QFile::remove(archive);
        return Outcome::Busy;
    }
    // Left by a killed run; a link in its place is removed as the link it is.
    if (!NoFollow::removeTree(staging) || ::mkdir(native(staging).constData(), 0700) != 0) {
        QFile::remove(archive);
        return Outcome::FinalizeFailed;
    }

    // The top-level names this archive wrote, in order; the set keeps the check linear.
    QStringList topLevel;
    QSet<QString> seen;
    auto touched = std::chrono::steady_clock::now();
    const auto onEntry = [&](const QString &name) {
        const QString first = name.section(QLatin1Char('/'), 0, 0);
        if (!seen.contains(first)) {
            seen.insert(first);
            topLevel.append(first);
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - touched >= TOUCH_INTERVAL) {
            touch(staging);
            touched = now;
        }
        return !cancel.load();
    };
    ArchiveReader reader = ArchiveReader::fromFile(archive);
    reader.setLimits({ MAX_UNPACKED_BYTES, MAX_ENTRIES, MAX_RATIO });
    const ArchiveReader::Result result = reader.extractTo(staging, onEntry);
    QFile::remove(archive);
    const Outcome outcome =
        cancel.load() ? Outcome::Cancelled : placeUnpacked(int(result), root, topLevel);
    // Whatever else the archive held, and all of it after a failure or refusal: the runtime
    // root keeps nothing of an archive but a runtime in place.
    NoFollow::removeTree(staging);
    return outcome;
}

RuntimeUnpacker::Outcome RuntimeUnpacker::placeUnpacked(
    int extracted, const QString &root, const QStringList &topLevel)
{
    const auto result = static_cast<ArchiveReader::Result>(extracted);
    if (result == ArchiveReader::Result::TooLarge)
        return Outcome::TooLarge;
    if (result != ArchiveReader::Result::Done)
        return Outcome::ExtractFailed;

    QString unpacked;
    for (const QString &name : topLevel) {
        const QString relative = stagingName() + QLatin1Char('/') + name;
        const QFileInfo info(root + QLatin1Char('/') + relative);
        if (name.startsWith(QLatin1String("jdk"), Qt::CaseInsensitive) && info.isDir()
            && !info.isSymLink()) {
            unpacked = relative;
            break;
        }
    }
    if (unpacked.isEmpty())
        return Outcome::UnexpectedLayout;
    return putInPlace(root, unpacked) ? Outcome::Installed : Outcome::FinalizeFailed;
}

bool RuntimeUnpacker::putInPlace(const QString &root, const QString &dirName)
{
    const QString fresh = root + QLatin1Char('/') + dirName;
    const QString target = root + QStringLiteral("/jre-11");
    const QString aside = root + QLatin1Char('/') + asideName();
    const QString java = QStringLiteral("/bin/java");
    if (dirName.isEmpty() || !exists(fresh + java))
        return false;

    // Left over from an interrupted replacement.
    if (!NoFollow::removeTree(aside))
        return false;
    const bool hadPrevious = exists(target);
    if (hadPrevious) {
        if (!renamePath(target, aside))
            return false;
        // Its own time may be years old: marked as in use, so no sweep takes it meanwhile.
        touch(aside);
    }
    if (!renamePath(fresh, target)) {
        if (hadPrevious)
            renamePath(aside, target);
        return false;
    }
    if (!exists(target + java)) {
        renamePath(target, fresh);
        if (hadPrevious)
            renamePath(aside, target);
        return false;
    }
    if (hadPrevious)
        NoFollow::removeTree(aside);
    return true;
}
