#pragma once

#include <QString>
#include <QStringList>

// The launcher's own temporary files that a killed or crashed run left behind: a runtime
// archive on its way in, jar and update downloads ("<file>.part" with its "<file>.part.source"
// note), and the archive reader's files beside their place. Only names the launcher makes are
// recognised, and only files nobody has written to for a while, so a download still running in
// another instance is left alone. A part with its note is resumed by the next download of the
// same file, so it stays until it is RESUMABLE_MAX_AGE_SECS old.
class StaleFiles
{
public:
    // A download writes every few seconds and gives up after a minute of silence.
    static constexpr qint64 MIN_AGE_SECS = 600;
    // A week: long enough for a player to come back to an interrupted download, short enough
    // that a part of a version or build nobody asks for again does not stay for good.
    static constexpr qint64 RESUMABLE_MAX_AGE_SECS = 7 * 24 * 3600;

    // The stale files under gameDir and beside executable.
    static QStringList find(const QString &gameDir, const QString &executable);
    // Removes them; returns how many went.
    static int sweep(const QString &gameDir, const QString &executable);
};
