#pragma once

#include "accountstore.h"

namespace httplib {
struct Request;
struct Response;
}

// Registration, login, session checks, logout and renaming.
class AuthRoutes
{
public:
    explicit AuthRoutes(AccountStore &accounts);

    void registerAccount(const httplib::Request &req, httplib::Response &res);
    void login(const httplib::Request &req, httplib::Response &res);
    void validate(const httplib::Request &req, httplib::Response &res);
    void logout(const httplib::Request &req, httplib::Response &res);
    void rename(const httplib::Request &req, httplib::Response &res);

private:
    void sendSession(httplib::Response &res, const AccountStore::Account &account);

    AccountStore &m_accounts;
};
