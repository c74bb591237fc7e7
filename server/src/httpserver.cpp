#include "httpserver.h"

#include "connectionpool.h"
#include "connectionstream.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <string>

namespace {

thread_local RequestRecord *t_request = nullptr;

// What a refused request may still send before the connection closes, for the client to
// read the refusal rather than a reset; no more than a body may be.
constexpr std::chrono::seconds LINGER_TIME { 1 };
constexpr size_t LINGER_BYTES = 2 * 1024 * 1024;

// A request with neither a length nor chunks has no body (RFC 9112, 6.3); the library would
// wait for the connection to close instead.
void withoutBodyIsEmpty(httplib::Request &req)
{
    if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding"))
        req.set_header("Content-Length", "0");
}

bool isIdentity(const std::string &encoding)
{
    std::string lower;
    for (const char c : encoding) {
        if (c != ' ' && c != '\t')
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower.empty() || lower == "identity";
}

}

HttpServer::HttpServer(const ConnectionLimits &limits)
    : m_limits(limits)
    , m_slots(limits.maxConnections, limits.maxPerAddress)
{
    // What the Keep-Alive header promises is what serve() does.
    set_keep_alive_max_count(static_cast<size_t>(m_limits.keepAliveRequests));
    set_keep_alive_timeout(static_cast<time_t>(
        std::chrono::duration_cast<std::chrono::seconds>(m_limits.keepAliveTimeout).count()));
    // The library would inflate a compressed body past the size bound, which counts the bytes
    // on the wire; no client of ours compresses, so such a body is refused before it is read.
    set_pre_routing_handler([](const httplib::Request &req, httplib::Response &res) {
        const auto encodings = req.headers.equal_range("Content-Encoding");
        for (auto it = encodings.first; it != encodings.second; ++it) {
            if (isIdentity(it->second))
                continue;
            if (t_request)
                t_request->closeAfter = true;
            res.status = 415;
            res.set_header("Accept-Encoding", "identity");
            res.set_header("Connection", "close");
            res.set_content(
                "{\"error\":\"Request bodies may not be compressed\"}", "application/json");
            return HandlerResponse::Handled;
        }
        return HandlerResponse::Unhandled;
    });
    // Room beyond the bound for the threads that only answer 503 and close.
    const size_t threads = static_cast<size_t>(m_limits.maxConnections) + 16;
    new_task_queue = [threads] {
        return new ConnectionPool(threads);
    };
    set_logger([](const httplib::Request &req, const httplib::Response &res) {
        if (!t_request)
            return;
        t_request->method = req.method;
        t_request->path = req.path;
        t_request->status = res.status;
    });
}

void HttpServer::setRequestObserver(std::function<void(const RequestRecord &)> observer)
{
    m_observer = std::move(observer);
}

void HttpServer::markRoute(const char *pattern)
{
    if (t_request)
        t_request->route = pattern;
}

HttpServer::~HttpServer()
{
    SSL_CTX_free(m_tls);
}

bool HttpServer::useTls(const QString &certFile, const QString &keyFile, QString *error)
{
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    const bool ok = ctx && SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1
        && SSL_CTX_use_certificate_chain_file(ctx, certFile.toLocal8Bit().constData()) == 1
        && SSL_CTX_use_PrivateKey_file(ctx, keyFile.toLocal8Bit().constData(), SSL_FILETYPE_PEM)
            == 1
        && SSL_CTX_check_private_key(ctx) == 1;
    if (!ok) {
        SSL_CTX_free(ctx);
        *error =
            QStringLiteral("Cannot use the certificate %1 with the key %2").arg(certFile, keyFile);
        return false;
    }
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE);
    m_tls = ctx;
    return true;
}

void HttpServer::widenBacklog()
{
    ::listen(svr_sock_, SOMAXCONN);
}

bool HttpServer::process_and_close_socket(socket_t sock)
{
    ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
    // The head and the body go out in separate writes; without this the second one
    // waits for the client's delayed acknowledgement.
    const int on = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    bool ok = true;
    {
        ConnectionSlots::Slot slot(m_slots, sock);
        if (slot.verdict() != ConnectionSlots::Verdict::Admitted)
            refuse(sock);
        else
            ok = serve(sock, slot);
    }
    // Only once its slot is given back: until then the slots may shut this socket down.
    ::close(sock);
    return ok;
}

// While room is short, a connection that has sent nothing for a while goes first.
bool HttpServer::shedWhileIdle(const ConnectionStream &stream)
{
    if (stopping())
        return true;
    if (!busy() || ConnectionStream::Clock::now() - stream.idleSince() < m_limits.idleWhenBusy)
        return false;
    ++m_shedIdle;
    return true;
}

// At the bound a client learns at once that it should come back, rather than waiting.
void HttpServer::refuse(int fd)
{
    if (m_tls)
        return;
    static const std::string body = "{\"error\":\"The server is too busy\"}";
    static const std::string answer = "HTTP/1.1 503 Service Unavailable\r\n"
                                      "Retry-After: 5\r\n"
                                      "Content-Type: application/json\r\n"
                                      "Content-Length: "
        + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_RDWR);
}

bool HttpServer::serve(int fd, ConnectionSlots::Slot &slot)
{
    using Clock = ConnectionStream::Clock;
    ConnectionStream stream(fd,
        m_tls ? SSL_new(m_tls) : nullptr,
        m_limits.writeTimeout,
        [this](const ConnectionStream &waiting) {
            return shedWhileIdle(waiting);
        });
    slot.watch(&stream);
    struct Unwatch
    {
        ConnectionSlots::Slot &slot;
        ~Unwatch() { slot.watch(nullptr); }
    } unwatch { slot };
    if (!stream.handshake(Clock::now() + m_limits.headTimeout))
        return false;
    bool ok = true;
    for (int served = 0; served < m_limits.keepAliveRequests; ++served) {
        if (served > 0 && !stream.waitForRequest(Clock::now() + m_limits.keepAliveTimeout, [this] {
                return stopping() || busy();
            }))
            break;
        stream.startRequest(Clock::now() + m_limits.headTimeout, m_limits.bodyTimeout);
        const bool last = served + 1 == m_limits.keepAliveRequests || stopping() || busy();
        bool clientCloses = false;
        RequestRecord record;
        t_request = &record;
        ok = process_request(stream, last, clientCloses, withoutBodyIsEmpty);
        t_request = nullptr;
        if (const int refusal = stream.refusal()) {
            ++(refusal == 431 ? m_headsTooLarge : m_headTimeouts);
            stream.answerRefusal();
            if (refusal == 431)
                stream.discardInput(Clock::now() + LINGER_TIME, LINGER_BYTES);
            break;
        }
        if (record.status != 0 && m_observer) {
            record.seconds =
                std::chrono::duration<double>(Clock::now() - stream.requestBegan()).count();
            m_observer(record);
        }
        if (record.closeAfter)
            stream.discardInput(Clock::now() + LINGER_TIME, LINGER_BYTES);
        if (!ok || clientCloses || last || record.closeAfter)
            break;
    }
    stream.shutdown();
    return ok;
}
