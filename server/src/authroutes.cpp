/*
 * Answers the account requests: registering, logging in and out, checking a session, renaming,
 * changing a password and deleting. Requests that carry a password follow one order: cheap checks
 * of the input, then an attempt opened with the throttle, then the password work in the hash pool,
 * and last a report back to the throttle. The attempt is opened before the password is looked at,
 * so a wrong password needs no further report, while a right one or a check that never finished
 * does. Helpers that return false have already written the response, and their callers must simply
 * return.
 */
#include "authroutes.h"

#include "loginthrottle.h"
#include "replies.h"
#include "rules.h"

#include <httplib.h>

namespace {

// Both outputs are filled even when this returns false: a missing or non-string value becomes an
// empty string. The type tests tell that apart from an empty string really sent, which passes here
// and is left to the later rules.
bool credentials(const httplib::Request &req, QString *username, QString *password)
{
    bool ok = false;
    const QJsonObject body = Replies::bodyObject(req, &ok);
    *username = body.value(QLatin1String("username")).toString();
    *password = body.value(QLatin1String("password")).toString();
    return ok && body.value(QLatin1String("username")).isString()
        && body.value(QLatin1String("password")).isString();
}

// A store that does not answer is no verdict on the request: the client may try again.
void storeBusy(httplib::Response &res)
{
    res.set_header("Retry-After", "2");
    Replies::sendError(res, 503, QStringLiteral("The server is busy, please try again shortly"));
}

// The wait is in seconds, as Retry-After expects, and callers put the same number in the text.
void tooMany(httplib::Response &res, int wait, const QString &error)
{
    res.set_header("Retry-After", std::to_string(wait));
    Replies::sendError(res, 429, error);
}

}

AuthRoutes::AuthRoutes(AccountStore &accounts, HashPool &hashing, LoginThrottle &throttle)
    : m_accounts(accounts)
    , m_hashing(hashing)
    , m_throttle(throttle)
{
}

// False means the pool did not take the job and the 503 is already sent. Jobs write to their
// caller's local variables by reference, and these are read right after, so this relies on run
// returning only once the job is done.
bool AuthRoutes::hash(httplib::Response &res, const std::function<void()> &job, HashPool::Kind kind)
{
    if (m_hashing.run(job, kind))
        return true;
    storeBusy(res);
    return false;
}

void AuthRoutes::sendSession(httplib::Response &res, const AccountStore::Account &account)
{
    // An empty token has two meanings, told apart by looking the account up again: if it is gone
    // the answer is a 401, otherwise the session could not be made and the client may retry.
    const QString token = m_accounts.newSession(account.uuid);
    // Deleted by its player since the password was checked.
    if (token.isEmpty() && !m_accounts.account(account.uuid))
        return Replies::sendError(res, 401, QStringLiteral("Wrong username or password"));
    if (token.isEmpty())
        return storeBusy(res);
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
    // Both lists are joined, so a bad name and a bad password are reported together.
    const QStringList reasons = Rules::checkUsername(username) + Rules::checkPassword(password);
    if (!reasons.isEmpty())
        return Replies::sendError(res, 400, reasons.join(QStringLiteral("; ")), reasons);
    // Opened only after the rules have passed, so a rejected form does not count against the
    // address, and before the costly hashing, so a blocked address causes none.
    const LoginThrottle::Attempt attempt =
        m_throttle.beginRegistration(QString::fromStdString(req.remote_addr));
    if (attempt.failed)
        return storeBusy(res);
    // Zero means no wait and lets the registration go on.
    if (attempt.retryAfter) {
        return tooMany(res,
            attempt.retryAfter,
            QStringLiteral("Too many new accounts from here, please try again in %1 seconds")
                .arg(attempt.retryAfter));
    }
    AccountStore::Account account;
    AccountStore::Result result = AccountStore::Result::Failed;
    if (!hash(
            res,
            [&] {
                result = m_accounts.createAccount(username, password, &account);
            },
            HashPool::Kind::Registration)) {
        // The job never ran, so the attempt is handed back as one that decided nothing.
        m_throttle.unchecked(attempt);
        return;
    }
    switch (result) {
    case AccountStore::Result::Ok:
        return sendSession(res, account);
    // A taken name is a real verdict, so unlike the failure below the attempt is not reported as
    // unchecked.
    case AccountStore::Result::Taken:
        return Replies::sendError(res, 409, QStringLiteral("That username is already taken"));
    default:
        m_throttle.unchecked(attempt);
        return storeBusy(res);
    }
}

// True means the attempt is open and nothing has been sent. The caller then owes the throttle a
// report, except after a wrong password.
bool AuthRoutes::beginAttempt(const httplib::Request &req,
    httplib::Response &res,
    const QString &username,
    LoginThrottle::Attempt *attempt)
{
    *attempt = m_throttle.beginLogin(username, QString::fromStdString(req.remote_addr));
    if (attempt->failed) {
        storeBusy(res);
        return false;
    }
    if (attempt->retryAfter) {
        tooMany(res,
            attempt->retryAfter,
            QStringLiteral("Too many failed logins, please try again in %1 seconds")
                .arg(attempt->retryAfter));
        return false;
    }
    return true;
}

