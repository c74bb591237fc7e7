/*
 * Answers the requests that issue, revoke and check launch tokens, taking the token from the
 * request's bearer header in all three. issue() first resolves the session to an account and then
 * asks LaunchTokens for a token; validate() tries the launch token first and falls back to the
 * session check. In both, a store that did not answer gives 503 rather than 401, so a passing
 * outage does not read as a refused login.
 */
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
    bool failed = false;
    const std::optional<AccountStore::Account> account =
        m_accounts.sessionAccount(session, &failed);
    // Looked at before the account: an empty account alone cannot tell a store that did not answer
    // from a session that does not hold.
    if (failed) {
        res.set_header("Retry-After", "2");
        return Replies::sendError(
            res, 503, QStringLiteral("The server is busy, please try again shortly"));
    }
    if (!account)
        return Replies::sendError(res, 401, Replies::sessionError());
    const LaunchTokens::Issued issued = m_tokens.issue(session, account->uuid);
    if (issued.outcome == LaunchTokens::Outcome::Full) {
        res.set_header("Retry-After", "30");
        return Replies::sendError(
            res, 503, QStringLiteral("Too many games are starting, please try again shortly"));
    }
    if (issued.outcome != LaunchTokens::Outcome::Issued)
        return Replies::sendError(res, 500, QStringLiteral("Could not issue a launch token"));
    // The reply carries a usable token, so no cache may keep it.
    res.set_header("Cache-Control", "no-store");
    Replies::sendJson(res,
        200,
        { { QStringLiteral("token"), issued.token },
            { QStringLiteral("expiresIn"), qint64(m_tokens.lifetime().count()) } });
}

void LaunchTokenRoutes::revoke(const httplib::Request &req, httplib::Response &res)
{
    m_tokens.revoke(Replies::bearerToken(req));
    res.status = 204;
}

void LaunchTokenRoutes::validate(const httplib::Request &req, httplib::Response &res)
{
    const QString token = Replies::bearerToken(req);
    bool failed = false;
    if (const std::optional<AccountStore::Account> account = m_tokens.account(token, &failed))
        return Replies::sendJson(res,
            200,
            { { QStringLiteral("username"), account->username },
                { QStringLiteral("uuid"), account->uuid } });
    // A store that did not answer is no verdict on the token.
    if (failed) {
        res.set_header("Retry-After", "2");
        return Replies::sendError(
            res, 503, QStringLiteral("The server is busy, please try again shortly"));
    }
    // Reached for unknown or ended launch tokens and for plain session tokens alike.
    m_auth.validateSession(token, res);
}
