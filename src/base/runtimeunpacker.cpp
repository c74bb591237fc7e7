#include "base/runtimeunpacker.h"

#include "base/zipextract.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

namespace {

struct ExtractState
{
    const std::atomic_bool *cancel = nullptr;
    QStringList topLevel;
};

int onEntry(const char *filename, void *arg)
{
    auto *state = static_cast<ExtractState *>(arg);
    const QString name = QFile::decodeName(filename);
    const QString first = name.section(QLatin1Char('/'), 0, 0);
    if (!state->topLevel.contains(first))
        state->topLevel.append(first);
    return state->cancel->load() ? 1 : 0;
}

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
    ExtractState state;
    state.cancel = &cancel;
    const QByteArray archiveName = QFile::encodeName(QDir::toNativeSeparators(archive));
    const QByteArray rootName = QFile::encodeName(QDir::toNativeSeparators(root));
    const int result = zip_extract(archiveName.constData(), rootName.constData(), onEntry, &state);
    QFile::remove(archive);
    if (cancel.load())
        return Outcome::Cancelled;
    if (result != 0)
        return Outcome::ExtractFailed;

    // Only a directory this archive wrote counts: one left over from an earlier attempt
    // could be half unpacked or of another build.
    QString unpacked;
    for (const QString &name : qAsConst(state.topLevel)) {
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
