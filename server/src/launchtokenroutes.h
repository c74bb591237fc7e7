#pragma once

#include "accountstore.h"
#include "authroutes.h"
#include "launchtokens.h"

namespace httplib {
struct Request;
struct Response;
}

// POST /auth/launch-token and its revocation, and the session check that knows about
// launch tokens.
class LaunchTokenRoutes
{
public:
    LaunchTokenRoutes(AccountStore &accounts, AuthRoutes &auth, LaunchTokens &tokens);

    void issue(const httplib::Request &req, httplib::Response &res);
    // 204 whatever the token: an unknown or expired one learns nothing.
    void revoke(const httplib::Request &req, httplib::Response &res);
    // A live launch token whose session still holds answers as that session; anything else
    // goes to the plain session check.
    void validate(const httplib::Request &req, httplib::Response &res);

private:
    AccountStore &m_accounts;
    AuthRoutes &m_auth;
    LaunchTokens &m_tokens;
};