void AuthRoutes::login(const httplib::Request &req, httplib::Response &res)
{
    QString username;
    QString password;
    if (!credentials(req, &username, &password))
        return Replies::sendError(res, 400, QStringLiteral("Send a username and a password"));
    // A name no account can have is answered at once, and counted nowhere.
    if (Rules::nameKey(username).isEmpty())
        return Replies::sendError(res, 401, QStringLiteral("Wrong username or password"));
    LoginThrottle::Attempt attempt;
    if (!beginAttempt(req, res, username, &attempt))
        return;
    AccountStore::Account account;
    // Starts as Failed, so a result nobody set could not pass for a login.
    AccountStore::Result result = AccountStore::Result::Failed;
    if (!hash(
            res,
            [&] {
                result = m_accounts.checkLogin(username, password, &account);
            },
            HashPool::Kind::Login)) {
        m_throttle.unchecked(attempt);
        return;
    }
    answerChecked(res, attempt, result, account);
}

// Shared by the login and the password change without a session, so both give the same answers and
// end with a new session when all is well.
void AuthRoutes::answerChecked(httplib::Response &res,
    const LoginThrottle::Attempt &attempt,
    AccountStore::Result result,
    const AccountStore::Account &account)
{
    switch (result) {
    case AccountStore::Result::BadCredentials:
        // Counted already, when the attempt began.
        return Replies::sendError(res, 401, QStringLiteral("Wrong username or password"));
    case AccountStore::Result::Failed:
        m_throttle.unchecked(attempt);
        return storeBusy(res);
    default:
        // The password was right, whether or not the account may log in.
        m_throttle.succeeded(attempt);
        if (!refused(res, result))
            sendSession(res, account);
    }
}

// Meant for results where the password was right. False means Ok with nothing sent yet; true means
// the refusal has been answered. The coded errors let a client tell a disabled account from one
// that needs a new password without reading the text.
bool AuthRoutes::refused(httplib::Response &res, AccountStore::Result result)
{
    switch (result) {
    case AccountStore::Result::Ok:
        return false;
    case AccountStore::Result::Disabled:
        Replies::sendCodedError(
            res, 403, "account_disabled", QStringLiteral("This account has been disabled"));
        break;
    case AccountStore::Result::MustChange:
        Replies::sendCodedError(res,
            403,
            "password_change_required",
            QStringLiteral("This password was reset by the server's administrator; "
                           "choose a new one to log in"));
        break;
    // A result not expected here is refused as busy, so it cannot lead to a session.
    default:
        storeBusy(res);
    }
    return true;
}

// Asks for name and password instead of a session, so a client whose login was answered with
// password_change_required can still come here.
void AuthRoutes::changePassword(const httplib::Request &req, httplib::Response &res)
{
    QString username;
    QString password;
    bool ok = false;
    const QJsonObject body = Replies::bodyObject(req, &ok);
    const QString newPassword = body.value(QLatin1String("newPassword")).toString();
    // The same body is parsed again in credentials, whose result also covers a body that could not
    // be read, so ok is not tested here.
    if (!credentials(req, &username, &password)
        || !body.value(QLatin1String("newPassword")).isString())
        return Replies::sendError(
            res, 400, QStringLiteral("Send a username, the password and a new password"));
    // Checked before the attempt begins: a new password that breaks the rules costs the player no
    // counted try.
    const QStringList reasons = Rules::checkPassword(newPassword);
    if (!reasons.isEmpty())
        return Replies::sendError(res, 400, reasons.join(QStringLiteral("; ")), reasons);
    if (Rules::nameKey(username).isEmpty())
        return Replies::sendError(res, 401, QStringLiteral("Wrong username or password"));
    // Guessing through here counts as guessing at the login.
    LoginThrottle::Attempt attempt;
    if (!beginAttempt(req, res, username, &attempt))
        return;
    AccountStore::Account account;
    AccountStore::Result result = AccountStore::Result::Failed;
    if (!hash(
            res,
            [&] {
                result = m_accounts.changePassword(username, password, newPassword, &account);
            },
            HashPool::Kind::Login)) {
        m_throttle.unchecked(attempt);
        return;
    }
    answerChecked(res, attempt, result, account);
}

void AuthRoutes::validate(const httplib::Request &req, httplib::Response &res)
{
    validateSession(Replies::bearerToken(req), res);
}

// Takes the bare token, so a caller that has it from somewhere other than the request header can
// use the same answers.
void AuthRoutes::validateSession(const QString &token, httplib::Response &res)
{
    bool failed = false;
    const auto account = m_accounts.sessionAccount(token, &failed);
    if (failed)
        return storeBusy(res);
    if (!account)
        return Replies::sendError(res, 401, Replies::sessionError());
    Replies::sendJson(res,
        200,
        { { QStringLiteral("username"), account->username },
            { QStringLiteral("uuid"), account->uuid } });
}

