#include "gui/window/updateflow.h"

#include "base/game/gamelauncher.h"
#include "base/update/updatemanager.h"
#include "gui/window/playbar.h"

#include <QCoreApplication>
#include <QTimer>

namespace {

// Long enough for "Restarting..." to be read before the window goes.
constexpr int QUIT_DELAY_MS = 1200;

}

UpdateFlow::UpdateFlow(UpdateManager *updater, PlayBar *bar, GameLauncher *games, QObject *parent)
    : QObject(parent)
    , m_bar(bar)
    , m_games(games)
{
    connect(updater, &UpdateManager::updateAvailable, this, [this](const QString &newVersion) {
        // The download runs in the background; PLAY stays usable meanwhile.
        m_bar->setStatus(tr("Updating launcher to %1...").arg(newVersion));
    });
    connect(updater, &UpdateManager::updateProgress, this, [this](qint64 received, qint64 total) {
        if (total <= 0)
            return;
        m_bar->showProgress();
        m_bar->setProgress(received, total);
    });
    connect(updater, &UpdateManager::updateReady, this, &UpdateFlow::onUpdateReady);
    auto restartWhenNoneRuns = [this] {
        if (m_restartPending && m_games->runningGames() == 0)
            restart();
    };
    connect(m_games, &GameLauncher::gameExited, this, restartWhenNoneRuns);
    // A game counted at its launch that never ran holds the restart no longer.
    connect(m_games, &GameLauncher::gameFailedToStart, this, restartWhenNoneRuns);
    connect(updater, &UpdateManager::updateDeferred, this, [this](const QString &newVersion) {
        m_bar->setStatus(
            tr("Launcher %1 is available - update it with your package manager").arg(newVersion));
    });
    // Without this a failed download would leave "Updating launcher to..." up for good.
    connect(updater, &UpdateManager::updateFailed, this, [this](const QString &error) {
        // The progress bar may belong to a game download that is still running.
        if (!m_bar->isBusy())
            m_bar->hideProgress();
        m_bar->setStatus(tr("Launcher update failed: %1").arg(error));
    });
}

void UpdateFlow::setQuitAction(std::function<void()> quit)
{
    m_quitAction = std::move(quit);
}

void UpdateFlow::onUpdateReady(const QString &newVersion)
{
    // The restart script waits for the launcher to end, however long that takes.
    if (m_games->runningGames() > 0) {
        m_restartPending = true;
        // The download is over; a bar left full would read as work still going on. One busy
        // with a game's download is that download's.
        if (!m_bar->isBusy())
            m_bar->hideProgress();
        m_bar->setStatus(
            tr("Launcher %1 is ready - it restarts when the game closes").arg(newVersion));
        return;
    }
    restart();
}

void UpdateFlow::restart()
{
    m_restartPending = false;
    // Held to the end: an account or version event in the delay must not make it look usable.
    m_bar->setFinal(tr("Restarting..."));
    QTimer::singleShot(QUIT_DELAY_MS, this, [this] {
        if (m_quitAction)
            m_quitAction();
        else
            QCoreApplication::quit();
    });
}
