/*
 * Sends account requests to the server and turns each reply into a signal. Login and registration
 * share one JSON POST and one reply handler, while validation, logout and the launch token carry a
 * session token in the Authorization header and send no body. No session is stored here: tokens
 * come in as arguments and leave through signals, so requests may overlap and each reply is
 * handled by the lambda connected to it.
 */
#include "base/authclient.h"

#include "base/settings.h"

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
// A token answer is a few dozen bytes.
constexpr qint64 LAUNCH_TOKEN_MAX_SIZE = 4096;

// Callers need no parse check of their own: a member missing from the result converts to an empty
// string, which they test for.
QJsonObject bodyObject(const QByteArray &body)
{
    // Anything but a JSON object reads as an object without members.
    return QJsonDocument::fromJson(body).object();
}

}

// The network manager is a child of this object, so it is deleted with the client.
AuthClient::AuthClient(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
}

// Plain concatenation: no slash is added or removed, so every path passed in starts with its own.
QString AuthClient::endpoint(const QString &path) const
{
    return Settings::get().serverUrl() + path;
}

QByteArray AuthClient::bearer(const QString &token)
{
    return QByteArrayLiteral("Bearer ") + token.toUtf8();
}

void AuthClient::login(const QString &username, const QString &password)
{
    authRequest(QStringLiteral("/auth/login"), username, password);
}

void AuthClient::registerAccount(const QString &username, const QString &password)
{
    authRequest(QStringLiteral("/auth/register"), username, password);
}

void AuthClient::authRequest(const QString &path, const QString &username, const QString &password)
{
    QNetworkRequest request(QUrl(endpoint(path), QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QJsonObject credentials;
    credentials.insert(QStringLiteral("username"), username);
    credentials.insert(QStringLiteral("password"), password);
    const QByteArray body = QJsonDocument(credentials).toJson(QJsonDocument::Compact);
    QNetworkReply *reply = m_network->post(request, body);
    // With `this` as the context object, the lambda is dropped if the client is destroyed before
    // the reply finishes.
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        onAuthFinished(reply);
    });
}

void AuthClient::onAuthFinished(QNetworkReply *reply)
{
    // Deferred because the reply is still read below and is the sender of the signal being
    // handled.
    reply->deleteLater();
    // Read before the error check, since a refusal carries its reason in the body: {"error":"name
    // taken"} is reported as "name taken", while a failed connection has no body and falls back to
    // Qt's error text.
    const QJsonObject answer = bodyObject(reply->readAll());
    if (reply->error() != QNetworkReply::NoError) {
        const QString serverText = answer.value(QStringLiteral("error")).toString();
        emit loginFailed(serverText.isEmpty() ? reply->errorString() : serverText);
        return;
    }
    const QString token = answer.value(QStringLiteral("token")).toString();
    // Taken as a login, an empty token would leave the player signed out under a "Logged in"
    // message; every listener sees the same refusal.
    if (token.isEmpty()) {
        emit loginFailed(tr("the server sent no session"));
        return;
    }
    emit loginSucceeded(answer.value(QStringLiteral("username")).toString(),
        answer.value(QStringLiteral("uuid")).toString(),
        token);
}

void AuthClient::validate(const QString &token)
{
    QNetworkRequest request(QUrl(endpoint(QStringLiteral("/auth/validate")), QUrl::TolerantMode));
    request.setRawHeader(AUTHORIZATION, bearer(token));
    QNetworkReply *reply = m_network->get(request);
    // The token is captured by value, so the answer is reported for the token that was sent even
    // if the session has changed meanwhile.
    connect(reply, &QNetworkReply::finished, this, [this, reply, token] {
        onValidateFinished(reply, token);
    });
}

void AuthClient::onValidateFinished(QNetworkReply *reply, const QString &token)
{
    reply->deleteLater();
    if (reply->error() == QNetworkReply::NoError) {
        emit validationResult(true, token);
        return;
    }
    // Only the server's own refusal ends a session: an outage, a proxy's
    // gateway error or a broken connection says nothing about the token.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // 401 reports the token as invalid and 502 reports no verdict. Without any HTTP answer the
    // attribute is unset and reads as 0, which also lands in the second branch.
    if (status >= 400 && status < 500)
        emit validationResult(false, token);
    else
        emit validationUnavailable(reply->errorString(), token);
}

void AuthClient::logout(const QString &token)
{
    QNetworkRequest request(QUrl(endpoint(QStringLiteral("/auth/logout")), QUrl::TolerantMode));
    request.setRawHeader(AUTHORIZATION, bearer(token));
    QNetworkReply *reply = m_network->post(request, QByteArray());
    // The reply's error is not looked at: loggedOut is emitted even when the server could not be
    // reached.
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        emit loggedOut();
    });
}

void AuthClient::requestLaunchToken(const QString &sessionToken)
{
    QNetworkRequest request(
        QUrl(endpoint(QStringLiteral("/auth/launch-token")), QUrl::TolerantMode));
    request.setRawHeader(AUTHORIZATION, bearer(sessionToken));
    // On expiry the request is aborted and finishes with an error, so the caller still gets
    // launchTokenFailed.
    request.setTransferTimeout(LAUNCH_TOKEN_TIMEOUT);
    QNetworkReply *reply = m_network->post(request, QByteArray());
    // No more than a token's worth is ever held: a bigger answer ends the request.
    reply->setReadBufferSize(LAUNCH_TOKEN_MAX_SIZE + 1);
    // The read buffer is one byte larger than the limit so that this test can succeed: 4097
    // waiting bytes mean too much, while a buffer of 4096 would never exceed it. The abort ends in
    // the finished handler below.
    connect(reply, &QNetworkReply::readyRead, this, [reply] {
        if (reply->bytesAvailable() > LAUNCH_TOKEN_MAX_SIZE)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Tested before error(), because Qt reports a 404 as an error too and it would otherwise
        // come out as a plain failure.
        if (status == 404) {
            emit launchTokenUnsupported();
            return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            emit launchTokenFailed(reply->errorString());
            return;
        }
        const QString token = bodyObject(reply->read(LAUNCH_TOKEN_MAX_SIZE))
                                  .value(QStringLiteral("token"))
                                  .toString();
        if (token.isEmpty())
            emit launchTokenFailed(tr("Invalid launch token"));
        else
            emit launchTokenReady(token);
    });
}
