#pragma once

#include <QString>
#include <QtGlobal>

// How much one answer of a kind may carry, and the one rule every reader of answers holds it
// to: the size an answer's head announces is checked before its body (against the kind's bound
// and, for a file on disk, against the free space for what is still to come), and the running
// count of what arrives is checked on every read, against the bound and the announced size.
class SizeBound
{
public:
    enum class Kind {
        Manifest,
        Signature, // the manifest's detached signature
        Auth,
        LaunchToken,
        Account,
        Skin,
        Model,
        Checksum,
        Jar,
        RuntimeArchive,
        Update,
    };

    enum class Verdict {
        Fits,
        TooLarge, // past the kind's bound, or past what the head announced
        NoSpace, // the file system has not room for what is still to come
    };

    explicit SizeBound(Kind kind);

    // The largest answer of this kind, in bytes; for a file on disk, the largest of no stated
    // length.
    static qint64 limit(Kind kind);
    // The largest stated length of a file of this kind written to disk.
    static qint64 announcedLimit(Kind kind);
    // Whether the file system that holds (or will hold) folder has bytes free.
    static bool hasFreeSpace(const QString &folder, qint64 bytes);

    Kind kind() const { return m_kind; }

    // A new answer: its head announces size bytes in all (-1 when it does not say), of which
    // kept are at hand already (a resumed part) and count as received. With a folder, the rest
    // must fit in that folder's file system. Unless heldToSize, only the bound holds the count
    // (a compressed body is announced by its compressed length and read unpacked).
    Verdict announce(
        qint64 size, qint64 kept = 0, const QString &folder = {}, bool heldToSize = true);
    // Bytes that announce() found missing on the disk; valid after NoSpace.
    qint64 needed() const { return m_needed; }
    // Counts bytes more; false once the whole is past the bound or the announced size.
    bool take(qint64 bytes);
    qint64 received() const { return m_received; }

private:
    qint64 bound() const;

    Kind m_kind;
    qint64 m_size = -1;
    qint64 m_received = 0;
    qint64 m_needed = 0;
    bool m_heldToSize = true;
    bool m_onDisk = false;
};
