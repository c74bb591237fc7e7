#pragma once

#include "accountstore.h"
#include "hashpool.h"

#include <functional>

namespace httplib {
struct Request;
struct Response;
}

// Registration, login, session checks, logout and renaming.
class LoginThrottle;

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

private:
    void sendSession(httplib::Response &res, const AccountStore::Account &account);
    // Runs a password hash on the hashing pool; false after answering 503 when it is full.
    bool hash(httplib::Response &res, const std::function<void()> &job, HashPool::Kind kind);

    AccountStore &m_accounts;
    HashPool &m_hashing;
    LoginThrottle &m_throttle;
};
