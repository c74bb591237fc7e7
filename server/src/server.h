#pragma once

#include "accountstore.h"
#include "appearanceroutes.h"
#include "authroutes.h"
#include "content.h"
#include "contentroutes.h"
#include "hashpool.h"
#include "httpserver.h"
#include "launchtokenroutes.h"
#include "launchtokens.h"
#include "loginthrottle.h"
#include "metrics.h"
#include "operationsroutes.h"
#include "runtimeroutes.h"
#include "signing.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

struct ServerConfig
{
    QString host = QStringLiteral("127.0.0.1");
    int port = 8080; // 0 picks a free port
    // /healthz and /metrics: for the operator's own machines only.
    QString operationsHost = QStringLiteral("127.0.0.1");
    int operationsPort = 9090; // 0 picks a free port
    QString dataFolder; // may be empty with a database
    QString contentFolder;
    QString publicUrl; // empty: derived from host and port
    QString certFile;
    QString keyFile;
    QString signingKeyFile; // empty: the manifest goes out unsigned
    QString manifestFile; // not empty: served as given, with its .sig, instead of one built here
    bool registrationOpen = true;
    std::chrono::seconds launchTokenLifetime = LaunchTokens::DEFAULT_LIFETIME;
    QString database; // empty: SQLite in the data folder
    ConnectionLimits limits;
    AccountStore::SessionPolicy sessions;
    LoginThrottle::Policy throttle;
    int hashThreads = 2;
    int hashQueue = 16;
    int hashMemoryMiB = 64;
    qint64 nameCoolDownMs = 30LL * 24 * 3600 * 1000; // a deleted account's name stays taken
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
    // Where it listens, with the port actually bound.
    QString listenUrl() const;
    QString publicUrl() const { return m_config.publicUrl; }
    // Where /healthz and /metrics are served.
    QString operationsUrl() const;
    // What start() did beside listening, a line each, for the operator.
    QStringList startNotes() const { return m_notes; }
    // Builds or reads the manifest again and publishes it; requests meanwhile get the old
    // one. `message` says what was published, or why nothing was.
    bool reload(QString *message);
    // Serves until stop(), which may come from another thread at any time after run() began.
    void run();
    void stop();

private:
    bool listenForOperations(QString *error);
    void addRoutes();
    void addMetrics();
    bool openStore(QString *error);
    void purgeLoop();
    QString describe(const Content::Snapshot &content) const;

    ServerConfig m_config;
    std::unique_ptr<HttpServer> m_http;
    std::unique_ptr<HttpServer> m_operations;
    int m_operationsPort = 0;
    std::unique_ptr<AccountStore> m_accounts;
    std::unique_ptr<LoginThrottle> m_throttle;
    Content m_content;
    std::unique_ptr<HashPool> m_hashing;
    std::unique_ptr<ContentRoutes> m_contentRoutes;
    std::unique_ptr<AuthRoutes> m_authRoutes;
    std::unique_ptr<AppearanceRoutes> m_appearanceRoutes;
    std::unique_ptr<RuntimeRoutes> m_runtimeRoutes;
    ManifestSigner m_signer;
    std::unique_ptr<LaunchTokens> m_launchTokens;
    std::unique_ptr<LaunchTokenRoutes> m_launchTokenRoutes;
    std::unique_ptr<OperationsRoutes> m_operationsRoutes;
    Metrics m_metrics;
    int m_port = 0;
    QStringList m_notes;
    std::atomic<bool> m_serving { false };
    std::thread m_purger;
    std::mutex m_purgeMutex;
    std::condition_variable m_purgeWake;
    bool m_stopping = false;
};
