#pragma once

#include "connectionslots.h"
#include "requestlog.h"

#include <QString>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>

class ConnectionStream;

struct ConnectionLimits
{
    int maxConnections = 512;
    int maxPerAddress = 64;
    // While the server is busy, a connection that has sent nothing for this long goes.
    std::chrono::milliseconds idleWhenBusy { 1000 };
    std::chrono::milliseconds headTimeout { 10000 };
    std::chrono::milliseconds bodyTimeout { 30000 };
    std::chrono::milliseconds keepAliveTimeout { 5000 };
    std::chrono::milliseconds writeTimeout { 10000 };
    int keepAliveRequests = 100;
};

// cpp-httplib's router and parser behind our own connection handling: a bound on open
// connections overall and per client address (more are answered 503 at once), deadlines
// for the whole request head and body, a bounded head, encoded request bodies refused,
// idle connections let go first while the server is busy, and TLS.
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
    int activeConnections() const { return m_slots.open(); }
    long refusedConnections() const { return m_slots.refusedFull() + m_slots.refusedAddress(); }
    long refusedForAddress() const { return m_slots.refusedAddress(); }
    long shedConnections() const { return m_slots.taken() + m_shedIdle.load(); }
    long headTimeouts() const { return m_headTimeouts.load(); }
    long headsTooLarge() const { return m_headsTooLarge.load(); }
    // Called on the connection's thread after each answered request.
    void setRequestObserver(std::function<void(const RequestRecord &)> observer);
    // Names the route of the request being handled on this thread, from its handler.
    static void markRoute(const char *pattern);

private:
    bool process_and_close_socket(socket_t sock) override;
    bool serve(int fd, ConnectionSlots::Slot &slot);
    void refuse(int fd);
    bool busy() const { return m_slots.busy(); }
    bool stopping() const { return svr_sock_ == INVALID_SOCKET; }
    bool shedWhileIdle(const ConnectionStream &stream);

    ConnectionLimits m_limits;
    ConnectionSlots m_slots;
    std::atomic<long> m_shedIdle { 0 };
    std::atomic<long> m_headTimeouts { 0 };
    std::atomic<long> m_headsTooLarge { 0 };
    std::function<void(const RequestRecord &)> m_observer;
    SSL_CTX *m_tls = nullptr;
};
