/*
 * Takes skin and model files from logged-in players and hands them out again by account id. The
 * four public handlers only choose the kind; one shared path does the uploading and another the
 * fetching. An upload passes session check, rule check and, for skins, re-encoding before it
 * reaches the store. A fetch asks for no session and passes the digests the client already holds
 * to the store, which decides whether the contents need sending again.
 */
#include "appearanceroutes.h"

#include "accountstore.h"
#include "replies.h"
#include "rules.h"

#include <QRegularExpression>

#include <httplib.h>

namespace {

// The digests an If-None-Match header names, "*" for any; anything else is ignored.
QStringList knownDigests(const httplib::Request &req)
{
    static const QRegularExpression digest(QStringLiteral("^[0-9a-f]{64}$"));
    QStringList known;
    // A missing header reads as an empty string, which yields one empty tag and so an empty list.
    const QString header = QString::fromStdString(req.get_header_value("If-None-Match"));
    for (QString tag : header.split(QLatin1Char(','))) {
        tag = tag.trimmed();
        // The weak mark is dropped, so W/"…" and "…" count as the same tag. What remains must be
        // 66 characters: two quotes around 64 lowercase hex digits.
        if (tag.startsWith(QLatin1String("W/")))
            tag = tag.mid(2);
        if (tag == QLatin1String("*"))
            known << tag;
        else if (tag.size() == 66 && tag.startsWith(QLatin1Char('"'))
            && tag.endsWith(QLatin1Char('"')) && digest.match(tag.mid(1, 64)).hasMatch())
            known << tag.mid(1, 64);
    }
    return known;
}

}

AppearanceRoutes::AppearanceRoutes(AccountStore &accounts)
    : m_accounts(accounts)
{
}

// This string names the upload both when saving and when fetching, so changing it would miss what
// is already stored.
QString AppearanceRoutes::kindName(Kind kind)
{
    return kind == Kind::Skin ? QStringLiteral("skin") : QStringLiteral("model");
}

const char *AppearanceRoutes::contentType(Kind kind)
{
    return kind == Kind::Skin ? "image/png" : "application/json";
}

void AppearanceRoutes::uploadSkin(const httplib::Request &req, httplib::Response &res)
{
    upload(req, res, Kind::Skin);
}

void AppearanceRoutes::uploadModel(const httplib::Request &req, httplib::Response &res)
{
    upload(req, res, Kind::Model);
}

void AppearanceRoutes::skin(const httplib::Request &req, httplib::Response &res) const
{
    fetch(req, res, Kind::Skin);
}

void AppearanceRoutes::model(const httplib::Request &req, httplib::Response &res) const
{
    fetch(req, res, Kind::Model);
}

void AppearanceRoutes::upload(const httplib::Request &req, httplib::Response &res, Kind kind)
{
    bool failed = false;
    // The flag separates a store that could not answer, where a retry makes sense, from a token
    // that belongs to no session.
    const auto account = m_accounts.sessionAccount(Replies::bearerToken(req), &failed);
    if (failed) {
        res.set_header("Retry-After", "2");
        return Replies::sendError(
            res, 503, QStringLiteral("The server is busy, please try again shortly"));
    }
    if (!account)
        return Replies::sendError(res, 401, Replies::sessionError());
    const QByteArray upload = QByteArray::fromStdString(req.body);
    const bool skin = kind == Kind::Skin;
    // The check has to come before the re-encoding below, so only a skin that passed the rules is
    // re-encoded.
    const QStringList reasons = skin ? Rules::checkSkin(upload) : Rules::checkModel(upload);
    if (!reasons.isEmpty()) {
        return Replies::sendError(res,
            400,
            skin ? QStringLiteral("Skin rejected") : QStringLiteral("Model rejected"),
            reasons);
    }
    // Of a skin only its pixels are kept: whatever else the file carried goes no further.
    const QByteArray data = skin ? Rules::reencodeSkin(upload) : upload;
    // An empty result from the re-encoding is treated like a failed save: nothing is stored and
    // the client gets a 500.
    if (data.isEmpty()
        || !m_accounts.saveUpload(
            account->uuid, kindName(kind), data, QLatin1String(contentType(kind))))
        return Replies::sendError(res, 500, QStringLiteral("Could not store the file"));
    Replies::sendJson(res, 200, {});
}

void AppearanceRoutes::fetch(const httplib::Request &req, httplib::Response &res, Kind kind) const
{
    // The first capture group of the route's pattern must be the account id.
    const QString uuid = QString::fromStdString(req.matches[1]);
    // Only server-made ids ever name a stored upload.
    const std::optional<AccountStore::Upload> upload = Rules::isUuid(uuid)
        ? m_accounts.upload(uuid, kindName(kind), knownDigests(req))
        : std::nullopt;
    // A malformed id and an account without an upload get the same 404.
    if (!upload)
        return Replies::sendError(res, 404, QStringLiteral("Nothing uploaded"));
    // Kept by caches, and asked again each time: an upload shows at once.
    res.set_header("Cache-Control", "no-cache");
    // What players upload is served as its type says, never as what a browser guesses.
    res.set_header("X-Content-Type-Options", "nosniff");
    // Set before the 304 below, so that answer carries the tag and the caching rule too.
    if (!upload->sha256.isEmpty())
        res.set_header("ETag", "\"" + upload->sha256.toStdString() + '"');
    if (upload->unchanged) {
        res.status = 304;
        return;
    }
    // The store gives the contents either as a file to send from or as bytes in memory; the file
    // is preferred when named.
    if (!upload->file.isEmpty())
        return Replies::sendFile(res, upload->file, contentType(kind));
    Replies::sendBytes(res, upload->data, contentType(kind));
}
