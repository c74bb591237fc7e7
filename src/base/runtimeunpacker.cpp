#include "base/runtimeunpacker.h"

#include "base/archivereader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
    // The top-level names this archive wrote, in order.
    QStringList topLevel;
    const auto onEntry = [&topLevel, &cancel](const QString &name) {
        const QString first = name.section(QLatin1Char('/'), 0, 0);
        if (!topLevel.contains(first))
            topLevel.append(first);
        return !cancel.load();
    };
    const ArchiveReader::Result result = ArchiveReader::fromFile(archive).extractTo(root, onEntry);
    QFile::remove(archive);
    if (cancel.load())
        return Outcome::Cancelled;
    if (result != ArchiveReader::Result::Done)
        return Outcome::ExtractFailed;

    // Only a directory this archive wrote counts: one left over from an earlier attempt
    // could be half unpacked or of another build.
    QString unpacked;
    for (const QString &name : qAsConst(topLevel)) {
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
