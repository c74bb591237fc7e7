#pragma once

#include <QObject>

#include <functional>

class PlayBar;
class UpdateManager;
class GameLauncher;

// Shows the launcher's own update on the play bar and ends the application once an update is
// staged and no game runs: a game is the launcher's child and would go with it.
class UpdateFlow : public QObject
{
    Q_OBJECT

public:
    UpdateFlow(
        UpdateManager *updater, PlayBar *bar, GameLauncher *games, QObject *parent = nullptr);

    // What ends the application once an update is staged; QCoreApplication::quit() unless set.
    void setQuitAction(std::function<void()> quit);

private:
    void onUpdateReady(const QString &newVersion);
    void restart();

    PlayBar *m_bar = nullptr;
    GameLauncher *m_games = nullptr;
    // An update is staged and waits for the last game to close.
    bool m_restartPending = false;
    std::function<void()> m_quitAction;
};