void AuthRoutes::logout(const httplib::Request &req, httplib::Response &res)
{
    // The answer is the same 200 whether or not the token still had a session, so logging out
    // twice is no error.
    m_accounts.endSession(Replies::bearerToken(req));
    Replies::sendJson(res, 200, {});
}

// The session alone is enough here; no password is asked for, so neither the throttle nor the hash
// pool takes part.
void AuthRoutes::rename(const httplib::Request &req, httplib::Response &res)
{
    bool failed = false;
    const auto account = m_accounts.sessionAccount(Replies::bearerToken(req), &failed);
    if (failed)
        return storeBusy(res);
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
    // The store has the last word on whether the name is free, since the rules above look only at
    // the name itself.
    switch (m_accounts.rename(account->uuid, name)) {
    case AccountStore::Result::Ok:
        return Replies::sendJson(res,
            200,
            { { QStringLiteral("username"), name }, { QStringLiteral("uuid"), account->uuid } });
    case AccountStore::Result::Taken:
        return Replies::sendError(res, 409, QStringLiteral("That username is already taken"));
    default:
        return storeBusy(res);
    }
}

// Runs a password check for a player who already has a session. True means the check ended in Ok
// and the caller still has to send the answer; after false the response is complete.
bool AuthRoutes::throttledCheck(const httplib::Request &req,
    httplib::Response &res,
    const QString &username,
    const std::function<AccountStore::Result()> &check)
{
    // Guessing through here counts as guessing at the login.
    LoginThrottle::Attempt attempt;
    if (!beginAttempt(req, res, username, &attempt))
        return false;
    AccountStore::Result result = AccountStore::Result::Failed;
    if (!hash(
            res,
            [&] {
                result = check();
            },
            HashPool::Kind::Login)) {
        m_throttle.unchecked(attempt);
        return false;
    }
    // A 403 and not the 401 used for a bad session: the token is still good, and a client should
    // not take a mistyped password for a lost login.
    if (result == AccountStore::Result::BadCredentials) {
        // Counted already, when the attempt began.
        Replies::sendCodedError(
            res, 403, "wrong_password", QStringLiteral("The current password is wrong"));
        return false;
    }
    if (result == AccountStore::Result::Failed) {
        m_throttle.unchecked(attempt);
        storeBusy(res);
        return false;
    }
    // Reported before looking for a refusal, because a disabled account's right password is no
    // failed guess.
    m_throttle.succeeded(attempt);
    return !refused(res, result);
}

void AuthRoutes::changeSessionPassword(const httplib::Request &req, httplib::Response &res)
{
    const QString token = Replies::bearerToken(req);
    const auto account = m_accounts.sessionAccount(token);
    if (!account)
        return Replies::sendError(res, 401, Replies::sessionError());
    bool ok = false;
    const QJsonObject body = Replies::bodyObject(req, &ok);
    const QString password = body.value(QLatin1String("password")).toString();
    const QString newPassword = body.value(QLatin1String("newPassword")).toString();
    if (!ok || !body.value(QLatin1String("password")).isString()
        || !body.value(QLatin1String("newPassword")).isString())
        return Replies::sendError(res, 400, QStringLiteral("Send the password and a new password"));
    const QStringList reasons = Rules::checkPassword(newPassword);
    if (!reasons.isEmpty())
        return Replies::sendError(res, 400, reasons.join(QStringLiteral("; ")), reasons);
    // The name comes from the session, not from the body, so failed tries count against the
    // account being changed. The lambda may hold locals by reference because it has run by the
    // time throttledCheck returns.
    if (!throttledCheck(req, res, account->username, [&] {
            return m_accounts.changeOwnPassword(*account, token, password, newPassword);
        }))
        return;
    Replies::sendJson(res,
        200,
        { { QStringLiteral("username"), account->username },
            { QStringLiteral("uuid"), account->uuid } });
}

void AuthRoutes::deleteAccount(const httplib::Request &req, httplib::Response &res)
{
    const auto account = m_accounts.sessionAccount(Replies::bearerToken(req));
    if (!account)
        return Replies::sendError(res, 401, Replies::sessionError());
    bool ok = false;
    const QJsonObject body = Replies::bodyObject(req, &ok);
    const QString password = body.value(QLatin1String("password")).toString();
    // The password is asked for again although the token is valid, so holding a session is not
    // enough to delete the account.
    if (!ok || !body.value(QLatin1String("password")).isString())
        return Replies::sendError(res, 400, QStringLiteral("Send the password"));
    // Wrong tries here add to the same count as failed logins for this name.
    if (!throttledCheck(req, res, account->username, [&] {
            return m_accounts.deleteOwnAccount(*account, password);
        }))
        return;
    Replies::sendJson(res, 200, {});
}
