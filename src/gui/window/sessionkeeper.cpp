/*
 * Watches the window's close and state events and weighs them against the launcher's game signals
 * to decide whether the window hides, returns or ends the application. A close with a game running
 * is refused and turned into putAway(); with none running it goes through and queues quit(). When
 * the last game ends, onGameEnded() closes the window, which takes the same path through the
 * filter, or shows it again. m_quitAfterGames and m_hiddenForPlay carry that choice until then,
 * and m_ending keeps a returning window from cancelling a quit the player has confirmed.
 */
#include "gui/window/sessionkeeper.h"

#include "base/game/gamelauncher.h"
#include "base/settings/settings.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QWidget>

SessionKeeper::SessionKeeper(QWidget *window, GameLauncher *games, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_games(games)
{
    m_window->installEventFilter(this);
    connect(m_games, &GameLauncher::gameStarted, this, &SessionKeeper::onGameStarted);
    connect(m_games, &GameLauncher::gameExited, this, [this](int exitCode) {
        onGameEnded(exitCode != 0);
    });
    // A launch that fails has no exit code, so it is passed on as a failure, like an exit code of
    // 1.
    connect(m_games, &GameLauncher::gameFailedToStart, this, [this] {
        onGameEnded(true);
    });
}

SessionKeeper::~SessionKeeper()
{
    // setContextMenu() does not take ownership and the menu has no parent, so it is deleted here;
    // the icon is a child of this object.
    delete m_trayMenu;
}

void SessionKeeper::setQuitAction(std::function<void()> quit)
{
    m_quit = std::move(quit);
}

void SessionKeeper::setTrayAvailable(bool available)
{
    m_trayAvailable = available ? 1 : 0;
}

QSystemTrayIcon *SessionKeeper::trayIcon() const
{
    return m_tray && m_tray->isVisible() ? m_tray : nullptr;
}

bool SessionKeeper::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window)
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::Close) {
        if (m_games->runningGames() > 0) {
            // The game outlives the window; the launcher goes once the last game has.
            event->ignore();
            m_quitAfterGames = true;
            putAway();
            // Returning true keeps the close from the window's own handlers, so nothing there
            // treats it as closed.
            return true;
        }
        // Not straight away: the window's own handlers see the close first.
        QMetaObject::invokeMethod(this, &SessionKeeper::quit, Qt::QueuedConnection);
    } else if (event->type() == QEvent::WindowStateChange) {
        // The player took the window back from the taskbar: it stays.
        if (m_window->isVisible() && !m_window->isMinimized()) {
            // A window taken back cancels the waiting quit, unless m_ending says the player has
            // already confirmed it.
            m_quitAfterGames = m_ending;
            m_hiddenForPlay = false;
        }
    }
    return QObject::eventFilter(watched, event);
}

void SessionKeeper::putAway()
{
    const bool tray =
        m_trayAvailable < 0 ? QSystemTrayIcon::isSystemTrayAvailable() : m_trayAvailable == 1;
    if (!tray) {
        m_window->showMinimized();
        return;
    }
    if (!m_tray) {
        m_trayMenu = new QMenu;
        connect(m_trayMenu->addAction(tr("Show launcher")),
            &QAction::triggered,
            this,
            &SessionKeeper::showLauncher);
        connect(m_trayMenu->addAction(tr("Quit")),
            &QAction::triggered,
            this,
            &SessionKeeper::requestQuit);
        m_tray = new QSystemTrayIcon(m_window->windowIcon(), this);
        m_tray->setToolTip(m_window->windowTitle());
        m_tray->setContextMenu(m_trayMenu);
        connect(m_tray,
            &QSystemTrayIcon::activated,
            this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // A request for the context menu comes with another reason and must not bring the
                // window back.
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    showLauncher();
            });
    }
    // The icon comes first, so that there is a way back before the window disappears.
    m_tray->show();
    m_window->hide();
}

void SessionKeeper::showLauncher()
{
    m_quitAfterGames = m_ending;
    m_hiddenForPlay = false;
    if (m_tray)
        m_tray->hide();
    // Only the minimised bit is cleared: a window that was maximised comes back maximised.
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void SessionKeeper::onGameStarted()
{
    // A second game started while the window is away changes neither the window nor the flags.
    if (!m_window->isVisible() || m_window->isMinimized())
        return;
    switch (Settings::get().afterPlay()) {
    case Settings::AfterPlay::KeepOpen:
        break;
    case Settings::AfterPlay::Minimise:
        // Sets no flag, so a game that ends normally leaves the window minimised.
        m_window->showMinimized();
        break;
    case Settings::AfterPlay::Hide:
        m_hiddenForPlay = true;
        putAway();
        break;
    }
}

void SessionKeeper::onGameEnded(bool failed)
{
    // A game that failed comes back into view, so that its crash help is seen; unless the
    // player ended it.
    if (failed && !m_ending) {
        // Comes before the count is checked: one failure brings the window back and drops a
        // waiting quit even while other games run.
        showLauncher();
        return;
    }
    // With two games, the first normal exit stops here and the second goes on. This relies on the
    // ended game having left the count already.
    if (m_games->runningGames() > 0)
        return;
    if (m_quitAfterGames)
        m_window->close();
    else if (m_hiddenForPlay)
        showLauncher();
}

void SessionKeeper::requestQuit()
{
    // Closed like any window, so that whoever keeps its placement sees it go.
    if (m_games->runningGames() == 0) {
        m_window->close();
        return;
    }
    if (m_question) {
        m_question->raise();
        m_question->activateWindow();
        return;
    }
    m_question = new QMessageBox(QMessageBox::Question,
        m_window->windowTitle(),
        tr("Tarnwick is still running. Quit the launcher and end the game?"),
        QMessageBox::NoButton,
        m_window);
    m_question->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *end = m_question->addButton(tr("Quit"), QMessageBox::DestructiveRole);
    QPushButton *keep = m_question->addButton(tr("Keep playing"), QMessageBox::RejectRole);
    // Enter and Escape both keep the game, so ending it takes a deliberate choice.
    m_question->setDefaultButton(keep);
    m_question->setEscapeButton(keep);
    connect(m_question, &QMessageBox::buttonClicked, this, [this, end](QAbstractButton *button) {
        if (button != end)
            return;
        // Set before endGames(), because a game ended this way may report a non-zero code, which
        // would otherwise bring the window back.
        m_ending = true;
        m_quitAfterGames = true;
        // The game may have ended by itself while the question was open; no exit signal would then
        // follow to close the window.
        if (m_games->runningGames() == 0)
            m_window->close();
        else
            m_games->endGames();
    });
    m_question->open();
}

void SessionKeeper::quit()
{
    if (m_quit)
        m_quit();
    else
        QCoreApplication::quit();
}
