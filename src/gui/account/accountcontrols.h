#pragma once

#include <QWidget>

class AccountSession;
class QBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;

// The sidebar's account part: username, password, Login and Register while signed out; who is
// playing and Logout while signed in. A view of the session: it sends the requests and shows
// what the session became.
class AccountControls : public QWidget
{
    Q_OBJECT

public:
    AccountControls(AccountSession *session, QWidget *parent = nullptr);

    // Shows the stored session and has the server check it, now or once the keyring answered.
    void start();
    // Held, no login, registration or logout can be asked for.
    void setHeld(bool held);
    // The width that keeps Login and Register side by side.
    int sideBySideWidth() const;

signals:
    // A login or registration was sent; the text says which.
    void requestStarted(const QString &text);
    // The account request is over. A null text leaves the status line as it is.
    void requestEnded(const QString &text);
    void statusMessage(const QString &text);
    void sessionChanged(bool signedIn);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void submit(bool registering);
    // The status text of a failed login or registration, whichever was sent last.
    QString failureText(const QString &error) const;
    void updateEnabled();

    AccountSession *m_session = nullptr;
    QLineEdit *m_username = nullptr;
    QLineEdit *m_password = nullptr;
    QPushButton *m_login = nullptr;
    QPushButton *m_register = nullptr;
    QBoxLayout *m_buttonRow = nullptr;
    bool m_registering = false;
    // A login or registration waits for its answer: the next waits for it.
    bool m_requestRunning = false;
    bool m_held = false;
    QLabel *m_account = nullptr;
    QPushButton *m_logout = nullptr;
};
