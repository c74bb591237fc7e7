#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <mutex>

// SHA-256 digests of the published files, computed on a few threads at once and remembered
// by path, size, modification time and inode, so that a rebuild hashes only the files that
// are new or changed.
class JarDigests
{
public:
    // What a file was when it was looked at.
    struct File
    {
        QString path;
        qint64 size = -1;
        qint64 modifiedNs = 0;
        quint64 inode = 0;
        bool operator==(const File &other) const
        {
            return path == other.path && size == other.size && modifiedNs == other.modifiedNs
                && inode == other.inode;
        }
    };
    static constexpr int MAX_THREADS = 4;

    explicit JarDigests(int threads = defaultThreads());

    // The file as it is now; size -1 when it is not a readable regular file.
    static File stat(const QString &path);
    // Their digests (hex) in the same order, an empty text for a file that could not be
    // read. Only these files are remembered afterwards.
    QStringList digests(const QList<File> &files);
    // How many of the last call's files had to be read.
    int lastHashed() const { return m_lastHashed; }

    static QString sha256File(const QString &path);
    // The machine's cores, at most MAX_THREADS: serving goes on while a rebuild hashes.
    static int defaultThreads();

private:
    int m_threads;
    std::mutex m_mutex; // one build at a time
    QHash<QString, QPair<File, QString>> m_known;
    int m_lastHashed = 0;
};
