/*
 * Puts the server together from its configuration and runs it: one listener for content and
 * accounts, a second for health and metrics, and a thread that purges the account store. The order
 * of use is start, run, stop: start opens the store, binds both ports, loads the content and
 * registers the routes; run then blocks until stop is called from another thread. The route
 * objects, pools and store belong to the Server, while the handlers hold plain pointers to them.
 * Each finished request on either listener goes to the log and the metrics.
 */
#include "server.h"

#include "replies.h"

#include <QDir>
#include <QFile>

#include <httplib.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <thread>
#include <unistd.h>

namespace {

// Well above the 256 KiB for skins and 512 KiB for models in Rules, so a file somewhat over those
// is not already cut off here.
constexpr size_t MAX_REQUEST_BYTES = 2 * 1024 * 1024;

using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

// Wraps a member function as a handler. Only the pointer is kept, so the routes object must live
// as long as the listener that calls it.
template <typename Routes, typename Member> Handler bind(Routes *routes, Member member)
{
    return [routes, member](const httplib::Request &req, httplib::Response &res) {
        (routes->*member)(req, res);
    };
}

// One row of the tables in addRoutes. The pattern is a bare pointer, so it has to be a literal or
// other static text.
struct Route
{
    enum Method { Get, Post, Delete } method;
    const char *pattern;
    Handler handler;
};

}

// Only stores the configuration; files, ports and threads wait for start.
Server::Server(ServerConfig config)
    : m_config(std::move(config))
{
}

Server::~Server()
{
    {
        // The flag is set under the mutex, so the purger cannot miss the wake-up between testing
        // it and going to sleep.
        std::lock_guard<std::mutex> lock(m_purgeMutex);
        m_stopping = true;
    }
    m_purgeWake.notify_all();
    // Not joinable when start was never called or failed before the thread was made.
    if (m_purger.joinable())
        m_purger.join();
}

void Server::purgeLoop()
{
    // The lock is held during a purge and released only while waiting, so the destructor waits for
    // a running purge to finish.
    std::unique_lock<std::mutex> lock(m_purgeMutex);
    while (!m_stopping) {
        const qint64 at = AccountStore::now();
        // The second argument is the cut-off for the login throttle's records: the present time
        // less forgetMs.
        m_accounts->purge(at, at - m_config.throttle.forgetMs);
        // The first purge runs at once, then one about every ten minutes. The predicate ignores
        // spurious wake-ups and ends the wait early on shutdown.
        m_purgeWake.wait_for(lock, std::chrono::minutes(10), [this] {
            return m_stopping;
        });
    }
}

namespace {

// The key is read by the server's user, which may differ from whoever put it there: say so
// plainly rather than leave it to the TLS library's verdict on the pair.
bool readable(const QString &what, const QString &path, QString *error)
{
    // Really opens the file, so that the answer is the system's own for this user, and closes it
    // again unread.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // The system's text starts with a capital; it is lowered because it follows a colon in the
        // middle of a message.
        QString reason = QString::fromLocal8Bit(std::strerror(errno));
        if (!reason.isEmpty())
            reason[0] = reason[0].toLower();
        *error = QStringLiteral("Cannot read the %1 %2: %3").arg(what, path, reason);
        return false;
    }
    ::close(fd);
    return true;
}

}

