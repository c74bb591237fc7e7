/*
 * Reads, writes, lists and fingerprints files for the tests. snapshotTree() builds on listTree()
 * for the sorted names and on readFile() for the bytes it hashes. rewriteInPlace() works below Qt,
 * on POSIX calls, because it needs control over the inode and its timestamps.
 */
#include "testfiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TestFiles {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size()
        && file.flush();
}

QByteArray randomBytes(qint64 size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray data(size, Qt::Uninitialized);
    // For size 10 this fills two words, bytes 0 to 7, and the loop starts at 10 / 4 * 4 = 8.
    generator.fillRange(reinterpret_cast<quint32 *>(data.data()), size / 4);
    // The last size % 4 bytes, which whole words do not cover.
    for (qint64 i = size / 4 * 4; i < size; ++i)
        data[i] = char(generator.bounded(256));
    return data;
}

QStringList listTree(const QString &dir)
{
    QStringList out;
    QDirIterator it(dir,
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(QDir(dir).relativeFilePath(it.next()));
    out.sort();
    return out;
}

QStringList snapshotTree(const QString &dir)
{
    QStringList out;
    for (const QString &name : listTree(dir)) {
        const QFileInfo info(dir + QLatin1Char('/') + name);
        // Links are tested first: isDir() follows them, so a link to a folder would otherwise be
        // listed as a folder.
        if (info.isSymLink())
            out.append(name + QStringLiteral(" -> ") + info.symLinkTarget());
        else if (info.isDir())
            out.append(name + QLatin1Char('/'));
        else
            out.append(name + QStringLiteral(" = ")
                + QString::fromLatin1(
                    QCryptographicHash::hash(readFile(info.filePath()), QCryptographicHash::Sha256)
                        .toHex()));
    }
    return out;
}

bool rewriteInPlace(const QString &path, const QByteArray &data)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat before
    {
    };
    if (::stat(name.constData(), &before) != 0)
        return false;
    bool failed = false;
    const auto rewrite = [&] {
        const int fd = ::open(name.constData(), O_WRONLY);
        const bool written = fd >= 0
            && ::pwrite(fd, data.constData(), size_t(data.size()), 0) == ssize_t(data.size());
        if (fd >= 0)
            ::close(fd);
        // Both times come from the stat made before the first write, so repeated rounds restore
        // the same values.
        const struct timespec times[2] = { before.st_atim, before.st_mtim };
        struct stat after
        {
        };
        if (!written || ::utimensat(AT_FDCWD, name.constData(), times, 0) != 0
            || ::stat(name.constData(), &after) != 0) {
            failed = true;
            // True only ends the wait early; the flag turns the final result into false.
            return true;
        }
        // utimensat() cannot set the change time and stamps it with the current clock instead.
        // While both stamps are equal, qWaitFor() calls this again, for up to 5 seconds.
        return after.st_ctim.tv_sec != before.st_ctim.tv_sec
            || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec;
    };
    return QTest::qWaitFor(rewrite, 5000) && !failed;
}

}
