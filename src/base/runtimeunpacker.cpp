#include "base/runtimeunpacker.h"

#include "base/archivereader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <cstdio>

namespace {

bool exists(const QString &path)
{
    // A dangling link still occupies the name.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool renamePath(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

void removePath(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

}

RuntimeUnpacker::Outcome RuntimeUnpacker::run(
    const QString &archive, const QString &root, const std::atomic_bool &cancel)
{
    const QDir::Filters all = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
    const QStringList present = QDir(root).entryList(all);
    const QSet<QString> before(present.cbegin(), present.cend());

    // The top-level names this archive wrote, in order; the set keeps the check linear.
    QStringList topLevel;
    QSet<QString> seen;
    const auto onEntry = [&topLevel, &seen, &cancel](const QString &name) {
        const QString first = name.section(QLatin1Char('/'), 0, 0);
        if (!seen.contains(first)) {
            seen.insert(first);
            topLevel.append(first);
        }
        return !cancel.load();
    };
    ArchiveReader reader = ArchiveReader::fromFile(archive);
    reader.setLimits({ MAX_UNPACKED_BYTES, MAX_ENTRIES, MAX_RATIO });
    const ArchiveReader::Result result = reader.extractTo(root, onEntry);
    QFile::remove(archive);
    const Outcome outcome =
        cancel.load() ? Outcome::Cancelled : placeUnpacked(int(result), root, topLevel);
    if (outcome == Outcome::ExtractFailed || outcome == Outcome::TooLarge
        || outcome == Outcome::Cancelled) {
        // A refused or broken archive leaves nothing of itself, not even the folder of the
        // entry it broke in.
        const QStringList after = QDir(root).entryList(all);
        for (const QString &name : after) {
            if (!before.contains(name))
                removePath(root + QLatin1Char('/') + name);
        }
    }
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

    // Only a directory this archive wrote counts: one left over from an earlier attempt
    // could be half unpacked or of another build.
    QString unpacked;
    for (const QString &name : topLevel) {
        const QFileInfo info(root + QLatin1Char('/') + name);
        if (name.startsWith(QLatin1String("jdk"), Qt::CaseInsensitive) && info.isDir()
            && !info.isSymLink()) {
            unpacked = name;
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
    const QString aside = root + QStringLiteral("/jre-11.previous");
    const QString java = QStringLiteral("/bin/java");
    if (dirName.isEmpty() || !exists(fresh + java))
        return false;

    // Left over from an interrupted replacement.
    if (exists(aside))
        removePath(aside);
    const bool hadPrevious = exists(target);
    if (hadPrevious && !renamePath(target, aside))
        return false;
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
        removePath(aside);
    return true;
}