// Opens the account store and sets its policies. With a data folder, its subfolders are made
// first; without one, a database must be configured and the folder stays empty.
bool Server::openStore(QString *error)
{
    QString folder;
    if (!m_config.dataFolder.isEmpty()) {
        QDir data(m_config.dataFolder);
        // mkpath also creates the data folder itself, and succeeds when the folders are already
        // there.
        if (!data.mkpath(QStringLiteral("skins")) || !data.mkpath(QStringLiteral("models"))) {
            *error = QStringLiteral("Cannot create the data folder %1").arg(m_config.dataFolder);
            return false;
        }
        // Owner only, mode 0700, since accounts and uploads are kept below it.
        QFile::setPermissions(
            data.absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        folder = data.absolutePath();
    } else if (m_config.database.isEmpty()) {
        *error = QStringLiteral("Cannot keep accounts without a data folder or a database");
        return false;
    }
    // However long the store stalls, most connections stay free for the content.
    AccountStore::Limits storeLimits;
    // A quarter of the connections, but at least 4: a limit of 100 lets 25 wait, a limit of 10
    // lets 4 wait.
    storeLimits.maxWaiting = std::max(4, m_config.limits.maxConnections / 4);
    m_accounts = AccountStore::open(m_config.database, folder, error, storeLimits);
    if (!m_accounts)
        return false;
    m_accounts->setSessionPolicy(m_config.sessions);
    m_accounts->setNameCoolDown(m_config.nameCoolDownMs);
    // MiB to bytes: 64 becomes 67108864. The cast comes before the shift so that large values do
    // not overflow an int.
    m_accounts->setHashMemory(static_cast<size_t>(m_config.hashMemoryMiB) << 20);
    // The throttle refers to the store, so it can only be made once the store is open.
    m_throttle = std::make_unique<LoginThrottle>(*m_accounts, m_config.throttle);
    // A negative count means failure, with the reason already in error; zero is normal and leaves
    // no note.
    const int taken = m_accounts->takeInUploads(error);
    if (taken < 0)
        return false;
    if (taken > 0)
        m_notes << QStringLiteral("Took in %1 uploads from %2").arg(taken).arg(folder);
    return true;
}

// Brings everything up in dependency order and stops at the first failure with the reason in
// error. After it returns true, both ports are bound, but no request is served until run.
bool Server::start(QString *error)
{
    // The two settings contradict each other, so they are refused before anything is opened or
    // created.
    if (!m_config.manifestFile.isEmpty() && !m_config.signingKeyFile.isEmpty()) {
        *error = QStringLiteral("--manifest serves a manifest signed elsewhere as it is; "
                                "--signing-key is for the manifest the server builds");
        return false;
    }
    const bool https = !m_config.certFile.isEmpty();
    // The key is not tried if the certificate fails, so error keeps the first reason.
    if (https
        && (!readable(QStringLiteral("certificate file"), m_config.certFile, error)
            || !readable(QStringLiteral("key file"), m_config.keyFile, error)))
        return false;
    if (!openStore(error))
        return false;

    m_http = std::make_unique<HttpServer>(m_config.limits);
    if (https && !m_http->useTls(m_config.certFile, m_config.keyFile, error))
        return false;
    const std::string host = m_config.host.toStdString();
    // Port 0 lets the system pick a free port, which is why m_port and not the configured value is
    // used from here on. Both branches leave a value of zero or less on failure.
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
    // Has to follow the binding, as the default URL contains the real port, and precede loading
    // the content, which receives it.
    if (m_config.publicUrl.isEmpty())
        m_config.publicUrl = listenUrl();
    while (m_config.publicUrl.endsWith(QLatin1Char('/')))
        m_config.publicUrl.chop(1);
    // The key must be loaded before the content, which is handed the signer.
    if (!m_config.signingKeyFile.isEmpty() && !m_signer.load(m_config.signingKeyFile, error))
        return false;
    if (!m_content.load({ m_config.contentFolder, m_config.publicUrl, m_config.manifestFile },
            &m_signer,
            error))
        return false;
    m_notes << describe(*m_content.snapshot());
    if (!m_config.manifestFile.isEmpty() && m_content.snapshot()->signature.isEmpty())
        m_notes << QStringLiteral("%1.sig does not exist: the manifest goes out unsigned")
                       .arg(m_config.manifestFile);
    // Applies to the main listener only. The library answers larger bodies itself with 413.
    m_http->set_payload_max_length(MAX_REQUEST_BYTES);
    // Needs the store, the throttle, both listeners and the final public URL, so it comes after
    // all of them.
    addRoutes();
    m_purger = std::thread([this] {
        purgeLoop();
    });
    // Set last, so that stop waits for the loops only after a start that succeeded.
    m_serving = true;
    return true;
}

QString Server::listenUrl() const
{
    // An IPv6 address needs brackets in a URL, or its colons would run into the port: ::1 becomes
    // [::1].
    const QString host = m_config.host.contains(QLatin1Char(':'))
        ? QStringLiteral("[%1]").arg(m_config.host)
        : m_config.host;
    return QStringLiteral("%1://%2:%3")
        .arg(m_config.certFile.isEmpty() ? QStringLiteral("http") : QStringLiteral("https"), host)
        .arg(m_port);
}

// One line for the operator, used at start and after each successful reload.
QString Server::describe(const Content::Snapshot &content) const
{
    const QString source = m_config.manifestFile.isEmpty()
        ? QStringLiteral("built from %1").arg(m_config.contentFolder)
        : QStringLiteral("read from %1").arg(m_config.manifestFile);
    return QStringLiteral("Manifest %1: %2 versions, serial %3, hashed %4 of %5 files%6")
        .arg(source)
        .arg(content.versions)
        .arg(content.serial)
        .arg(content.hashed)
        .arg(content.files)
        .arg(content.signature.isEmpty() ? QString() : QStringLiteral(", signed"));
}

// Reads the content again while serving. The message is filled in either case: with the new
// manifest's description, or with the error and the serial still being served.
bool Server::reload(QString *message)
{
    QString error;
    if (!m_content.reload(&error)) {
        *message = QStringLiteral("Manifest not published: %1; still serving serial %2")
                       .arg(error)
                       .arg(m_content.snapshot()->serial);
        return false;
    }
    *message = describe(*m_content.snapshot());
    return true;
}

// Its own listener, so that the content port tells nobody how busy the server is.
bool Server::listenForOperations(QString *error)
{
    ConnectionLimits limits;
    // The per-address bound equals the total, so a single monitoring host may use all 16
    // connections.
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

// Serves on both ports and returns only when both loops have ended. The operations loop gets a
// thread of its own, because each listen call blocks.
void Server::run()
{
    std::thread operations([this] {
        m_operations->listen_after_bind();
    });
    m_http->listen_after_bind();
    operations.join();
    // Cleared after the join, so a later stop does not wait for loops that are gone.
    m_serving = false;
}

// Meant for another thread than the one in run. Between a successful start and run this waits
// until run has begun, so run must follow.
void Server::stop()
{
    // The library ignores a stop that comes before its loop has begun, and would then
    // serve on: wait for the loops first.
    while (m_serving && (!m_http->is_running() || !m_operations->is_running()))
        std::this_thread::yield();
    // Null when start failed early or was never called.
    if (m_http)
        m_http->stop();
    if (m_operations)
        m_operations->stop();
}

// Creates the route objects and registers their handlers. Objects that others refer to come first:
// the hash pool before the auth routes, and those and the launch tokens before the launch token
// routes.
void Server::addRoutes()
{
    m_contentRoutes = std::make_unique<ContentRoutes>(m_content);
    m_hashing = std::make_unique<HashPool>(m_config.hashThreads, m_config.hashQueue);
    m_authRoutes = std::make_unique<AuthRoutes>(*m_accounts, *m_hashing, *m_throttle);
    m_appearanceRoutes = std::make_unique<AppearanceRoutes>(*m_accounts);
    m_runtimeRoutes = std::make_unique<RuntimeRoutes>(m_content, m_config.publicUrl);
    m_operationsRoutes = std::make_unique<OperationsRoutes>(*m_accounts, m_metrics);
    ContentRoutes *content = m_contentRoutes.get();
    AuthRoutes *auth = m_authRoutes.get();
    AppearanceRoutes *appearance = m_appearanceRoutes.get();
    RuntimeRoutes *runtime = m_runtimeRoutes.get();
    LaunchTokens::Policy tokenPolicy;
    tokenPolicy.lifetime = m_config.launchTokenLifetime;
    m_launchTokens = std::make_unique<LaunchTokens>(*m_accounts, tokenPolicy);
    m_launchTokenRoutes =
        std::make_unique<LaunchTokenRoutes>(*m_accounts, *m_authRoutes, *m_launchTokens);
    LaunchTokenRoutes *launch = m_launchTokenRoutes.get();
    OperationsRoutes *operations = m_operationsRoutes.get();
    // The path stays registered when registration is closed, so clients get a 403 with a code they
    // can tell apart and not a plain 404.
    const Handler registration = m_config.registrationOpen
        ? bind(auth, &AuthRoutes::registerAccount)
        : [](const httplib::Request &, httplib::Response &res) {
              Replies::sendCodedError(res,
                  403,
                  "registration_closed",
                  QStringLiteral("Registration is closed on this server"));
          };

    // Patterns are regular expressions matched against the whole path, so /manifest.json does not
    // swallow /manifest.json.sig. A group takes one path segment and reaches the handler as
    // matches[1]: /versions/1.2.jar gives 1.2.
    const Route routes[] = {
        { Route::Get, "/manifest.json", bind(content, &ContentRoutes::manifest) },
        { Route::Get, "/manifest.json.sig", bind(content, &ContentRoutes::manifestSignature) },
        { Route::Get, R"(/versions/([^/]+)\.jar)", bind(content, &ContentRoutes::jar) },
        { Route::Get, R"(/launcher/([^/]+))", bind(content, &ContentRoutes::launcherBuild) },

        { Route::Post, "/auth/register", registration },
        { Route::Post, "/auth/login", bind(auth, &AuthRoutes::login) },
        { Route::Post, "/auth/change-password", bind(auth, &AuthRoutes::changePassword) },
        { Route::Get, "/auth/validate", bind(launch, &LaunchTokenRoutes::validate) },
        // The session's launch tokens end with it, in the store.
        { Route::Post, "/auth/logout", bind(auth, &AuthRoutes::logout) },
        { Route::Post, "/auth/launch-token", bind(launch, &LaunchTokenRoutes::issue) },
        { Route::Post, "/auth/launch-token/revoke", bind(launch, &LaunchTokenRoutes::revoke) },
        { Route::Post, "/auth/rename", bind(auth, &AuthRoutes::rename) },
        { Route::Post, "/auth/password", bind(auth, &AuthRoutes::changeSessionPassword) },
        { Route::Delete, "/auth/account", bind(auth, &AuthRoutes::deleteAccount) },

        { Route::Post, "/skins/upload", bind(appearance, &AppearanceRoutes::uploadSkin) },
        { Route::Post, "/models/upload", bind(appearance, &AppearanceRoutes::uploadModel) },
        { Route::Get, R"(/skins/([^/]+)\.png)", bind(appearance, &AppearanceRoutes::skin) },
        { Route::Get, R"(/models/([^/]+)\.json)", bind(appearance, &AppearanceRoutes::model) },

        { Route::Get, RuntimeRoutes::binaryPath(), bind(runtime, &RuntimeRoutes::binary) },
        { Route::Get, R"(/runtime/([^/]+))", bind(runtime, &RuntimeRoutes::file) },
        { Route::Get, "/v3/assets/latest/11/hotspot", bind(runtime, &RuntimeRoutes::assets) },
    };
    for (const Route &route : routes) {
        // Notes the pattern before the handler runs, so the record names the route and not the
        // path, which differs per account or file. The handler is copied, as the table is gone
        // when this method returns.
        const Handler marked = [pattern = route.pattern, handler = route.handler](
                                   const httplib::Request &req, httplib::Response &res) {
            HttpServer::markRoute(pattern);
            handler(req, res);
        };
        if (route.method == Route::Get)
            m_http->Get(route.pattern, marked);
        else if (route.method == Route::Delete)
            m_http->Delete(route.pattern, marked);
        else
            m_http->Post(route.pattern, marked);
    }
    const Route operationsRoutes[] = {
        { Route::Get, "/healthz", bind(operations, &OperationsRoutes::health) },
        { Route::Get, "/metrics", bind(operations, &OperationsRoutes::metrics) },
    };
    // Registered with Get whatever the row's method says, so another method here would need a
    // branch like the one above.
    for (const Route &route : operationsRoutes) {
        m_operations->Get(route.pattern,
            [pattern = route.pattern, handler = route.handler](
                const httplib::Request &req, httplib::Response &res) {
                HttpServer::markRoute(pattern);
                handler(req, res);
            });
    }
    // Last, as it takes pointers to the listener and the hash pool made before.
    addMetrics();
}

// Connects the request observer and the live values to the metrics. The values are functions,
// called when metrics are collected, so they show the state at that time.
void Server::addMetrics()
{
    const auto observe = [this](const RequestRecord &record) {
        RequestLog::write(record);
        m_metrics.record(record);
    };
    // Both listeners share the observer, so health checks and metrics requests are logged and
    // counted as well.
    m_http->setRequestObserver(observe);
    m_operations->setRequestObserver(observe);
    // The functions below capture these plain pointers, so neither object may be replaced or
    // destroyed while metrics can still be asked for.
    HttpServer *http = m_http.get();
    HashPool *hashing = m_hashing.get();
    m_metrics.addValue("tarnwick_active_connections", "gauge", "Open client connections.", [http] {
        return http->activeConnections();
    });
    // Totals are declared as counters, which only grow; values that can also fall, such as open
    // connections or queue length, are gauges.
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
    // Queue length and running hashes are separate: a full set of running hashes with an empty
    // queue is just busy, while a growing queue means logins wait.
    m_metrics.addValue(
        "tarnwick_hash_queue_length", "gauge", "Password hashes waiting for a thread.", [hashing] {
            return hashing->queued();
        });
    m_metrics.addValue(
        "tarnwick_hash_running", "gauge", "Password hashes being computed.", [hashing] {
            return hashing->running();
        });
}
