#include "appearanceroutes.h"

#include "accountstore.h"
#include "replies.h"
#include "rules.h"

#include <QDir>
#include <QFile>

#include <httplib.h>

AppearanceRoutes::AppearanceRoutes(AccountStore &accounts, const QString &dataFolder)
    : m_accounts(accounts)
    , m_dataFolder(dataFolder)
{
}

QString AppearanceRoutes::kindName(Kind kind)
{
    return kind == Kind::Skin ? QStringLiteral("skin") : QStringLiteral("model");
}

QString AppearanceRoutes::storedFile(Kind kind, const QString &uuid) const
{
    const QString name = kind == Kind::Skin ? QStringLiteral("skins/%1.png").arg(uuid)
                                            : QStringLiteral("models/%1.json").arg(uuid);
    return QDir(m_dataFolder).filePath(name);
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
    const QStringList reasons = skin ? Rules::checkSkin(upload) : Rules::checkModel(upload);
    if (!reasons.isEmpty()) {
        return Replies::sendError(res,
            400,
            skin ? QStringLiteral("Skin rejected") : QStringLiteral("Model rejected"),
            reasons);
    }
    // Of a skin only its pixels are kept: whatever else the file carried goes no further.
    const QByteArray data = skin ? Rules::reencodeSkin(upload) : upload;
    if (data.isEmpty() || !Replies::writeAtomically(storedFile(kind, account->uuid), data)
        || !m_accounts.recordUpload(account->uuid, kindName(kind), data.size()))
        return Replies::sendError(res, 500, QStringLiteral("Could not store the file"));
    Replies::sendJson(res, 200, {});
}

void AppearanceRoutes::fetch(const httplib::Request &req, httplib::Response &res, Kind kind) const
{
    const QString uuid = QString::fromStdString(req.matches[1]);
    // Only server-made ids ever name a stored file.
    const QString path = storedFile(kind, uuid);
    if (!Rules::isUuid(uuid) || !m_accounts.hasUpload(uuid, kindName(kind)) || !QFile::exists(path))
        return Replies::sendError(res, 404, QStringLiteral("Nothing uploaded"));
    // What players upload is served as its type says, never as what a browser guesses.
    res.set_header("X-Content-Type-Options", "nosniff");
    Replies::sendFile(res, path, kind == Kind::Skin ? "image/png" : "application/json");
}
