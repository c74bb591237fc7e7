#pragma once

#include <QString>
#include <QStringList>

#include <atomic>

// The worker thread's share of a runtime install: unpacks the verified archive into the
// runtime root and moves its top-level "jdk*" directory into place. Touches only the paths
// it is given, never the settings, and reports by result rather than by signal.
class RuntimeUnpacker
{
public:
    enum class Outcome {
        Installed,
        ExtractFailed,
        UnexpectedLayout,
        FinalizeFailed,
        Cancelled,
        TooLarge,
    };

    // What a runtime archive may unpack to. A Java 11 runtime is about 150 MB in a few
    // thousand files and packs three to five times; a ratio of 20 is no runtime's.
    static constexpr qint64 MAX_UNPACKED_BYTES = 1024LL * 1024 * 1024;
    static constexpr qint64 MAX_ENTRIES = 20000;
    static constexpr qint64 MAX_RATIO = 20;

    // Unpacks `archive` into `root` (which must exist), removes the archive whatever the
    // result, and puts the archive's top-level "jdk*" directory at root + "/jre-11".
    // Setting `cancel` stops between two entries. An archive that fails or goes past the
    // bounds above leaves nothing of itself in root.
    static Outcome run(const QString &archive, const QString &root, const std::atomic_bool &cancel);

    // Replaces root + "/jre-11" with root + "/" + dirName, which must hold "bin/java". The
    // previous runtime is moved aside first and put back when the new one can't take its
    // place; the new directory then keeps its own name.
    static bool putInPlace(const QString &root, const QString &dirName);

private:
    // After the archive has been read (extracted: an ArchiveReader::Result): moves its "jdk*"
    // directory into place.
    static Outcome placeUnpacked(int extracted, const QString &root, const QStringList &topLevel);
};
