#pragma once

#include <QString>
#include <QStringList>

// The launcher's own temporary files and folders that a killed or crashed run left behind,
// each known by its exact name and kind, never by a pattern a player's file could match too:
// - in the runtime folder: the archive on its way in ("jre-download.zip"), the folder it is
//   unpacked into, and the previous runtime while a new one takes its place;
// - beside each version's jar: its download, "tarnwick-<id>.jar.part", with its
//   "tarnwick-<id>.jar.part.source" note;
// - beside the executable: an update on its way in ("<executable>.part" and
//   "<executable>.zip.part", each with its ".source" note), the staged build
//   ("<executable>.new") and the folder a bundle is staged in.
// Only entries nobody has written to for a while are taken, so the work of a launcher still
// running elsewhere is left alone; a link is never taken, nor looked through. A part with its
// note is resumed by the next download of the same file, so it stays until it is
// RESUMABLE_MAX_AGE_SECS old.
class StaleFiles
{
public:
    // A download writes every few seconds and gives up after a minute of silence.
    static constexpr qint64 MIN_AGE_SECS = 600;
    // A week: long enough for a player to come back to an interrupted download, short enough
    // that a part of a version or build nobody asks for again does not stay for good.
    static constexpr qint64 RESUMABLE_MAX_AGE_SECS = 7 * 24 * 3600;

    // The stale files and folders under gameDir and beside executable.
    static QStringList find(const QString &gameDir, const QString &executable);
    // Removes them, a folder with all it holds; returns how many went.
    static int sweep(const QString &gameDir, const QString &executable);
};
