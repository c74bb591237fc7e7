#include "server.h"

#include "rules.h"

#include <QDir>
#include <QFile>

#include <httplib.h>

#include <functional>
#include <thread>
#include <tuple>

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

Server::~Server()
{
    {
        std::lock_guard<std::mutex> lock(m_purgeMutex);
        m_stopping = true;
    }
    m_purgeWake.notify_all();
    if (m_purger.joinable())
        m_purger.join();
}

// Files stored before uploads were recorded in the store become known to it.
void Server::recordEarlierUploads()
{
    const QDir data(m_config.dataFolder);
    for (const auto &[folder, kind, suffix] :
        { std::tuple { "skins", "skin", ".png" }, std::tuple { "models", "model", ".json" } }) {
        const QFileInfoList files =
            QDir(data.filePath(QLatin1String(folder))).entryInfoList(QDir::Files);
        for (const QFileInfo &file : files) {
            const QString uuid = file.fileName().chopped(static_cast<int>(qstrlen(suffix)));
            if (file.fileName().endsWith(QLatin1String(suffix)) && Rules::isUuid(uuid)
                && !m_accounts->hasUpload(uuid, QLatin1String(kind)))
                m_accounts->recordUpload(uuid, QLatin1String(kind), file.size());
        }
    }
}

void Server::purgeLoop()
{
    std::unique_lock<std::mutex> lock(m_purgeMutex);
    while (!m_stopping) {
        const qint64 at = AccountStore::now();
        m_accounts->purge(at, at - m_config.throttle.forgetMs);
        m_purgeWake.wait_for(lock, std::chrono::minutes(10), [this] {
            return m_stopping;
        });
    }
}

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
    // However long the store stalls, most connections stay free for the content.
    AccountStore::Limits storeLimits;
    storeLimits.maxWaiting = std::max(4, m_config.limits.maxConnections / 4);
    m_accounts = AccountStore::open(m_config.database, data.absolutePath(), error, storeLimits);
    if (!m_accounts)
        return false;
    m_accounts->setSessionPolicy(m_config.sessions);
    m_accounts->setHashMemory(static_cast<size_t>(m_config.hashMemoryMiB) << 20);
    m_throttle = std::make_unique<LoginThrottle>(*m_accounts, m_config.throttle);
    recordEarlierUploads();

    const bool https = !m_config.certFile.isEmpty();
    m_http = std::make_unique<HttpServer>(m_config.limits);
    if (https && !m_http->useTls(m_config.certFile, m_config.keyFile, error))
        return false;
    const std::string host = m_config.host.toStdString();
    if (m_config.port == 0)
        m_port = m_http->bind_to_any_port(host);
    else
        m_port = m_http->bind_to_port(host, m_config.port) ? m_config.port : -1;
    if (m_port <= 0) {
        *error = QStringLiteral("Cannot listen on %1:%2").arg(m_config.host).arg(m_config.port);
        return false;
    }
    m_http->widenBacklog();
    if (!listenForOperations(error))
        return false;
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
    if (!m_config.signingKeyFile.isEmpty() && !m_signer.load(m_config.signingKeyFile, error))
        return false;
    m_http->set_payload_max_length(MAX_REQUEST_BYTES);
    addRoutes();
    m_purger = std::thread([this] {
        purgeLoop();
    });
    m_serving = true;
    return true;
}

// Its own listener, so that the content port tells nobody how busy the server is.
bool Server::listenForOperations(QString *error)
{
    ConnectionLimits limits;
    limits.maxConnections = 16;
    limits.maxPerAddress = limits.maxConnections;
    m_operations = std::make_unique<HttpServer>(limits);
    const std::string host = m_config.operationsHost.toStdString();
    if (m_config.operationsPort == 0)
        m_operationsPort = m_operations->bind_to_any_port(host);
    else if (m_operations->bind_to_port(host, m_config.operationsPort))
        m_operationsPort = m_config.operationsPort;
    if (m_operationsPort <= 0) {
        *error = QStringLiteral("Cannot listen on %1:%2 for /healthz and /metrics")
                     .arg(m_config.operationsHost)
                     .arg(m_config.operationsPort);
        return false;
    }
    return true;
}

QString Server::operationsUrl() const
{
    const QString host = m_config.operationsHost.contains(QLatin1Char(':'))
        ? QStringLiteral("[%1]").arg(m_config.operationsHost)
        : m_config.operationsHost;
    return QStringLiteral("http://%1:%2").arg(host).arg(m_operationsPort);
}

void Server::run()
{
    std::thread operations([this] {
        m_operations->listen_after_bind();
    });
    m_http->listen_after_bind();
    operations.join();
    m_serving = false;
}

void Server::stop()
{
    // The library ignores a stop that comes before its loop has begun, and would then
    // serve on: wait for the loops first.
    while (m_serving && (!m_http->is_running() || !m_operations->is_running()))
        std::this_thread::yield();
    if (m_http)
        m_http->stop();
    if (m_operations)
        m_operations->stop();
}

