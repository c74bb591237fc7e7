#pragma once

#include <QObject>
#include <QString>

class AuthClient;
class SessionStore;

// The signed-in account as one unit: token, user name and account id, kept in the store
// (keyring and settings file) and changed only here. The auth client's answers update it;
// views follow its signals and never write it themselves.
class AccountSession : public QObject
{
    Q_OBJECT

public:
    // `store` defaults to the launcher's own (SessionStore::get()).
    explicit AccountSession(
        AuthClient *auth, QObject *parent = nullptr, SessionStore *store = nullptr);

    AuthClient *auth() const { return m_auth; }

    // Empty while nobody is signed in or while the keyring is still being read.
    QString token() const;
    QString username() const;
    QString uuid() const;
    bool isSignedIn() const { return !token().isEmpty(); }
    // False only while the keyring read of start-up is running.
    bool isLoaded() const;

    // Has the server check the stored session, now or once the keyring answered.
    void validateStored();
    // Ends the session at the server; without a token (the keyring lost it) the name and id
    // left behind are only removed.
    void logout();
    // The server accepted `username` for the session of `token`. A session that ended or
    // changed meanwhile stays as it is.
    void applyRename(const QString &token, const QString &username);

signals:
    // Anything stored changed: signed in, renamed, signed out or loaded from the keyring.
    void changed();
    // A login, registration or rename was taken.
    void loggedIn(QString username, QString uuid);
    // The server confirmed a logout.
    void loggedOut();
    // The server refused the stored session of `username`, which is gone now.
    void rejected(QString username);
    // The session of start-up became known; it may be empty.
    void loaded();

private:
    void take(const QString &token, const QString &username, const QString &uuid);

    AuthClient *m_auth = nullptr;
    SessionStore *m_store = nullptr;
};
