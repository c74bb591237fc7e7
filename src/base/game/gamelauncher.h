#pragma once

#include "base/game/gameprocess.h"

#include <QList>
#include <QObject>
#include <QString>

// Starts installed versions' jars: sorts the arguments, picks the Java program, masks the
// session's secrets, keeps the log and follows the processes to their exit.
class GameLauncher : public QObject
{
    Q_OBJECT

public:
    explicit GameLauncher(QObject *parent = nullptr);

    // Starts the installed version's jar without waiting for the process: gameStarted or
    // gameFailedToStart follows, after launch() has returned. False with *error set when there
    // is nothing to start. Of `options` (the profile's), those that begin with a single "-" go
    // before "-jar" and the others after the jar path; `gameArgs` (the account's) follow them
    // as they are, whatever they begin with, so no value from a server ever becomes an option
    // of the JVM.
    bool launch(const QString &versionId,
        QString *error,
        const QList<QString> &options,
        const QList<QString> &gameArgs = {});
    // True from a successful launch() until that game's gameExited or gameFailedToStart.
    bool isGameRunning() const { return m_runningGames > 0; }
    // Games started here that have not exited yet, counted from launch(); gameExited and
    // gameFailedToStart follow the count going down.
    int runningGames() const { return m_runningGames; }
    // How long a game asked to end may take to save before it is killed.
    static constexpr int END_GRACE_MS = 15000;
    // Asks every running game to end, killing those still there after graceMs; each exit is
    // reported through gameExited as usual.
    void endGames(int graceMs = END_GRACE_MS);

signals:
    // Every line of every run: the launcher's own, the game's output and its errors. Output
    // comes in batches of one or more lines of one stream joined by '\n' (no line feed at the
    // end); the launcher's own lines come one at a time.
    void gameLog(QString lines, GameProcess::Stream stream);
    // The Java process of a launch() runs.
    void gameStarted();
    void gameExited(int exitCode);
    // The Java process of a launch() could not be started, error says so ready to show; no exit
    // follows.
    void gameFailedToStart(QString error);

private:
    int m_runningGames = 0;
};
