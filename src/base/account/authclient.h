#pragma once

#include "base/account/sessionfields.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class BoundedReply;
class QJsonObject;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QUrl;

// Client of the project's auth server: login, registration, validation of a
// stored session and logout, as JSON over HTTP against Settings::serverUrl().
// Every operation returns at once and answers with exactly one signal.
//
// No account request follows a redirect: the credentials and the bearer only ever go to the
// address they were meant for. A session is taken only in the server's own form
// (SessionFields), and a token of any other form is never sent.
class AuthClient : public QObject
{
    Q_OBJECT

public:
    // With a network access of its own.
    explicit AuthClient(QObject *parent = nullptr);
    // Through `network`, which must outlive it.
    explicit AuthClient(QNetworkAccessManager *network, QObject *parent = nullptr);

    // How long a login, registration, validation or logout may wait for its answer.
    static constexpr int DEFAULT_REQUEST_TIMEOUT = 30000;
    void setRequestTimeout(int milliseconds) { m_requestTimeout = milliseconds; }

    // The longest session token taken, in UTF-8 bytes: real ones are a few dozen characters,
    // and the token travels as one argument of the game's command line.
    static constexpr qsizetype MAX_TOKEN_BYTES = SessionFields::MAX_TOKEN_BYTES;

    void login(const QString &username, const QString &password);
    void registerAccount(const QString &username, const QString &password);
    void validate(const QString &token);
    void logout(const QString &token);
    // The session's own password: answers with passwordChanged(). The server ends every other
    // session of the account; this one stays.
    void changePassword(const QString &token, const QString &password, const QString &newPassword);
    // Deletes the session's account with its skin and model: answers with accountDeleted().
    void deleteAccount(const QString &token, const QString &password);
    // Asks for a token good for one game run, so the session's own never reaches a command line.
    void requestLaunchToken(const QString &sessionToken);
    // Tells the server at `server` (its address as the settings hold it) that the game that got
    // this launch token has ended. Fire and forget: no signal, a failure is only logged.
    void revokeLaunchToken(const QString &launchToken, const QString &server);

    // The server address with `path` appended as it stands.
    QString endpoint(const QString &path) const;

    // Value of the raw "Authorization" header for a session token; null, so that no header is
    // set at all, for text that is not a token.
    static QByteArray bearer(const QString &token);
    // A request to an account endpoint: it follows no redirect.
    static QNetworkRequest accountRequest(const QUrl &url);
    // A finished account request that was answered with a redirect, which counts as a failure.
    static bool isRedirect(const QNetworkReply *reply);
    // What a page shows for that.
    static QString redirectText();
    // The refusal of an answer whose session is not of the server's own form, as a sentence
    // of its own.
    static QString invalidSessionText();

signals:
    // token is never empty: a success answer without one arrives as loginFailed.
    void loginSucceeded(QString username, QString uuid, QString token);
    // error is the reason alone; the caller says which request it was.
    void loginFailed(QString error);
    // valid is false only when the server answered with a client error status. token is the
    // one the check was sent with: an answer for an older session says nothing about a newer.
    void validationResult(bool valid, QString token);
    // The validation got no verdict (no connection, TLS or server failure, a redirect);
    // the stored session is kept.
    void validationUnavailable(QString error, QString token);
    void loggedOut();
    // sessionToken is the session the launch token was asked for.
    void launchTokenReady(QString token, QString sessionToken);
    // The server has no launch tokens (404): the game gets the session token, as before.
    void launchTokenUnsupported(QString sessionToken);
    // A refusal of the session itself (401) arrives as an invalid validation, too.
    void launchTokenFailed(QString error, QString sessionToken);
    // error is empty when the server took it; token is the session it was sent with.
    void passwordChanged(QString error, QString token);
    void accountDeleted(QString error, QString token);

private:
    // Sends `body` with the session's bearer and answers through `done` with the refusal's
    // text, empty for a success.
    void sessionRequest(const QByteArray &method,
        const QString &path,
        const QString &token,
        const QJsonObject &body,
        void (AuthClient::*done)(QString, QString));
    void authRequest(const QString &path, const QString &username, const QString &password);
    void onAuthFinished(QNetworkReply *reply, BoundedReply *bounded);
    void onValidateFinished(QNetworkReply *reply, BoundedReply *bounded, const QString &token);

    // A request the server never answers ends after this, with a text saying so.
    void limit(QNetworkRequest &request) const;
    static QString failureText(const QNetworkReply *reply, const BoundedReply *bounded);

    QNetworkAccessManager *m_network = nullptr;
    int m_requestTimeout = DEFAULT_REQUEST_TIMEOUT;
};
