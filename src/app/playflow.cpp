// The version selector and the play flow.
#include "app/mainwindow.h"

void MainWindow::populateProfiles() { }

QString MainWindow::selectedVersionId() const
{
    return {};
}

QList<QString> MainWindow::profileJvmArgs() const
{
    return {};
}

QList<QString> MainWindow::authLaunchArgs() const
{
    return {};
}

void MainWindow::onPlayClicked() { }

void MainWindow::onSelectionChanged(int) { }

void MainWindow::onManifestReady(bool) { }

void MainWindow::onManifestFailed(const QString &) { }

void MainWindow::onDownloadProgress(qint64, qint64) { }

void MainWindow::onInstallFinished(const QString &) { }

void MainWindow::onInstallFailed(const QString &) { }

void MainWindow::onGameExited(int) { }

void MainWindow::onRuntimeInstalled() { }
