#include "server.h"

#include <QDir>
#include <QFile>

#include <httplib.h>

#include <cstdio>
#include <functional>

namespace {

constexpr size_t MAX_REQUEST_BYTES = 2 * 1024 * 1024;

using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

template <typename Routes, typename Member> Handler bind(Routes *routes, Member member)
{
    return [routes, member](const httplib::Request &req, httplib::Response &res) {
        (routes->*member)(req, res);
    };
}

struct Route
{
    enum Method { Get, Post } method;
    const char *pattern;
    Handler handler;
};

}

Server::Server(ServerConfig config)
    : m_config(std::move(config))
{
}

Server::~Server() = default;

bool Server::start(QString *error)
{
    QDir data(m_config.dataFolder);
    if (m_config.dataFolder.isEmpty() || !data.mkpath(QStringLiteral("skins"))
        || !data.mkpath(QStringLiteral("models"))) {
        *error = QStringLiteral("Cannot create the data folder %1").arg(m_config.dataFolder);
        return false;
    }
    QFile::setPermissions(
        data.absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!m_accounts.open(data.filePath(QStringLiteral("accounts.db")), error))
        return false;

    const bool https = !m_config.certFile.isEmpty();
    if (https) {
        m_http = std::make_unique<httplib::SSLServer>(m_config.certFile.toLocal8Bit().constData(),
            m_config.keyFile.toLocal8Bit().constData());
    } else {
        m_http = std::make_unique<httplib::Server>();
    }
    if (!m_http->is_valid()) {
        *error = QStringLiteral("Cannot use the certificate %1 with the key %2")
                     .arg(m_config.certFile, m_config.keyFile);
        return false;
    }
    const std::string host = m_config.host.toStdString();
    if (m_config.port == 0)
        m_port = m_http->bind_to_any_port(host);
    else
        m_port = m_http->bind_to_port(host, m_config.port) ? m_config.port : -1;
    if (m_port <= 0) {
        *error = QStringLiteral("Cannot listen on %1:%2").arg(m_config.host).arg(m_config.port);
        return false;
    }
    if (m_config.publicUrl.isEmpty()) {
        m_config.publicUrl =
            QStringLiteral("%1://%2:%3")
                .arg(https ? QStringLiteral("https") : QStringLiteral("http"), m_config.host)
                .arg(m_port);
    }
    while (m_config.publicUrl.endsWith(QLatin1Char('/')))
        m_config.publicUrl.chop(1);
    if (!m_content.load(m_config.contentFolder, m_config.publicUrl, error))
        return false;
    m_http->set_payload_max_length(MAX_REQUEST_BYTES);
    addRoutes();
    return true;
}

void Server::run()
{
    m_http->listen_after_bind();
}

void Server::stop()
{
    if (m_http)
        m_http->stop();
}

void Server::addRoutes()
{
    m_contentRoutes = std::make_unique<ContentRoutes>(m_content);
    m_authRoutes = std::make_unique<AuthRoutes>(m_accounts);
    m_appearanceRoutes = std::make_unique<AppearanceRoutes>(m_accounts, m_config.dataFolder);
    m_runtimeRoutes = std::make_unique<RuntimeRoutes>(m_content, m_config.publicUrl);
    ContentRoutes *content = m_contentRoutes.get();
    AuthRoutes *auth = m_authRoutes.get();
    AppearanceRoutes *appearance = m_appearanceRoutes.get();
    RuntimeRoutes *runtime = m_runtimeRoutes.get();

    const Route routes[] = {
        { Route::Get, "/manifest.json", bind(content, &ContentRoutes::manifest) },
        { Route::Get, R"(/versions/([^/]+)\.jar)", bind(content, &ContentRoutes::jar) },
        { Route::Get, R"(/launcher/([^/]+))", bind(content, &ContentRoutes::launcherBuild) },

        { Route::Post, "/auth/register", bind(auth, &AuthRoutes::registerAccount) },
        { Route::Post, "/auth/login", bind(auth, &AuthRoutes::login) },
        { Route::Get, "/auth/validate", bind(auth, &AuthRoutes::validate) },
        { Route::Post, "/auth/logout", bind(auth, &AuthRoutes::logout) },
        { Route::Post, "/auth/rename", bind(auth, &AuthRoutes::rename) },

        { Route::Post, "/skins/upload", bind(appearance, &AppearanceRoutes::uploadSkin) },
        { Route::Post, "/models/upload", bind(appearance, &AppearanceRoutes::uploadModel) },
        { Route::Get, R"(/skins/([^/]+)\.png)", bind(appearance, &AppearanceRoutes::skin) },
        { Route::Get, R"(/models/([^/]+)\.json)", bind(appearance, &AppearanceRoutes::model) },

        { Route::Get, RuntimeRoutes::binaryPath(), bind(runtime, &RuntimeRoutes::binary) },
        { Route::Get, R"(/runtime/([^/]+))", bind(runtime, &RuntimeRoutes::file) },
        { Route::Get, "/v3/assets/latest/11/hotspot", bind(runtime, &RuntimeRoutes::assets) },
    };
    for (const Route &route : routes) {
        if (route.method == Route::Get)
            m_http->Get(route.pattern, route.handler);
        else
            m_http->Post(route.pattern, route.handler);
    }

    m_http->set_logger([](const httplib::Request &req, const httplib::Response &res) {
        // Paths only: request bodies and headers carry passwords and tokens.
        std::fprintf(stderr, "%s %s %d\n", req.method.c_str(), req.path.c_str(), res.status);
    });
}
