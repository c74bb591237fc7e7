/*
 * Fetches and uploads the signed-in account's skin and model and renames the account, over HTTP to
 * the configured server. Each request takes its id or token from the session, goes through the
 * network manager and is watched by a BoundedReply; the finished handler then turns the reply into
 * one signal. Refusals by the bound or for a redirect are looked at before the network error.
 * Fetches also carry a generation number, so forget() can silence those still running. A
 * successful rename is written back to the session.
 */
#include "base/account/appearanceclient.h"

#include "base/account/accountsession.h"
#include "base/account/authclient.h"
#include "base/account/sessionfields.h"
#include "base/net/boundedreply.h"
#include "base/settings/settings.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>
#include <QUrl>

namespace {

// 256 * 1024 is 262144 bytes; a file of exactly that size is still sent, as upload refuses only
// larger ones.
constexpr qint64 MAX_SKIN_UPLOAD = 256 * 1024;
constexpr qint64 MAX_MODEL_UPLOAD = 512 * 1024;

// The path is appended to the server URL as plain text, so it has to begin with a slash.
QUrl endpointUrl(const QString &path)
{
    return QUrl(Settings::get().serverUrl() + path, QUrl::TolerantMode);
}

// The server's "error" text of a failure answer, or Qt's text for the reply.
QString errorText(QNetworkReply *reply, const QByteArray &body, bool withReasons)
{
    // A body that is not a JSON object parses to an empty one, which leads to Qt's text at the
    // end.
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    QString text = object.value(QLatin1String("error")).toString();
    const QJsonArray reasons = object.value(QLatin1String("reasons")).toArray();
    if (withReasons && !reasons.isEmpty()) {
        QStringList parts;
        for (const QJsonValue &reason : reasons)
            parts.append(reason.toString());
        // Error "Rejected" with the reasons "too wide" and "bad format" becomes "Rejected: too
        // wide; bad format".
        text += QStringLiteral(": ") + parts.join(QStringLiteral("; "));
    }
    return text.isEmpty() ? reply->errorString() : text;
}

// The refusal of an account request's answer; empty when the answer can be read.
QString refusal(QNetworkReply *reply, BoundedReply *bounded)
{
    if (bounded->refused())
        return bounded->errorString();
    if (AuthClient::isRedirect(reply))
        return AuthClient::redirectText();
    return QString();
}

// Reads at most `bound` + 1 bytes: a file that grows meanwhile or a device that never ends
// is found too large, not read to its end.
bool readBounded(const QString &path, qint64 bound, QByteArray *data)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The data must come in empty, since its size counts against the bound. With a bound of 10 and
    // blocks of 4 bytes, the reads ask for 11, 7 and 3 bytes, and the loop ends at 11.
    while (data->size() <= bound) {
        const QByteArray block = file.read(bound + 1 - data->size());
        if (block.isEmpty())
            break;
        *data += block;
    }
    // A read that breaks off midway would otherwise upload a truncated file.
    return file.error() == QFileDevice::NoError;
}

}

AppearanceClient::AppearanceClient(AccountSession *session, QObject *parent)
    : AppearanceClient(session, nullptr, parent)
{
}

