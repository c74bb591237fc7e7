// A downloaded runtime archive unpacked into a fresh root. Whatever the archive holds, nothing
// outside the root may be created, changed or linked to.
#include "fuzzenv.h"

#include "base/runtime/runtimeunpacker.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a path looks like on disk, links not followed.
struct Stamp
{
    mode_t mode = 0;
    nlink_t links = 0;
    off_t size = 0;
    time_t mtime = 0;
    long mtimeNs = 0;
    ino_t inode = 0;
    bool operator==(const Stamp &o) const
    {
        return mode == o.mode && links == o.links && size == o.size && mtime == o.mtime
            && mtimeNs == o.mtimeNs && inode == o.inode;
    }
};

Stamp stamp(const QString &path)
{
    struct stat st = {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {
        st.st_mode, st.st_nlink, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ino
    };
}

// Every path under dir except those under skip.
QMap<QString, Stamp> snapshot(const QString &dir, const QString &skip)
{
    QMap<QString, Stamp> out;
    out.insert(dir, stamp(dir));
    QDirIterator it(dir,
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path == skip || path.startsWith(skip + QLatin1Char('/')))
            continue;
        out.insert(path, stamp(path));
    }
    return out;
}

bool inside(const QString &root, const QString &path)
{
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

// Opens every folder so the next input can clear the root, whatever modes the archive set.
void removeTree(const QString &dir)
{
    QDirIterator it(dir,
        QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!QFileInfo(path).isSymLink())
            ::chmod(QFile::encodeName(path).constData(), 0700);
    }
    QDir(dir).removeRecursively();
}

}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzEnv::init(FuzzEnv::App::Core);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    // sandbox/ holds the root and, beside it, things an escaping entry would hit.
    static const QString sandbox = QFileInfo(FuzzEnv::dir("sandbox")).canonicalFilePath();
    static const QString root = sandbox + QStringLiteral("/game/runtime");
    static bool prepared = false;
    if (!prepared) {
        QDir(sandbox).mkpath(QStringLiteral("game/runtime"));
        QDir(sandbox).mkpath(QStringLiteral("outside/bin"));
        QFile canary(sandbox + QStringLiteral("/outside/bin/java"));
        canary.open(QIODevice::WriteOnly);
        canary.write("#!/bin/sh\n");
        canary.close();
        QFile settings(sandbox + QStringLiteral("/game/versions_manifest.json"));
        settings.open(QIODevice::WriteOnly);
        settings.write("{\"versions\":[]}");
        settings.close();
        prepared = true;
    }

    removeTree(root);
    QDir().mkpath(root);
    const QString archive = root + QStringLiteral("/jre-download.zip");
    {
        QFile file(archive);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly));
        FUZZ_CHECK(file.write(reinterpret_cast<const char *>(bytes), qint64(size)) == qint64(size));
    }
    const QMap<QString, Stamp> before = snapshot(sandbox, root);
    const QString cwd = QDir::currentPath();

    const std::atomic_bool cancel { false };
    const RuntimeUnpacker::Outcome outcome = RuntimeUnpacker::run(archive, root, cancel);

    FUZZ_CHECK(QDir::currentPath() == cwd);
    FUZZ_CHECK(!QFileInfo(archive).exists() && !QFileInfo(archive).isSymLink(),
        QStringLiteral("the archive is removed whatever the result"));
    const QMap<QString, Stamp> after = snapshot(sandbox, root);
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        FUZZ_CHECK(before.contains(it.key()), QStringLiteral("created outside: ") + it.key());
        FUZZ_CHECK(before.value(it.key()) == it.value(), QStringLiteral("changed: ") + it.key());
    }
    FUZZ_CHECK(before.size() == after.size(), QStringLiteral("removed outside the root"));

    // Links left in the root resolve inside it (or dangle inside it).
    QDirIterator it(root,
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        if (!info.isSymLink())
            continue;
        // A dangling link counts where its nearest existing ancestor really is.
        QString target = info.symLinkTarget();
        while (!target.isEmpty() && !QFileInfo::exists(target) && target != QLatin1String("/"))
            target = QFileInfo(target).path();
        const QString resolved = QFileInfo(target).canonicalFilePath();
        FUZZ_CHECK(inside(root, resolved), path + QStringLiteral(" -> ") + info.symLinkTarget());
    }

    // Anything but an install leaves nothing of the archive; whatever stays is within bounds.
    qint64 left = 0;
    qint64 files = 0; // each one an entry of the archive; folders may be implied by paths
    qint64 bytesLeft = 0;
    QDirIterator all(root,
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (all.hasNext()) {
        const QFileInfo info(all.next());
        ++left;
        if (info.isDir() && !info.isSymLink())
            continue;
        ++files;
        if (!info.isSymLink())
            bytesLeft += info.size();
    }
    if (outcome != RuntimeUnpacker::Outcome::Installed)
        FUZZ_CHECK(left == 0, QString::number(left));
    else
        FUZZ_CHECK(QDir(root).entryList(
                       QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)
                == QStringList { QStringLiteral("jre-11") },
            QStringLiteral("an install leaves the runtime alone in the root"));
    FUZZ_CHECK(files <= RuntimeUnpacker::MAX_ENTRIES, QString::number(files));
    FUZZ_CHECK(bytesLeft <= RuntimeUnpacker::MAX_UNPACKED_BYTES, QString::number(bytesLeft));

    if (outcome == RuntimeUnpacker::Outcome::Installed) {
        const QFileInfo java(root + QStringLiteral("/jre-11/bin/java"));
        FUZZ_CHECK(java.exists());
        FUZZ_CHECK(inside(root, java.canonicalFilePath()), java.canonicalFilePath());
    }
    return 0;
}
