#pragma once

#include "accountstore.h"
#include "appearanceroutes.h"
#include "authroutes.h"
#include "content.h"
#include "contentroutes.h"
#include "runtimeroutes.h"

#include <QString>

#include <memory>

namespace httplib {
class Server;
}

struct ServerConfig
{
    QString host = QStringLiteral("127.0.0.1");
    int port = 8080; // 0 picks a free port
    QString dataFolder;
    QString contentFolder;
    QString publicUrl; // empty: derived from host and port
    QString certFile;
    QString keyFile;
};

// The project's web server: manifest, jars, launcher builds, the auth and
// account endpoints, and a stand-in for the runtime download service.
class Server
{
public:
    explicit Server(ServerConfig config);
    ~Server();

    // Binds the socket and loads the content; false with a reason on failure.
    bool start(QString *error);
    int port() const { return m_port; }
    QString publicUrl() const { return m_config.publicUrl; }
    // Serves until stop().
    void run();
    void stop();

private:
    void addRoutes();

    ServerConfig m_config;
    std::unique_ptr<httplib::Server> m_http;
    AccountStore m_accounts;
    Content m_content;
    std::unique_ptr<ContentRoutes> m_contentRoutes;
    std::unique_ptr<AuthRoutes> m_authRoutes;
    std::unique_ptr<AppearanceRoutes> m_appearanceRoutes;
    std::unique_ptr<RuntimeRoutes> m_runtimeRoutes;
    int m_port = 0;
};
