/*
 * Sends the account operations over HTTP and turns the finished replies into signals. A request
 * starts in accountRequest(), session calls add the header value from bearer(), and BoundedReply
 * caps the body that is read. The handlers run later, from the reply's finished signal, and keep
 * an oversized answer and a redirect apart from Qt's own errors. For validation, launch tokens and
 * the two account changes, the token a request was sent with travels in its lambda and out with
 * the signal, so a listener can match the answer to its session.
 */
#include "base/account/authclient.h"

#include "base/net/boundedreply.h"
#include "base/settings/settings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {

const QByteArray AUTHORIZATION = QByteArrayLiteral("Authorization");
// PLAY waits for the answer: a server that does not answer must not hold it for long.
constexpr int LAUNCH_TOKEN_TIMEOUT = 15000;
// Nobody waits for the revocation, but it must not linger either.
constexpr int REVOKE_TIMEOUT = 10000;

// A missing or mistyped member then reads as an empty string, so callers need no parse check: a
// plain-text "Bad gateway" and {"error": 5} both give "" for error.
QJsonObject bodyObject(const QByteArray &body)
{
    // Anything but a JSON object reads as an object without members.
    return QJsonDocument::fromJson(body).object();
}

}

AuthClient::AuthClient(QObject *parent)
    : AuthClient(nullptr, parent)
{
}

AuthClient::AuthClient(QNetworkAccessManager *network, QObject *parent)
    : QObject(parent)
    , m_network(network ? network : new QNetworkAccessManager(this))
{
}

// The address is read from the settings at every call, so a changed server applies from the next
// request on and not to one already under way.
QString AuthClient::endpoint(const QString &path) const
{
    return Settings::get().serverUrl() + path;
}

// Callers test the result with isNull() before they build a request. A valid token gives a
// non-null value, and toLatin1() loses nothing because isToken() lets only ASCII through: "abc"
// becomes "Bearer abc".
QByteArray AuthClient::bearer(const QString &token)
{
    // A line break in a header value would end the header and start another, or a request.
    if (!SessionFields::isToken(token))
        return {};
    return QByteArrayLiteral("Bearer ") + token.toLatin1();
}

QNetworkRequest AuthClient::accountRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    // Qt would follow a redirect with the same headers to wherever it points.
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

// Qt reports no error for a 3xx it was told not to follow, so callers have to ask this before they
// take NoError for success. Without an HTTP answer the attribute is empty and reads as 0, which is
// no redirect.
bool AuthClient::isRedirect(const QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status >= 300 && status < 400;
}

QString AuthClient::redirectText()
{
    return tr("Request failed: the server answered with a redirect, which is not followed");
}

QString AuthClient::invalidSessionText()
{
    return tr("The server sent an invalid session.");
}

void AuthClient::limit(QNetworkRequest &request) const
{
    request.setTransferTimeout(m_requestTimeout);
}

// The size refusal is tested ahead of the reply's error, so it wins over whatever Qt reports for a
// request cut short. Callers handle redirects first, since those would reach errorString() with no
// error set.
QString AuthClient::failureText(const QNetworkReply *reply, const BoundedReply *bounded)
{
    if (bounded->refused())
        return tr("the server's answer is too large");
    // Qt reports its own time-out as a cancel.
    if (reply->error() == QNetworkReply::OperationCanceledError)
        return tr("the server did not answer in time");
    return reply->errorString();
}

void AuthClient::login(const QString &username, const QString &password)
{
    authRequest(QStringLiteral("/auth/login"), username, password);
}

void AuthClient::registerAccount(const QString &username, const QString &password)
{
    authRequest(QStringLiteral("/auth/register"), username, password);
}

