// The sidebar's account controls.
#include "app/mainwindow.h"

// The account handlers from here on have empty bodies: a signal delivered to one of them changes
// nothing in the window.
void MainWindow::updateAuthUi() { }

void MainWindow::onLoginClicked() { }

void MainWindow::onRegisterClicked() { }

void MainWindow::onLogoutClicked() { }

void MainWindow::onLoginSucceeded(const QString&, const QString&, const QString&) { }

void MainWindow::onLoginFailed(const QString&) { }

void MainWindow::onValidationResult(bool) { }

void MainWindow::onLoggedOut() { }
