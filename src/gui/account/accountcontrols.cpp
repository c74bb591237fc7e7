/*
 * Builds the account form, sends what is typed to the session's AuthClient and switches between
 * the form and the player's name when the session changes. Nothing here follows the session until
 * start connects its signals, draws the first state and asks for validation. submit raises
 * m_requestRunning, and the client's loginFailed or loginSucceeded lowers it. Visibility depends
 * on the session alone, in refresh; whether the form is enabled depends on m_held and
 * m_requestRunning, in updateEnabled.
 */
#include "gui/account/accountcontrols.h"

#include "base/account/accountsession.h"
#include "base/account/authclient.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

AccountControls::AccountControls(AccountSession *session, QWidget *parent)
    : QWidget(parent)
    , m_session(session)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    m_username = new QLineEdit(this);
    m_username->setPlaceholderText(tr("Username"));
    // A placeholder is gone once typed over; a screen reader needs a name that stays.
    m_username->setAccessibleName(tr("Username"));
    layout->addWidget(m_username);
    m_password = new QLineEdit(this);
    m_password->setPlaceholderText(tr("Password"));
    m_password->setAccessibleName(tr("Password"));
    m_password->setEchoMode(QLineEdit::Password);
    // Enter in the password field logs in; registering takes a click on its own button.
    connect(m_password, &QLineEdit::returnPressed, this, [this] {
        submit(false);
    });
    layout->addWidget(m_password);

    auto *buttons = new QBoxLayout(QBoxLayout::LeftToRight);
    m_buttonRow = buttons;
    buttons->setSpacing(4);
    m_login = new QPushButton(tr("Login"), this);
    connect(m_login, &QPushButton::clicked, this, [this] {
        submit(false);
    });
    m_register = new QPushButton(tr("Register"), this);
    connect(m_register, &QPushButton::clicked, this, [this] {
        submit(true);
    });
    // Two buttons share the sidebar's 156 pixels: the theme's 16-pixel side padding would clip
    // "Register", so these two keep less of it.
    for (QPushButton *button : { m_login, m_register })
        button->setStyleSheet(QStringLiteral("QPushButton { padding:7px 4px; }"));
    buttons->addWidget(m_login);
    buttons->addWidget(m_register);
    layout->addLayout(buttons, 0);

    m_account = new QLabel(this);
    m_account->setWordWrap(true);
    // The label and Logout start hidden, so the widget shows the signed-out form until refresh
    // runs.
    m_account->hide();
    layout->addWidget(m_account);

    m_logout = new QPushButton(tr("Logout"), this);
    m_logout->hide();
    connect(m_logout, &QPushButton::clicked, m_session, &AccountSession::logout);
    layout->addWidget(m_logout);
}

void AccountControls::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Longer words of a translation don't fit side by side: then the two buttons stack.
    m_buttonRow->setDirection(
        sideBySideWidth() <= width() ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

// Built from size hints, not from the current geometry, so the result is the same whether the
// buttons are stacked or not. With hints of 70 and 80 the sum is 70 + 4 + 80 = 154, which fits 156
// pixels; with 90 and 80 it is 174, and resizeEvent stacks them.
int AccountControls::sideBySideWidth() const
{
    return m_login->sizeHint().width() + m_buttonRow->spacing() + m_register->sizeHint().width();
}

// Call it once: a second call would connect the signals again and repeat each message. The
// connections come before refresh and validateStored, so a signal raised during either is already
// handled.
void AccountControls::start()
{
    connect(m_session, &AccountSession::changed, this, &AccountControls::refresh);
    connect(m_session, &AccountSession::loggedIn, this, [this](const QString &username) {
        emit statusMessage(tr("Logged in as %1").arg(username));
    });
    connect(m_session, &AccountSession::loggedOut, this, [this] {
        emit statusMessage(tr("Logged out"));
    });
    // Ended elsewhere (a new password, a deletion, expiry): the form is ready for the same
    // account.
    connect(m_session, &AccountSession::rejected, this, [this](const QString &username) {
        m_username->setText(username);
        m_password->clear();
        emit statusMessage(
            tr("Signed out: the server no longer knows the session of %1. Sign in again.")
                .arg(username));
    });
    // A failure counts only while a request of this form is open. The flag is lowered before
    // updateEnabled, which reads it.
    connect(m_session->auth(), &AuthClient::loginFailed, this, [this](const QString &error) {
        if (!m_requestRunning)
            return;
        m_requestRunning = false;
        updateEnabled();
        emit requestEnded(failureText(error));
    });
    // This only unlocks the form; the signed-in view comes from refresh, when the session reports
    // its change.
    connect(m_session->auth(), &AuthClient::loginSucceeded, this, [this] {
        m_requestRunning = false;
        updateEnabled();
    });
    refresh();
    m_session->validateStored();
}

void AccountControls::setHeld(bool held)
{
    m_held = held;
    updateEnabled();
}

void AccountControls::updateEnabled()
{
    // One answer is awaited at a time, so each failure is told for the request it answers.
    const bool free = !m_held && !m_requestRunning;
    for (QWidget *control :
        std::initializer_list<QWidget *> { m_username, m_password, m_login, m_register })
        control->setEnabled(free);
    m_logout->setEnabled(!m_held);
}

void AccountControls::refresh()
{
    const bool signedIn = m_session->isSignedIn();

    m_username->setVisible(!signedIn);
    m_password->setVisible(!signedIn);
    m_login->setVisible(!signedIn);
    m_register->setVisible(!signedIn);
    m_account->setVisible(signedIn);
    m_logout->setVisible(signedIn);

    if (signedIn) {
        m_account->setTextFormat(Qt::RichText);
        // The label renders rich text, so the name is escaped and an angle bracket in it shows as
        // typed.
        m_account->setText(tr("Playing as <b>%1</b>").arg(m_session->username().toHtmlEscaped()));
        m_password->clear();
    }
    emit sessionChanged(signedIn);
    emit requestEnded(QString());
}

// The name is trimmed, so one made of spaces counts as empty; the password is sent exactly as
// typed.
void AccountControls::submit(bool registering)
{
    const QString name = m_username->text().trimmed();
    const QString password = m_password->text();
    if (name.isEmpty() || password.isEmpty()) {
        emit statusMessage(tr("Enter username and password"));
        return;
    }
    if (m_requestRunning || m_held)
        return;
    // Both flags are set before the request goes out, so a failure reported during the call itself
    // still passes the loginFailed check and gets the right wording.
    m_registering = registering;
    m_requestRunning = true;
    updateEnabled();
    if (registering) {
        emit requestStarted(tr("Registering..."));
        m_session->auth()->registerAccount(name, password);
    } else {
        emit requestStarted(tr("Logging in..."));
        m_session->auth()->login(name, password);
    }
}

QString AccountControls::failureText(const QString &error) const
{
    // The server answers both requests alike; the player should read which one failed.
    return m_registering ? tr("Registration failed: %1").arg(error)
                         : tr("Login failed: %1").arg(error);
}
