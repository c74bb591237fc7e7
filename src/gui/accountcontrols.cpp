// The sidebar's account controls.
#include "gui/mainwindow.h"

#include "base/authclient.h"
#include "base/settings.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

// Whether someone is signed in is read from the stored token alone, so callers change Settings
// first and call this afterwards.
void MainWindow::updateAuthUi()
{
    const bool loggedIn = !Settings::get().authToken().isEmpty();

    m_usernameEdit->setVisible(!loggedIn);
    m_passwordEdit->setVisible(!loggedIn);
    m_loginButton->setVisible(!loggedIn);
    m_registerButton->setVisible(!loggedIn);

    m_accountLabel->setVisible(loggedIn);
    m_logoutButton->setVisible(loggedIn);
    m_profileButton->setVisible(loggedIn);
    m_playButton->setVisible(loggedIn);

    if (loggedIn) {
        m_accountLabel->setTextFormat(Qt::RichText);
        // The name goes into rich text, so it is escaped to show as plain characters.
        m_accountLabel->setText(
            tr("Playing as <b>%1</b>").arg(Settings::get().authUsername().toHtmlEscaped()));
        m_passwordEdit->clear();
    }

    // A runtime or version download keeps the window busy through a login or logout.
    setBusy(m_downloading, m_status->text());
}

void MainWindow::onLoginClicked()
{
    const QString name = m_usernameEdit->text().trimmed();
    const QString password = m_passwordEdit->text();
    if (name.isEmpty() || password.isEmpty()) {
        m_status->setText(tr("Enter username and password"));
        return;
    }
    // Set before the request, so an answer given during the call has the last word on the busy
    // state.
    setBusy(true, tr("Logging in..."));
    m_auth->login(name, password);
}

void MainWindow::onRegisterClicked()
{
    // As for a login, the name is trimmed and the password taken as typed.
    const QString name = m_usernameEdit->text().trimmed();
    const QString password = m_passwordEdit->text();
    if (name.isEmpty() || password.isEmpty()) {
        m_status->setText(tr("Enter username and password"));
        return;
    }
    setBusy(true, tr("Registering..."));
    m_auth->registerAccount(name, password);
}

void MainWindow::onLogoutClicked()
{
    const QString token = Settings::get().authToken();
    // Without a token there is no session to end on the server: whatever is still stored is
    // cleared here and no request is sent.
    if (token.isEmpty()) {
        Settings::get().clearAuth();
        updateAuthUi();
        return;
    }
    // The stored login stays in place until onLoggedOut clears it.
    m_auth->logout(token);
}

void MainWindow::onLoginSucceeded(
    const QString &username, const QString &uuid, const QString &token)
{
    // Storing an empty token would leave the user signed out under a
    // "Logged in" message.
    if (token.isEmpty()) {
        setBusy(false, tr("Login failed: %1").arg(tr("the server sent no session")));
        return;
    }
    // Stored first, because updateAuthUi decides by the token. Its setBusy call also ends the busy
    // state of the login, unless a download still runs.
    Settings::get().setAuth(token, username, uuid);
    updateAuthUi();
    m_status->setText(tr("Logged in as %1").arg(username));
}

void MainWindow::onLoginFailed(const QString &error)
{
    setBusy(false, tr("Login failed: %1").arg(error));
}

void MainWindow::onValidationResult(bool valid)
{
    // A confirmed token changes nothing; a refused one is dropped, which brings the login form
    // back.
    if (valid)
        return;
    Settings::get().clearAuth();
    updateAuthUi();
}

void MainWindow::onLoggedOut()
{
    Settings::get().clearAuth();
    updateAuthUi();
    m_status->setText(tr("Logged out"));
}
