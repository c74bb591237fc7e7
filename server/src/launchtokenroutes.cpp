#include "launchtokenroutes.h"

#include "replies.h"

#include <httplib.h>

LaunchTokenRoutes::LaunchTokenRoutes(AccountStore &accounts, AuthRoutes &auth, LaunchTokens &tokens)
    : m_accounts(accounts)
    , m_auth(auth)
    , m_tokens(tokens)
{
}

void LaunchTokenRoutes::issue(const httplib::Request &req, httplib::Response &res)
{
    // Only a session asks for one: a launch token cannot beget another.
    const QString session = Replies::bearerToken(req);
    if (!m_accounts.sessionAccount(session))
        return Replies::sendError(res, 401, Replies::sessionError());
    res.set_header("Cache-Control", "no-store");
    Replies::sendJson(res,
        200,
        { { QStringLiteral("token"), m_tokens.issue(session) },
            { QStringLiteral("expiresIn"), qint64(m_tokens.lifetime().count()) } });
}

void LaunchTokenRoutes::validate(const httplib::Request &req, httplib::Response &res)
{
    const QString token = Replies::bearerToken(req);
    const std::optional<QString> session = m_tokens.session(token);
    m_auth.validateSession(session ? *session : token, res);
}

void LaunchTokenRoutes::logout(const httplib::Request &req, httplib::Response &res)
{
    m_tokens.revokeSession(Replies::bearerToken(req));
    m_auth.logout(req, res);
}
