// The main window's handlers of the launcher update.
#include "app/mainwindow.h"

void MainWindow::onUpdateAvailable(const QString&) { }

void MainWindow::onUpdateProgress(qint64, qint64) { }

void MainWindow::onUpdateReady(const QString&) { }
