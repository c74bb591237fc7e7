#pragma once

#include <QString>
#include <QStringList>

// The launcher's own temporary files that a killed or crashed run left behind: a runtime
// archive on its way in, jar and update downloads, and the archive reader's files beside their
// place. Only names the launcher makes are recognised, and only files nobody has written to for
// a while, so a download still running in another instance is left alone.
class StaleFiles
{
public:
    // A download writes every few seconds and gives up after a minute of silence.
    static constexpr qint64 MIN_AGE_SECS = 600;

    // The stale files under gameDir and beside executable.
    static QStringList find(const QString &gameDir, const QString &executable);
    // Removes them; returns how many went.
    static int sweep(const QString &gameDir, const QString &executable);
};
