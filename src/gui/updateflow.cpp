// The main window's handlers of the launcher update.
#include "gui/mainwindow.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

namespace {

// Long enough for "Restarting..." to be read before the window goes.
constexpr int QUIT_DELAY_MS = 1200;

}

void MainWindow::setQuitAction(std::function<void()> quit)
{
    m_quitAction = std::move(quit);
}

void MainWindow::onUpdateAvailable(const QString &newVersion)
{
    // The download runs in the background; PLAY stays usable meanwhile.
    m_status->setText(tr("Updating launcher to %1...").arg(newVersion));
}

void MainWindow::onUpdateProgress(qint64 received, qint64 total)
{
    if (total <= 0)
        return;
    m_progress->show();
    m_progress->setValue(int(received * 100 / total));
}

void MainWindow::onUpdateReady(const QString &)
{
    setBusy(true, tr("Restarting..."));
    QTimer::singleShot(QUIT_DELAY_MS, this, [this] {
        if (m_quitAction)
            m_quitAction();
        else
            QCoreApplication::quit();
    });
}

void MainWindow::onUpdateDeferred(const QString &newVersion)
{
    m_status->setText(
        tr("Launcher %1 is available - update it with your package manager").arg(newVersion));
}

void MainWindow::onUpdateFailed(const QString &error)
{
    // The progress bar may belong to a game download that is still running.
    if (!m_busy)
        m_progress->hide();
    m_status->setText(tr("Launcher update failed: %1").arg(error));
}
