#pragma once

#include "accountstore.h"
#include "hashpool.h"
#include "loginthrottle.h"

#include <functional>

namespace httplib {
struct Request;
struct Response;
}

// Registration, login, session checks, logout, renaming and password changes.
class AuthRoutes
{
public:
    AuthRoutes(AccountStore &accounts, HashPool &hashing, LoginThrottle &throttle);

    void registerAccount(const httplib::Request &req, httplib::Response &res);
    void login(const httplib::Request &req, httplib::Response &res);
    void validate(const httplib::Request &req, httplib::Response &res);
    // The session check's answer for this session token.
    void validateSession(const QString &token, httplib::Response &res);
    void logout(const httplib::Request &req, httplib::Response &res);
    void rename(const httplib::Request &req, httplib::Response &res);
    // Login's credentials and a "newPassword": the only way past a one-time password. Every
    // session of the account ends; the answer is a new one, as for a login.
    void changePassword(const httplib::Request &req, httplib::Response &res);
    // The session's own player: "password" and "newPassword". The calling session stays,
    // every other one and every launch token of the account end.
    void changeSessionPassword(const httplib::Request &req, httplib::Response &res);
    // The session's own player with "password": the account and all it owns go.
    void deleteAccount(const httplib::Request &req, httplib::Response &res);

private:
    // Answers a right password that still may not log in; false for Ok.
    static bool refused(httplib::Response &res, AccountStore::Result result);
    // A login's or a password change's answer, once its password was checked.
    void answerChecked(httplib::Response &res,
        const LoginThrottle::Attempt &attempt,
        AccountStore::Result result,
        const AccountStore::Account &account);
    void sendSession(httplib::Response &res, const AccountStore::Account &account);
    // Runs a password hash on the hashing pool; false after answering 503 when it is full.
    bool hash(httplib::Response &res, const std::function<void()> &job, HashPool::Kind kind);
    // Runs a password check for `username` under the login throttle; false after answering
    // a throttled, wrong or refused one.
    // Counts a password check for `username` as it begins; false after answering a busy store or
    // a throttled name or address.
    bool beginAttempt(const httplib::Request &req,
        httplib::Response &res,
        const QString &username,
        LoginThrottle::Attempt *attempt);
    bool throttledCheck(const httplib::Request &req,
        httplib::Response &res,
        const QString &username,
        const std::function<AccountStore::Result()> &check);

    AccountStore &m_accounts;
    HashPool &m_hashing;
    LoginThrottle &m_throttle;
};
