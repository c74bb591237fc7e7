#pragma once

#include "base/utils/resultposter.h"
#include "base/utils/workerpool.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// Verified SHA-256 digests of installed files, each kept with what identifies the file's state
// (size, modification and change times in nanoseconds, inode, device), so that an unchanged file
// is known without reading it. The change time is the one no user can set back. Files that have no
// matching record are hashed on worker threads. The records are kept in one file, replaced as a
// whole whenever a record changes.
class DigestCache : public QObject
{
    Q_OBJECT

public:
    struct FileState
    {
        qint64 size = 0;
        qint64 mtimeNs = 0;
        // None in a record written before change times were kept: such a record matches no
        // file, so the file is read once more.
        std::optional<qint64> ctimeNs;
        quint64 inode = 0;
        quint64 device = 0;

        bool operator==(const FileState &other) const;
        bool operator!=(const FileState &other) const { return !(*this == other); }
    };

    // The state of a regular file at path; none for anything else or nothing at all.
    static std::optional<FileState> stateOf(const QString &path);

    explicit DigestCache(QObject *parent = nullptr);
    // Stops the hashing under way and waits for it, so no worker outlives the cache.
    ~DigestCache() override;

    // The file the records live in; the records are read from it when it changes. Only records
    // of files under the store's folder are kept.
    void setStorePath(const QString &path);
    QString storePath() const { return m_storePath; }

    // The recorded digest of the file at path when its state still matches the record.
    std::optional<QString> digest(const QString &path) const;
    // The digest last recorded for path, whatever state the file is in now.
    std::optional<QString> recordedDigest(const QString &path) const;
    // The files with a record under folder.
    QStringList recordedFiles(const QString &folder) const;
    // Drops the records of every file under folder and saves the rest.
    void forgetFolder(const QString &folder);
    // Records digest for the file as it is now (a download that has just been verified) and
    // saves the records.
    void record(const QString &path, const QString &digest);
    // Hashes the file on a worker thread, whatever its record says, unless that is already
    // under way; ends in one digestKnown, after the new record has been saved.
    void check(const QString &path);
    bool isChecking(const QString &path) const;

signals:
    // A check ended: digest is empty when the file could not be read or changed meanwhile.
    // An unreadable file keeps an empty digest as its record until it changes.
    void digestKnown(const QString &path, const QString &digest);
    // Bytes hashed so far by the check of path.
    void checkProgress(const QString &path, qint64 done);

private:
    struct Record
    {
        FileState state;
        QString digest;
    };

    static QString keyOf(const QString &path);
    void load();
    // Writes the records on the writer thread, then calls then on this object's thread.
    void save(std::function<void()> then = {});
    void onHashed(const QString &path,
        const QString &digest,
        quint64 generation,
        const std::optional<FileState> &state);

    QString m_storePath;
    QHash<QString, Record> m_records;
    // Bumped by every record(), so a check that started before it cannot overwrite it.
    QHash<QString, quint64> m_generations;
    QSet<QString> m_checking;
    WorkerPool m_pool;
    WorkerPool m_writer;
    std::shared_ptr<std::atomic_bool> m_stop;
    // Hands what the workers found to this object's thread; a child, so it outlives the pools.
    ResultPoster *m_poster = nullptr;
};
