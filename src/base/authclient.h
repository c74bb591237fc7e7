#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

// Client of the project's auth server: login, registration, validation of a
// stored session and logout, as JSON over HTTP against Settings::serverUrl().
// Every operation returns at once and answers with exactly one signal.
class AuthClient : public QObject
{
    Q_OBJECT

public:
    explicit AuthClient(QObject *parent = nullptr);

    void login(const QString &username, const QString &password);
    void registerAccount(const QString &username, const QString &password);
    void validate(const QString &token);
    void logout(const QString &token);
    // Asks for a token good for one game run, so the session's own never reaches a command line.
    void requestLaunchToken(const QString &sessionToken);

    // The server address with `path` appended as it stands.
    QString endpoint(const QString &path) const;

    // Value of the raw "Authorization" header for a session token.
    static QByteArray bearer(const QString &token);

signals:
    // token is never empty: a success answer without one arrives as loginFailed.
    void loginSucceeded(QString username, QString uuid, QString token);
    void loginFailed(QString error);
    // valid is false only when the server answered with a client error status. token is the
    // one the check was sent with: an answer for an older session says nothing about a newer.
    void validationResult(bool valid, QString token);
    // The validation got no verdict (no connection, TLS or server failure);
    // the stored session is kept.
    void validationUnavailable(QString error, QString token);
    void loggedOut();
    void launchTokenReady(QString token);
    // The server has no launch tokens (404): the game gets the session token, as before.
    void launchTokenUnsupported();
    void launchTokenFailed(QString error);

private:
    void authRequest(const QString &path, const QString &username, const QString &password);
    void onAuthFinished(QNetworkReply *reply);
    void onValidateFinished(QNetworkReply *reply, const QString &token);

    QNetworkAccessManager *m_network = nullptr;
};
