#pragma once

#include "base/game/gameprocess.h"

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QStringList>

// The likely cause of a failed game run, read from the run's last lines: the causes players
// meet most, each with the output line that shows it, and texts that say what to do.
struct CrashDiagnosis
{
    Q_DECLARE_TR_FUNCTIONS(CrashDiagnosis)

public:
    enum class Cause {
        // The run ended well.
        None,
        UnknownOption,
        HeapTooLarge,
        OutOfMemory,
        NewerJava,
        JavaNotFound,
        // Failed for a reason not told apart.
        Unknown,
    };

    struct Line
    {
        QString text;
        GameProcess::Stream stream = GameProcess::Stream::Output;
    };

    // How many of the game's last lines a diagnosis of an unknown cause carries.
    static constexpr int LAST_LINES = 8;

    Cause cause = Cause::None;
    int exitCode = 0;
    // The output line that shows the cause; empty for None and Unknown.
    QString line;
    // For UnknownOption: the option as it was given on the command line.
    QString option;
    // The game's last lines, oldest first.
    QStringList lastLines;

    // `lines` are a run's lines, oldest first, including the launcher's own (the command line
    // names the options as given). `startFailed` says the Java process never started.
    static CrashDiagnosis diagnose(const QList<Line> &lines, int exitCode, bool startFailed);

    // Ready-to-show texts; `profile` is the name of the profile played, or empty.
    QString title() const;
    QString explanation(const QString &profile) const;
    // All of it in plain text, for a support request.
    QString details(const QString &profile) const;
};
