#pragma once

#include <QString>
#include <QStringList>

#include <atomic>

// The worker thread's share of a runtime install: unpacks the verified archive into a staging
// folder of its own inside the runtime root and moves its top-level "jdk*" directory into
// place. Touches only the paths it is given, never the settings, and reports by result rather
// than by signal.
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
        // Another launcher is unpacking into the same runtime root right now.
        Busy,
    };

    // What a runtime archive may unpack to. A Java 11 runtime is about 150 MB in a few
    // thousand files and packs three to five times; a ratio of 20 is no runtime's.
    static constexpr qint64 MAX_UNPACKED_BYTES = 1024LL * 1024 * 1024;
    static constexpr qint64 MAX_ENTRIES = 20000;
    static constexpr qint64 MAX_RATIO = 20;

    // The names the unpack uses in the runtime root besides "jre-11": the staging folder the
    // archive is unpacked into, and where the previous runtime waits while the new one takes
    // its place. The staging folder's modification time is kept fresh while it is in use.
    static QString stagingName() { return QStringLiteral("jre-11.staging"); }
    static QString asideName() { return QStringLiteral("jre-11.previous"); }
    // A staging folder untouched for this long belongs to a run that is over: a live one is
    // touched every few seconds, between two entries.
    static constexpr qint64 STAGING_IDLE_SECS = 120;

    // Unpacks `archive` into the staging folder in `root` (which must exist), removes the
    // archive whatever the result, and puts the archive's top-level "jdk*" directory at
    // root + "/jre-11". Setting `cancel` stops between two entries. Whatever the result, the
    // staging folder is gone afterwards: an archive that fails, goes past the bounds above or
    // holds no runtime leaves root as it was.
    static Outcome run(const QString &archive, const QString &root, const std::atomic_bool &cancel);

    // Replaces root + "/jre-11" with root + "/" + dirName, which must hold "bin/java". The
    // previous runtime is moved aside first and put back when the new one can't take its
    // place; the new directory then keeps its own name.
    static bool putInPlace(const QString &root, const QString &dirName);

private:
    // After the archive has been read into staging (extracted: an ArchiveReader::Result):
    // moves its "jdk*" directory into place.
    static Outcome placeUnpacked(int extracted, const QString &root, const QStringList &topLevel);
};
