#pragma once

#include <QString>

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
    };

    // Unpacks `archive` into `root` (which must exist), removes the archive whatever the
    // result, and puts the archive's top-level "jdk*" directory at root + "/jre-11".
    // Setting `cancel` stops between two entries.
    static Outcome run(const QString &archive, const QString &root, const std::atomic_bool &cancel);

    // Replaces root + "/jre-11" with root + "/" + dirName, which must hold "bin/java". The
    // previous runtime is moved aside first and put back when the new one can't take its
    // place; the new directory then keeps its own name.
    static bool putInPlace(const QString &root, const QString &dirName);
};
