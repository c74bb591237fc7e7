#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include <functional>

class GameLauncher;
class QMenu;
class QSystemTrayIcon;
class QWidget;

// Keeps the launcher alive for its games: closing the window while a game runs puts the window
// away (hidden behind a tray icon where the desktop has a tray, minimised where it has none) and
// the launcher quits once the last game has exited. Quitting on purpose asks first, then ends
// the games cleanly. It also applies the "After PLAY" setting when a game starts.
class SessionKeeper : public QObject
{
    Q_OBJECT

public:
    SessionKeeper(QWidget *window, GameLauncher *games, QObject *parent = nullptr);
    ~SessionKeeper() override;

    // What ends the application; QCoreApplication::quit() unless set.
    void setQuitAction(std::function<void()> quit);
    // Whether the desktop has a system tray; asked of the desktop unless set.
    void setTrayAvailable(bool available);
    // The tray icon while the window is put away behind it; null otherwise.
    QSystemTrayIcon *trayIcon() const;
    // The open question before ending a running game, if any.
    QMessageBox *quitQuestion() const { return m_question; }
    // True while the launcher is to quit once no game runs.
    bool quitsAfterGames() const { return m_quitAfterGames; }

    // Closes the window and quits, or with a game running asks whether to end it first.
    void requestQuit();
    // Brings the window back to the screen.
    void showLauncher();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Hidden behind the tray icon, or minimised without a tray.
    void putAway();
    void onGameStarted();
    void onGameEnded(bool failed);
    void quit();

    QWidget *m_window = nullptr;
    GameLauncher *m_games = nullptr;
    std::function<void()> m_quit;
    int m_trayAvailable = -1; // -1: ask the desktop
    QSystemTrayIcon *m_tray = nullptr;
    QMenu *m_trayMenu = nullptr;
    QPointer<QMessageBox> m_question;
    bool m_quitAfterGames = false;
    // The player chose to end the games: their exits bring nothing back.
    bool m_ending = false;
    // Put away by "After PLAY" "hide": back when the games are over.
    bool m_hiddenForPlay = false;
};
