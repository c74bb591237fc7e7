#pragma once

#include <QString>

namespace httplib {
struct Request;
struct Response;
}

class AccountStore;

// Skin and model uploads, stored under the data folder by account id, and their fetches.
class AppearanceRoutes
{
public:
    AppearanceRoutes(AccountStore &accounts, const QString &dataFolder);

    void uploadSkin(const httplib::Request &req, httplib::Response &res);
    void uploadModel(const httplib::Request &req, httplib::Response &res);
    void skin(const httplib::Request &req, httplib::Response &res) const;
    void model(const httplib::Request &req, httplib::Response &res) const;

private:
    enum class Kind { Skin, Model };
    void upload(const httplib::Request &req, httplib::Response &res, Kind kind);
    void fetch(const httplib::Request &req, httplib::Response &res, Kind kind) const;
    QString storedFile(Kind kind, const QString &uuid) const;
    static QString kindName(Kind kind);

    AccountStore &m_accounts;
    QString m_dataFolder;
};