void Server::addRoutes()
{
    m_contentRoutes = std::make_unique<ContentRoutes>(m_content);
    m_hashing = std::make_unique<HashPool>(m_config.hashThreads, m_config.hashQueue);
    m_authRoutes = std::make_unique<AuthRoutes>(*m_accounts, *m_hashing, *m_throttle);
    m_appearanceRoutes = std::make_unique<AppearanceRoutes>(*m_accounts, m_config.dataFolder);
    m_runtimeRoutes = std::make_unique<RuntimeRoutes>(m_content, m_config.publicUrl);
    m_operationsRoutes = std::make_unique<OperationsRoutes>(*m_accounts, m_metrics);
    ContentRoutes *content = m_contentRoutes.get();
    AuthRoutes *auth = m_authRoutes.get();
    AppearanceRoutes *appearance = m_appearanceRoutes.get();
    RuntimeRoutes *runtime = m_runtimeRoutes.get();
    m_launchTokens = std::make_unique<LaunchTokens>(m_config.launchTokenLifetime);
    m_launchTokenRoutes =
        std::make_unique<LaunchTokenRoutes>(*m_accounts, *m_authRoutes, *m_launchTokens);
    LaunchTokenRoutes *launch = m_launchTokenRoutes.get();
    // Signed once: the manifest does not change while the server runs.
    m_signatureRoutes = std::make_unique<SignatureRoutes>(
        m_signer.isLoaded() ? m_signer.sign(m_content.manifest()) : QByteArray());
    SignatureRoutes *signature = m_signatureRoutes.get();
    OperationsRoutes *operations = m_operationsRoutes.get();

    const Route routes[] = {
        { Route::Get, "/manifest.json", bind(content, &ContentRoutes::manifest) },
        { Route::Get, "/manifest.json.sig", bind(signature, &SignatureRoutes::manifestSignature) },
        { Route::Get, R"(/versions/([^/]+)\.jar)", bind(content, &ContentRoutes::jar) },
        { Route::Get, R"(/launcher/([^/]+))", bind(content, &ContentRoutes::launcherBuild) },

        { Route::Post, "/auth/register", bind(auth, &AuthRoutes::registerAccount) },
        { Route::Post, "/auth/login", bind(auth, &AuthRoutes::login) },
        { Route::Get, "/auth/validate", bind(launch, &LaunchTokenRoutes::validate) },
        { Route::Post, "/auth/logout", bind(launch, &LaunchTokenRoutes::logout) },
        { Route::Post, "/auth/launch-token", bind(launch, &LaunchTokenRoutes::issue) },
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
        const Handler marked = [pattern = route.pattern, handler = route.handler](
                                   const httplib::Request &req, httplib::Response &res) {
            HttpServer::markRoute(pattern);
            handler(req, res);
        };
        if (route.method == Route::Get)
            m_http->Get(route.pattern, marked);
        else
            m_http->Post(route.pattern, marked);
    }
    const Route operationsRoutes[] = {
        { Route::Get, "/healthz", bind(operations, &OperationsRoutes::health) },
        { Route::Get, "/metrics", bind(operations, &OperationsRoutes::metrics) },
    };
    for (const Route &route : operationsRoutes) {
        m_operations->Get(route.pattern,
            [pattern = route.pattern, handler = route.handler](
                const httplib::Request &req, httplib::Response &res) {
                HttpServer::markRoute(pattern);
                handler(req, res);
            });
    }
    addMetrics();
}

void Server::addMetrics()
{
    const auto observe = [this](const RequestRecord &record) {
        RequestLog::write(record);
        m_metrics.record(record);
    };
    m_http->setRequestObserver(observe);
    m_operations->setRequestObserver(observe);
    HttpServer *http = m_http.get();
    HashPool *hashing = m_hashing.get();
    m_metrics.addValue("tarnwick_active_connections", "gauge", "Open client connections.", [http] {
        return http->activeConnections();
    });
    m_metrics.addValue("tarnwick_refused_connections_total",
        "counter",
        "Connections answered 503 at the connection bound.",
        [http] {
            return static_cast<double>(http->refusedConnections());
        });
    m_metrics.addValue("tarnwick_request_head_timeouts_total",
        "counter",
        "Connections cut off for sending their request head too slowly.",
        [http] {
            return static_cast<double>(http->headTimeouts());
        });
    m_metrics.addValue("tarnwick_address_refused_connections_total",
        "counter",
        "Connections answered 503 because their address held its share of connections.",
        [http] {
            return static_cast<double>(http->refusedForAddress());
        });
    m_metrics.addValue("tarnwick_shed_connections_total",
        "counter",
        "Connections that had sent nothing, let go to make room for others.",
        [http] {
            return static_cast<double>(http->shedConnections());
        });
    m_metrics.addValue("tarnwick_request_heads_too_large_total",
        "counter",
        "Requests answered 431 for a head beyond 64 KiB or 100 header lines.",
        [http] {
            return static_cast<double>(http->headsTooLarge());
        });
    m_metrics.addValue(
        "tarnwick_hash_queue_length", "gauge", "Password hashes waiting for a thread.", [hashing] {
            return hashing->queued();
        });
    m_metrics.addValue(
        "tarnwick_hash_running", "gauge", "Password hashes being computed.", [hashing] {
            return hashing->running();
        });
}
