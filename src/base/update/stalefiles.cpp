#include "base/update/stalefiles.h"

#include "base/runtime/runtimeunpacker.h"
#include "base/update/bundleswap.h"
#include "base/utils/nofollow.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace {

const QString SOURCE_SUFFIX = QStringLiteral(".source");

enum class Kind {
    File,
    Folder,
};

// Looked at without following a link: a link is never one of the launcher's own.
bool isA(const QString &path, Kind kind, struct stat *st)
{
    if (::lstat(QFile::encodeName(path).constData(), st) != 0)
        return false;
    return kind == Kind::File ? S_ISREG(st->st_mode) : S_ISDIR(st->st_mode);
}

bool isA(const QString &path, Kind kind)
{
    struct stat st;
    return isA(path, kind, &st);
}

bool isOld(const QString &path, Kind kind, qint64 age = StaleFiles::MIN_AGE_SECS)
{
    struct stat st;
    return isA(path, kind, &st)
        && QDateTime::currentSecsSinceEpoch() - qint64(st.st_mtim.tv_sec) >= age;
}

void addIfOld(const QString &path, Kind kind, qint64 age, QStringList *stale)
{
    if (isOld(path, kind, age))
        stale->append(path);
}

// A download's "<file>.part" and its "<file>.part.source" note. A part with its note can be
// resumed and is kept far longer than one without, which nothing will ever resume.
void addDownloadPart(const QString &part, QStringList *stale)
{
    const QString note = part + SOURCE_SUFFIX;
    struct stat st;
    const bool partThere = ::lstat(QFile::encodeName(part).constData(), &st) == 0;
    if (isA(part, Kind::File) && isA(note, Kind::File)) {
        // The note goes or stays together with its part.
        if (isOld(part, Kind::File, StaleFiles::RESUMABLE_MAX_AGE_SECS))
            stale->append({ part, note });
        return;
    }
    addIfOld(part, Kind::File, StaleFiles::MIN_AGE_SECS, stale);
    if (!partThere)
        addIfOld(note, Kind::File, StaleFiles::MIN_AGE_SECS, stale);
}

}

QStringList StaleFiles::find(const QString &gameDir, const QString &executable)
{
    QStringList stale;
    // Only the game folder's own folders are looked into; one that is a link may lead to
    // anybody's files.
    const QString runtime = gameDir + QStringLiteral("/runtime");
    if (isA(runtime, Kind::Folder)) {
        addIfOld(runtime + QStringLiteral("/jre-download.zip"), Kind::File, MIN_AGE_SECS, &stale);
        addIfOld(runtime + QLatin1Char('/') + RuntimeUnpacker::stagingName(),
            Kind::Folder,
            RuntimeUnpacker::STAGING_IDLE_SECS,
            &stale);
        addIfOld(runtime + QLatin1Char('/') + RuntimeUnpacker::asideName(),
            Kind::Folder,
            MIN_AGE_SECS,
            &stale);
    }

    // "tarnwick-<id>.jar.part" in the folder of version <id>, where its jar goes.
    const QString versions = gameDir + QStringLiteral("/versions");
    if (isA(versions, Kind::Folder)) {
        const QStringList ids =
            QDir(versions).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QString &id : ids) {
            const QString folder = versions + QLatin1Char('/') + id;
            if (isA(folder, Kind::Folder))
                addDownloadPart(
                    folder + QStringLiteral("/tarnwick-") + id + QStringLiteral(".jar.part"),
                    &stale);
        }
    }

    if (!executable.isEmpty()) {
        addDownloadPart(executable + QStringLiteral(".part"), &stale);
        addDownloadPart(executable + QStringLiteral(".zip.part"), &stale);
        addIfOld(executable + QStringLiteral(".new"), Kind::File, MIN_AGE_SECS, &stale);
        addIfOld(
            QFileInfo(executable).absolutePath() + QLatin1Char('/') + BundleSwap::privateName(),
            Kind::Folder,
            MIN_AGE_SECS,
            &stale);
    }
    return stale;
}

int StaleFiles::sweep(const QString &gameDir, const QString &executable)
{
    int removed = 0;
    for (const QString &path : find(gameDir, executable)) {
        if (NoFollow::removeTree(path))
            ++removed;
    }
    return removed;
}
