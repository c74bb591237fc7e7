#pragma once

#include <QString>

namespace httplib {
struct Request;
struct Response;
}

class AccountStore;

// Skin and model uploads, kept in the store by account id, and their fetches with an ETag
// (the upload's SHA-256) that If-None-Match is answered with 304 for.
class AppearanceRoutes
{
public:
    explicit AppearanceRoutes(AccountStore &accounts);

    void uploadSkin(const httplib::Request &req, httplib::Response &res);
    void uploadModel(const httplib::Request &req, httplib::Response &res);
    void skin(const httplib::Request &req, httplib::Response &res) const;
    void model(const httplib::Request &req, httplib::Response &res) const;

private:
    enum class Kind { Skin, Model };
    void upload(const httplib::Request &req, httplib::Response &res, Kind kind);
    void fetch(const httplib::Request &req, httplib::Response &res, Kind kind) const;
    static QString kindName(Kind kind);
    static const char *contentType(Kind kind);

    AccountStore &m_accounts;
};
