#include "authroutes.h"

#include "replies.h"
#include "rules.h"

#include <httplib.h>

namespace {

bool credentials(const httplib::Request &req, QString *username, QString *password)
{
    bool ok = false;
    const QJsonObject body = Replies::bodyObject(req, &ok);
    *username = body.value(QLatin1String("username")).toString();
    *password = body.value(QLatin1String("password")).toString();
    return ok && body.value(QLatin1String("username")).isString()
        && body.value(QLatin1String("password")).isString();
}

}

AuthRoutes::AuthRoutes(AccountStore &accounts)
    : m_accounts(accounts)
{
}

void AuthRoutes::sendSession(httplib::Response &res, const AccountStore::Account &account)
{
    const QString token = m_accounts.newSession(account.uuid);
    if (token.isEmpty())
        return Replies::sendError(res, 500, QStringLiteral("Could not start a session"));
    Replies::sendJson(res,
        200,
        { { QStringLiteral("username"), account.username },
            { QStringLiteral("uuid"), account.uuid },
            { QStringLiteral("token"), token } });
}

void AuthRoutes::registerAccount(const httplib::Request &req, httplib::Response &res)
{
    QString username;
    QString password;
    if (!credentials(req, &username, &password))
        return Replies::sendError(res, 400, QStringLiteral("Send a username and a password"));
    const QStringList reasons = Rules::checkUsername(username) + Rules::checkPassword(password);
    if (!reasons.isEmpty())
        return Replies::sendError(res, 400, reasons.join(QStringLiteral("; ")), reasons);
    AccountStore::Account account;
    switch (m_accounts.createAccount(username, password, &account)) {
    case AccountStore::Result::Ok:
        return sendSession(res, account);
    case AccountStore::Result::Taken:
        return Replies::sendError(res, 409, QStringLiteral("That username is already taken"));
    default:
        return Replies::sendError(res, 500, QStringLiteral("Could not create the account"));
    }
}

void AuthRoutes::login(const httplib::Request &req, httplib::Response &res)
{
    QString username;
    QString password;
    if (!credentials(req, &username, &password))
        return Replies::sendError(res, 400, QStringLiteral("Send a username and a password"));
    AccountStore::Account account;
    if (m_accounts.checkLogin(username, password, &account) != AccountStore::Result::Ok)
        return Replies::sendError(res, 401, QStringLiteral("Wrong username or password"));
    sendSession(res, account);
}

void AuthRoutes::validate(const httplib::Request &req, httplib::Response &res)
{
    const auto account = m_accounts.sessionAccount(Replies::bearerToken(req));
    if (!account)
        return Replies::sendError(res, 401, Replies::sessionError());
    Replies::sendJson(res,
        200,
        { { QStringLiteral("username"), account->username },
            { QStringLiteral("uuid"), account->uuid } });
}

void AuthRoutes::logout(const httplib::Request &req, httplib::Response &res)
{
    m_accounts.endSession(Replies::bearerToken(req));
    Replies::sendJson(res, 200, {});
}

void AuthRoutes::rename(const httplib::Request &req, httplib::Response &res)
{
    const auto account = m_accounts.sessionAccount(Replies::bearerToken(req));
    if (!account)
        return Replies::sendError(res, 401, Replies::sessionError());
    bool ok = false;
    const QJsonObject body = Replies::bodyObject(req, &ok);
    const QString name = body.value(QLatin1String("username")).toString();
    if (!ok || !body.value(QLatin1String("username")).isString())
        return Replies::sendError(res, 400, QStringLiteral("Send the new username"));
    const QStringList reasons = Rules::checkUsername(name);
    if (!reasons.isEmpty())
        return Replies::sendError(res, 400, reasons.join(QStringLiteral("; ")), reasons);
    switch (m_accounts.rename(account->uuid, name)) {
    case AccountStore::Result::Ok:
        return Replies::sendJson(res,
            200,
            { { QStringLiteral("username"), name }, { QStringLiteral("uuid"), account->uuid } });
    case AccountStore::Result::Taken:
        return Replies::sendError(res, 409, QStringLiteral("That username is already taken"));
    default:
        return Replies::sendError(res, 500, QStringLiteral("Could not rename the account"));
    }
}