AppearanceClient::AppearanceClient(
    AccountSession *session, QNetworkAccessManager *network, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_network(network ? network : new QNetworkAccessManager(this))
{
}

qint64 AppearanceClient::maxUpload(Kind kind)
{
    return kind == Kind::Skin ? MAX_SKIN_UPLOAD : MAX_MODEL_UPLOAD;
}

void AppearanceClient::forget()
{
    // Nothing is aborted: running fetches still finish, but their handlers see an older number and
    // emit nothing. Renames and uploads do not check it.
    ++m_generation;
}

void AppearanceClient::fetch(Kind kind)
{
    const QString uuid = m_session->uuid();
    // Without an account id no request is made and no signal follows.
    if (uuid.isEmpty())
        return;
    const bool skin = kind == Kind::Skin;
    const BoundedReply::Kind bound = skin ? BoundedReply::Kind::Skin : BoundedReply::Kind::Model;
    // The id comes from the server; encoded, it can only ever name one path segment.
    const QString id = QString::fromLatin1(QUrl::toPercentEncoding(uuid));
    const QUrl url = endpointUrl(skin ? QStringLiteral("/skins/") + id + QStringLiteral(".png")
                                      : QStringLiteral("/models/") + id + QStringLiteral(".json"));
    // Checked before anything is sent. This signal is emitted from inside the call, so slots must
    // be connected before fetch is called.
    if (!BoundedReply::isAllowedUrl(url)) {
        emit fetched(
            kind, uuid, Outcome::NotSent, QByteArray(), BoundedReply::refusedUrlText(bound));
        return;
    }

    QNetworkReply *reply = m_network->get(AuthClient::accountRequest(url));
    BoundedReply *bounded = BoundedReply::watch(reply, bound);
    // The handler keeps the number of this moment: a fetch started at 3 is dropped if forget() has
    // made it 4 by the time the answer comes.
    const quint64 generation = m_generation;
    connect(reply, &QNetworkReply::finished, this, [this, reply, bounded, kind, uuid, generation] {
        // Scheduled ahead of the early return so that a dropped reply is freed too; deletion is
        // deferred, so the handler can still read it.
        reply->deleteLater();
        if (generation != m_generation)
            return;
        const QString refused = refusal(reply, bounded);
        // A 404 is reported as Missing, apart from a failure. Failed carries a text only for a
        // refusal; other network errors leave it empty.
        if (!refused.isEmpty())
            emit fetched(kind, uuid, Outcome::Failed, QByteArray(), refused);
        else if (reply->error() == QNetworkReply::ContentNotFoundError)
            emit fetched(kind, uuid, Outcome::Missing, QByteArray(), QString());
        else if (reply->error() == QNetworkReply::NoError)
            emit fetched(kind, uuid, Outcome::Found, bounded->body(), QString());
        else
            emit fetched(kind, uuid, Outcome::Failed, QByteArray(), QString());
    });
}

void AppearanceClient::rename(const QString &name)
{
    // Kept for the handler, because applyRename compares it with the session's token when the
    // answer arrives.
    const QString token = m_session->token();
    QNetworkRequest request =
        AuthClient::accountRequest(endpointUrl(QStringLiteral("/auth/rename")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader(QByteArrayLiteral("Authorization"), AuthClient::bearer(token));
    const QJsonObject body { { QStringLiteral("username"), name } };
    QNetworkReply *reply = m_network->post(request, QJsonDocument(body).toJson());
    BoundedReply *bounded = BoundedReply::watch(reply, BoundedReply::Kind::Account);
    connect(reply, &QNetworkReply::finished, this, [this, reply, bounded, name, token] {
        reply->deleteLater();
        const QString refused = refusal(reply, bounded);
        if (!refused.isEmpty()) {
            emit renamed(refused);
            return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            emit renamed(errorText(reply, bounded->body(), false));
            return;
        }
        // The name is stored with the session and goes onto the game's command line: only one
        // the server could have accepted.
        if (!SessionFields::isUsername(name)) {
            emit renamed(AuthClient::invalidSessionText());
            return;
        }
        // An empty text means success. It is emitted before the session is updated, so a directly
        // connected slot still reads the old name there.
        emit renamed(QString());
        // Signed out or switched accounts meanwhile: the session it was sent with stays gone.
        m_session->applyRename(token, name);
    });
}

void AppearanceClient::upload(Kind kind, const QString &path)
{
    // The server keeps no larger file; the size is asked first, and the read is bounded too.
    const qint64 bound = maxUpload(kind);
    // A missing file has size 0 here and passes; opening it then fails and it is reported as
    // Unreadable.
    if (QFileInfo(path).size() > bound) {
        emit uploaded(kind, Upload::TooLarge, QString());
        return;
    }
    QByteArray data;
    if (!readBounded(path, bound, &data)) {
        emit uploaded(kind, Upload::Unreadable, QString());
        return;
    }
    // Catches a file that grew after the size check or whose size was not known: for a skin,
    // 262145 bytes read are enough to refuse it.
    if (data.size() > bound) {
        emit uploaded(kind, Upload::TooLarge, QString());
        return;
    }

    const bool skin = kind == Kind::Skin;
    QNetworkRequest request = AuthClient::accountRequest(
        endpointUrl(skin ? QStringLiteral("/skins/upload") : QStringLiteral("/models/upload")));
    request.setHeader(QNetworkRequest::ContentTypeHeader,
        skin ? QByteArrayLiteral("image/png") : QByteArrayLiteral("application/json"));
    request.setRawHeader(
        QByteArrayLiteral("Authorization"), AuthClient::bearer(m_session->token()));
    QNetworkReply *reply = m_network->post(request, data);
    BoundedReply *bounded = BoundedReply::watch(reply, BoundedReply::Kind::Account);
    connect(reply, &QNetworkReply::finished, this, [this, reply, bounded, kind] {
        reply->deleteLater();
        QString error = refusal(reply, bounded);
        // A refusal keeps its own text. Otherwise the server's reasons are included, unlike for a
        // rename, so the user can learn what was wrong with the file.
        if (error.isEmpty() && reply->error() != QNetworkReply::NoError)
            error = errorText(reply, bounded->body(), true);
        // The text decides the result: empty means Done, which is why errorText falls back to Qt's
        // text when the server sends none.
        emit uploaded(kind, error.isEmpty() ? Upload::Done : Upload::Failed, error);
    });
}
