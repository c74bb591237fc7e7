#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Reads a tar (plain, gzip or xz) or zip archive, from a file or from memory, and unpacks it
// into an existing folder under one path policy:
// - names are relative and have no ".." part; "." parts are dropped;
// - no entry is placed below a link the same archive made, and folders already on disk are
//   followed only where they resolve inside the target;
// - a symbolic link's target is relative, climbs only at its start and never above the
//   target; once everything is written each link must resolve (or dangle) inside it;
// - a hard link names an earlier file the same archive wrote;
// - devices, pipes and sockets are refused;
// - nothing is created outside the target, not even a folder.
// Files and links are written beside their place and renamed over it, so a file a running
// program holds open keeps its old bytes. Stored permission bits are applied without the
// set-id and sticky bits.
class ArchiveReader
{
public:
    enum class Result {
        Done,
        Unreadable, // missing, not an archive, damaged, or a held entry too large
        Unsafe, // an entry the policy refuses
        WriteFailed,
        Stopped, // the progress callback asked to stop
        TooLarge, // more entries, bytes or bytes per archive byte than the limits allow
    };

    // Bounds on what one pass may unpack; 0 leaves a bound off.
    struct Limits
    {
        qint64 totalBytes = 0; // the entries' content, summed
        qint64 entries = 0;
        // Unpacked bytes per byte of the archive as stored, once past MIN_RATIO_BYTES.
        qint64 ratio = 0;
    };
    // Below this much unpacked content the ratio is not held: a small archive of a few
    // repetitive files may pack far better than a large one does.
    static constexpr qint64 MIN_RATIO_BYTES = 64LL * 1024 * 1024;

    enum class Type {
        File,
        Dir,
        Symlink,
        Hardlink,
    };

    struct Entry
    {
        QString path; // relative, cleaned
        Type type = Type::File;
        QString target; // a link's target as stored
        int mode = 0; // permission bits, 0777 at most
    };

    // Called once an entry has been handled with its cleaned path; false stops the read.
    using Progress = std::function<bool(const QString &path)>;
    // Picks the entries that are read into held() instead of being written.
    using Hold = std::function<bool(const Entry &entry)>;

    // A held entry larger than this makes the archive unreadable; it is kept in memory.
    static constexpr qint64 MAX_HELD_SIZE = 512LL * 1024 * 1024;

    static ArchiveReader fromFile(const QString &fileName);
    // Shares the bytes; each pass reads them from the start.
    static ArchiveReader fromMemory(const QByteArray &data);

    void setHold(const Hold &hold) { m_hold = hold; }
    void setLimits(const Limits &limits) { m_limits = limits; }
    // The content of the last regular file hold picked, from the latest pass.
    QByteArray held() const { return m_held; }

    // Reads every entry and applies the rules that need no disk, writing nothing.
    Result check(const Progress &progress = {});
    // Unpacks into dir, which must exist. What was written before a failure stays.
    Result extractTo(const QString &dir, const Progress &progress = {});

private:
    ArchiveReader() = default;
    bool isHeld(const Entry &entry) const;
    qint64 storedSize() const;

    QString m_fileName;
    QByteArray m_data;
    bool m_inMemory = false;
    Hold m_hold;
    QByteArray m_held;
    Limits m_limits;
};