// Login and registration differ only in the path: both end in onAuthFinished(), so a registration
// also answers with loginSucceeded or loginFailed and yields a session at once.
void AuthClient::authRequest(const QString &path, const QString &username, const QString &password)
{
    QNetworkRequest request = accountRequest(QUrl(endpoint(path), QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    limit(request);
    QJsonObject credentials;
    credentials.insert(QStringLiteral("username"), username);
    credentials.insert(QStringLiteral("password"), password);
    const QByteArray body = QJsonDocument(credentials).toJson(QJsonDocument::Compact);
    QNetworkReply *reply = m_network->post(request, body);
    BoundedReply *bounded = BoundedReply::watch(reply, BoundedReply::Kind::Auth);
    connect(reply, &QNetworkReply::finished, this, [this, reply, bounded] {
        onAuthFinished(reply, bounded);
    });
}

// The checks run from the outside in: size, redirect, Qt's error, then the fields. The first that
// fails decides, so the session fields are read only from an answer without an HTTP error.
void AuthClient::onAuthFinished(QNetworkReply *reply, BoundedReply *bounded)
{
    reply->deleteLater();
    const QJsonObject answer = bodyObject(bounded->body());
    if (bounded->refused()) {
        emit loginFailed(failureText(reply, bounded));
        return;
    }
    if (isRedirect(reply)) {
        emit loginFailed(tr("the server answered with a redirect, which is not followed"));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        // The server's own words come first: a 409 with {"error": "name taken"} shows "name
        // taken", while a 502 with an HTML page has no such member and falls back to
        // failureText().
        const QString serverText = answer.value(QStringLiteral("error")).toString();
        emit loginFailed(serverText.isEmpty() ? failureText(reply, bounded) : serverText);
        return;
    }
    const QString username = answer.value(QStringLiteral("username")).toString();
    const QString uuid = answer.value(QStringLiteral("uuid")).toString();
    const QString token = answer.value(QStringLiteral("token")).toString();
    // Taken as a login, an empty token would leave the player signed out under a "Logged in"
    // message; every listener sees the same refusal.
    if (token.isEmpty()) {
        emit loginFailed(tr("the server sent no session"));
        return;
    }
    // The three go into request headers and onto the game's command line: only the form the
    // server itself issues is taken.
    if (!SessionFields::isSession(username, uuid, token)) {
        emit loginFailed(tr("the server sent an invalid session"));
        return;
    }
    emit loginSucceeded(username, uuid, token);
}

void AuthClient::validate(const QString &token)
{
    const QByteArray authorization = bearer(token);
    // The answer is queued so that the signal comes after validate() has returned, as it does for
    // a network reply; a caller may still set its own state after the call.
    if (authorization.isNull()) {
        // No server could take it for a session.
        QMetaObject::invokeMethod(
            this,
            [this, token] {
                emit validationResult(false, token);
            },
            Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request =
        accountRequest(QUrl(endpoint(QStringLiteral("/auth/validate")), QUrl::TolerantMode));
    request.setRawHeader(AUTHORIZATION, authorization);
    limit(request);
    QNetworkReply *reply = m_network->get(request);
    // The verdict is the status; the body is only read, and bounded.
    BoundedReply *bounded = BoundedReply::watch(reply, BoundedReply::Kind::Auth);
    connect(reply, &QNetworkReply::finished, this, [this, reply, bounded, token] {
        onValidateFinished(reply, bounded, token);
    });
}

// Size and redirect have to be ruled out before the NoError test: a redirect carries no Qt error
// and would pass for a valid token.
void AuthClient::onValidateFinished(
    QNetworkReply *reply, BoundedReply *bounded, const QString &token)
{
    reply->deleteLater();
    if (bounded->refused()) {
        emit validationUnavailable(bounded->errorString(), token);
        return;
    }
    // A redirect says nothing about the token.
    if (isRedirect(reply)) {
        emit validationUnavailable(redirectText(), token);
        return;
    }
    if (reply->error() == QNetworkReply::NoError) {
        emit validationResult(true, token);
        return;
    }
    // Only the server's own refusal ends a session: an outage, a proxy's
    // gateway error or a broken connection says nothing about the token.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A 401 gives invalid and a 503 unavailable. A broken connection has no status, reads as 0 and
    // so counts as unavailable too.
    if (status >= 400 && status < 500)
        emit validationResult(false, token);
    else
        emit validationUnavailable(failureText(reply, bounded), token);
}

// The outcome is not looked at: loggedOut follows a refusal, an outage or a time-out just as it
// does a success. It tells that the attempt is over, not that the server ended the session.
void AuthClient::logout(const QString &token)
{
    const QByteArray authorization = bearer(token);
    if (authorization.isNull()) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                emit loggedOut();
            },
            Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request =
        accountRequest(QUrl(endpoint(QStringLiteral("/auth/logout")), QUrl::TolerantMode));
    request.setRawHeader(AUTHORIZATION, authorization);
    limit(request);
    QNetworkReply *reply = m_network->post(request, QByteArray());
    BoundedReply::watch(reply, BoundedReply::Kind::Auth);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        emit loggedOut();
    });
}

// The session token goes out with the answer, so the caller can drop one that belongs to a session
// it has left. A 401 emits two signals, the failure first and the invalid validation after it.
void AuthClient::requestLaunchToken(const QString &sessionToken)
{
    const QByteArray authorization = bearer(sessionToken);
    if (authorization.isNull()) {
        QMetaObject::invokeMethod(
            this,
            [this, sessionToken] {
                emit launchTokenFailed(tr("Invalid launch token"), sessionToken);
            },
            Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request =
        accountRequest(QUrl(endpoint(QStringLiteral("/auth/launch-token")), QUrl::TolerantMode));
    request.setRawHeader(AUTHORIZATION, authorization);
    // This request has a limit of its own, so setRequestTimeout() has no effect here.
    request.setTransferTimeout(LAUNCH_TOKEN_TIMEOUT);
    QNetworkReply *reply = m_network->post(request, QByteArray());
    // No more than a token's worth is ever held: a bigger answer ends the request.
    BoundedReply *bounded = BoundedReply::watch(reply, BoundedReply::Kind::LaunchToken);
    connect(reply, &QNetworkReply::finished, this, [this, reply, bounded, sessionToken] {
        reply->deleteLater();
        const QByteArray body = bounded->body();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Tested before the general error, because Qt reports a 404 as an error too. The refused()
        // tests let an oversized answer fall through to the failure below: a 404 with a huge body
        // is a failure and not "unsupported".
        if (status == 404 && !bounded->refused()) {
            emit launchTokenUnsupported(sessionToken);
            return;
        }
        if (isRedirect(reply) && !bounded->refused()) {
            emit launchTokenFailed(redirectText(), sessionToken);
            return;
        }
        if (status == 401 && !bounded->refused()) {
            emit launchTokenFailed(tr("the server no longer accepts the session"), sessionToken);
            // The server's refusal of the session, as a validation would have heard it.
            emit validationResult(false, sessionToken);
            return;
        }
        if (reply->error() != QNetworkReply::NoError || bounded->refused()) {
            emit launchTokenFailed(failureText(reply, bounded), sessionToken);
            return;
        }
        const QString token = bodyObject(body).value(QStringLiteral("token")).toString();
        // It goes onto the game's command line and, at the game's end, into a header.
        if (!SessionFields::isToken(token))
            emit launchTokenFailed(tr("Invalid launch token"), sessionToken);
        else
            emit launchTokenReady(token, sessionToken);
    });
}

// The server comes as an argument and not from endpoint(), because the settings may name another
// one by the time the game ends, and the token means something only to the server it came from.
void AuthClient::revokeLaunchToken(const QString &launchToken, const QString &server)
{
    const QByteArray authorization = bearer(launchToken);
    if (authorization.isNull())
        return;
    QNetworkRequest request = accountRequest(
        QUrl(server + QStringLiteral("/auth/launch-token/revoke"), QUrl::TolerantMode));
    request.setRawHeader(AUTHORIZATION, authorization);
    request.setTransferTimeout(REVOKE_TIMEOUT);
    QNetworkReply *reply = m_network->post(request, QByteArray());
    BoundedReply *bounded = BoundedReply::watch(reply, BoundedReply::Kind::LaunchToken);
    connect(reply, &QNetworkReply::finished, this, [reply, bounded] {
        reply->deleteLater();
        // The token lapses on its own; the log says why it was not taken back now, never which.
        if (isRedirect(reply) && !bounded->refused())
            qWarning("The launch token was not revoked: %s", qPrintable(redirectText()));
        else if (reply->error() != QNetworkReply::NoError || bounded->refused())
            qWarning("The launch token was not revoked: %s", qPrintable(bounded->errorString()));
    });
}

void AuthClient::changePassword(
    const QString &token, const QString &password, const QString &newPassword)
{
    sessionRequest("POST",
        QStringLiteral("/auth/password"),
        token,
        { { QStringLiteral("password"), password },
            { QStringLiteral("newPassword"), newPassword } },
        &AuthClient::passwordChanged);
}

void AuthClient::deleteAccount(const QString &token, const QString &password)
{
    sessionRequest("DELETE",
        QStringLiteral("/auth/account"),
        token,
        { { QStringLiteral("password"), password } },
        &AuthClient::accountDeleted);
}

// `done` points at the signal to emit, which lets the password change and the deletion share one
// path. The early refusal and the finished reply both go through it, with the text first and the
// token second.
void AuthClient::sessionRequest(const QByteArray &method,
    const QString &path,
    const QString &token,
    const QJsonObject &body,
    void (AuthClient::*done)(QString, QString))
{
    const QByteArray authorization = bearer(token);
    if (authorization.isNull()) {
        QMetaObject::invokeMethod(
            this,
            [this, token, done] {
                emit(this->*done)(tr("You are not signed in."), token);
            },
            Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request = accountRequest(QUrl(endpoint(path), QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader(AUTHORIZATION, authorization);
    // A custom request, because the account deletion has to carry the password in a body and Qt's
    // deleteResource() takes none.
    QNetworkReply *reply = m_network->sendCustomRequest(
        request, method, QJsonDocument(body).toJson(QJsonDocument::Compact));
    BoundedReply *bounded = BoundedReply::watch(reply, BoundedReply::Kind::Auth);
    connect(reply, &QNetworkReply::finished, this, [this, reply, bounded, token, done] {
        reply->deleteLater();
        const QJsonObject answer = bodyObject(bounded->body());
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Stays empty when no branch below matches, which is how listeners recognise success. The
        // wrong_password code is tested before the status, so a 401 that carries it reports the
        // password and does not claim that the session has ended.
        QString error;
        if (bounded->refused())
            error = bounded->errorString();
        else if (isRedirect(reply))
            error = redirectText();
        else if (answer.value(QStringLiteral("code")).toString() == QLatin1String("wrong_password"))
            error = tr("The current password is wrong.");
        else if (status == 401)
            error = tr("Your session has ended; sign in again.");
        else if (reply->error() != QNetworkReply::NoError) {
            const QString serverText = answer.value(QStringLiteral("error")).toString();
            error = serverText.isEmpty() ? reply->errorString() : serverText;
        }
        emit(this->*done)(error, token);
    });
}
