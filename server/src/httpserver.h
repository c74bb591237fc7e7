#pragma once

#include "requestlog.h"

#include <QString>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>

struct ConnectionLimits
{
    int maxConnections = 512;
    std::chrono::milliseconds headTimeout { 10000 };
    std::chrono::milliseconds bodyTimeout { 30000 };
    std::chrono::milliseconds keepAliveTimeout { 5000 };
    std::chrono::milliseconds writeTimeout { 10000 };
    int keepAliveRequests = 100;
};

// cpp-httplib's router and parser behind our own connection handling: a bound on open
// connections (more are answered 503 at once), deadlines for the whole request head and
// body, idle keep-alive connections let go early while the server is busy, and TLS.
class HttpServer : public httplib::Server
{
public:
    explicit HttpServer(const ConnectionLimits &limits);
    ~HttpServer() override;

    // Serves HTTPS with a PEM certificate chain and key; false with a reason on failure.
    bool useTls(const QString &certFile, const QString &keyFile, QString *error);
    bool isTls() const { return m_tls != nullptr; }
    // A longer accept queue than the library's, for bursts of connections; after binding.
    void widenBacklog();
    int activeConnections() const { return m_active.load(); }
    long refusedConnections() const { return m_refused.load(); }
    long headTimeouts() const { return m_headTimeouts.load(); }
    // Called on the connection's thread after each answered request.
    void setRequestObserver(std::function<void(const RequestRecord &)> observer);
    // Names the route of the request being handled on this thread, from its handler.
    static void markRoute(const char *pattern);

private:
    bool process_and_close_socket(socket_t sock) override;
    bool serve(int fd);
    void refuse(int fd);
    bool busy() const { return m_active.load() > m_limits.maxConnections * 3 / 4; }
    bool stopping() const { return svr_sock_ == INVALID_SOCKET; }

    ConnectionLimits m_limits;
    std::atomic<int> m_active { 0 };
    std::atomic<long> m_refused { 0 };
    std::atomic<long> m_headTimeouts { 0 };
    std::function<void(const RequestRecord &)> m_observer;
    SSL_CTX *m_tls = nullptr;
};
