/*
 * Moves bytes between a non-blocking socket, plain or under TLS, and cpp-httplib's parser, and
 * cuts off requests that are too slow or whose head is too big. After handshake(), startRequest()
 * arms a request; read() then hands out bytes from m_buffer, refills it through fill() and shows
 * them to track(), which finds the end of the head. A limit broken in fill() or track() is kept in
 * m_refusal, which silences write() until answerRefusal() sends the matching status. TLS results
 * are mapped to the errno convention of recv and send, so both kinds of connection share the same
 * wait loops.
 */
#include "connectionstream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace {

void addressOf(const sockaddr_storage &address, std::string &ip, int &port)
{
    // Zeroed, so an address of another family gives an empty ip; the port is then left as the
    // caller had it.
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(&address);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&address);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    ip = text;
}

// What SSL_read or SSL_write returned, in the manner of recv and send: -1 with EAGAIN and
// the events to wait for while TLS needs another round trip, -1 with EIO when it failed.
ssize_t tlsResult(SSL *ssl, int rc, short *wanted)
{
    // A return of 0 is a failure here too: when the peer closes its TLS side, the result is -1
    // with EIO, not the 0 that recv gives.
    if (rc > 0)
        return rc;
    const int error = SSL_get_error(ssl, rc);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        *wanted = error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
        errno = EAGAIN;
    } else {
        errno = EIO;
    }
    return -1;
}

int millisecondsUntil(ConnectionStream::Clock::time_point deadline)
{
    // Cut at 0 because poll() takes a negative timeout as "wait forever". Fractions are dropped:
    // 0.9 ms left gives 0, a poll that returns at once.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - ConnectionStream::Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}

ConnectionStream::ConnectionStream(int fd,
    SSL *ssl,
    std::chrono::milliseconds writeTimeout,
    std::function<bool(const ConnectionStream &)> cancelled)
    : m_fd(fd)
    , m_ssl(ssl)
    , m_writeTimeout(writeTimeout)
    , m_cancelled(std::move(cancelled))
    , m_idleSince(Clock::now().time_since_epoch().count())
{
    // SSL_set_fd does not hand over the socket, so SSL_free in the destructor leaves the
    // descriptor open for its owner to close.
    if (m_ssl)
        SSL_set_fd(m_ssl, m_fd);
}

ConnectionStream::~ConnectionStream()
{
    if (m_ssl)
        SSL_free(m_ssl);
}

bool ConnectionStream::handshake(Clock::time_point deadline)
{
    if (!m_ssl)
        return true;
    // Each round retries SSL_accept once the socket is ready for what TLS asked for, which may be
    // reading or writing. The idle time set by the constructor still stands meanwhile, so a
    // connection in its handshake counts as idle.
    for (;;) {
        short wanted = 0;
        if (tlsResult(m_ssl, SSL_accept(m_ssl), &wanted) > 0)
            return true;
        if (errno != EAGAIN)
            return false;
        // Sliced, so that a connection that sends nothing can be let go when room is short.
        const auto slice = std::min(deadline, Clock::now() + std::chrono::milliseconds(200));
        // An empty slice alone is no failure; it ends the handshake only when the deadline has
        // passed or the connection is cancelled.
        if (!waitFor(wanted, slice) && (Clock::now() >= deadline || m_cancelled(*this)))
            return false;
    }
}

void ConnectionStream::startRequest(
    Clock::time_point headDeadline, std::chrono::milliseconds bodyTime)
{
    // m_deadline serves the head first and is replaced by the body's in track(). m_begin and m_end
    // are left alone on purpose: they may hold the start of a request the client sent right behind
    // the previous one.
    m_deadline = headDeadline;
    m_bodyTime = bodyTime;
    m_inHead = true;
    m_refusal = 0;
    m_tail = 0;
    m_headBytes = 0;
    m_headLines = 0;
    m_begun = false;
    m_began = Clock::now();
}

void ConnectionStream::shutdown()
{
    // Sends the TLS close notice without waiting for the client's, and must come before the socket
    // itself is shut down.
    if (m_ssl)
        SSL_shutdown(m_ssl);
    ::shutdown(m_fd, SHUT_RDWR);
}

void ConnectionStream::discardInput(Clock::time_point deadline, size_t maxBytes)
{
    // TLS would need its own close first; such a client is left to the reset.
    if (m_ssl)
        return;
    ::shutdown(m_fd, SHUT_WR);
    size_t dropped = 0;
    // m_buffer is mere scratch space here and m_begin and m_end do not follow, so nothing may be
    // read from the stream afterwards. The last recv may pass maxBytes by up to 4095 bytes.
    while (dropped < maxBytes && waitFor(POLLIN, deadline)) {
        const ssize_t n = ::recv(m_fd, m_buffer, sizeof m_buffer, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return;
        dropped += n > 0 ? static_cast<size_t>(n) : 0;
    }
}

bool ConnectionStream::hasBuffered() const
{
    // Bytes that OpenSSL has already decrypted no longer show up in poll(), so waiting on the
    // socket without asking SSL_pending could stall with data at hand.
    return m_begin < m_end || (m_ssl && SSL_pending(m_ssl) > 0);
}

bool ConnectionStream::waitFor(short events, Clock::time_point deadline) const
{
    pollfd fd { m_fd, events, 0 };
    for (;;) {
        // The time left is worked out anew after a signal, so interruptions do not stretch the
        // wait. An error or hang-up on the socket also counts as ready; the next read or write
        // then reports it.
        const int rc = ::poll(&fd, 1, millisecondsUntil(deadline));
        if (rc > 0)
            return true;
        if (rc == 0 || errno != EINTR)
            return false;
    }
}

bool ConnectionStream::waitReadable(Clock::time_point deadline) const
{
    return hasBuffered() || waitFor(POLLIN, deadline);
}

bool ConnectionStream::is_readable() const
{
    return waitReadable(m_deadline);
}

bool ConnectionStream::is_writable() const
{
    return waitFor(POLLOUT, Clock::now() + m_writeTimeout);
}

ssize_t ConnectionStream::fill()
{
    // read() calls this only with an empty buffer, so nothing is lost by the reset.
    m_begin = m_end = 0;
    for (;;) {
        // Checked before each attempt, so bytes that keep trickling in cannot carry a request past
        // its deadline. A late head is answered with 408, a late body just fails the read.
        if (Clock::now() >= m_deadline) {
            if (m_inHead)
                m_refusal = 408;
            return -1;
        }
        short wanted = POLLIN;
        const ssize_t n = m_ssl
            ? tlsResult(m_ssl, SSL_read(m_ssl, m_buffer, sizeof m_buffer), &wanted)
            : ::recv(m_fd, m_buffer, sizeof m_buffer, 0);
        if (n == 0)
            return 0;
        if (n > 0) {
            m_end = static_cast<size_t>(n);
            return n;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return -1;
        if (!m_begun && m_cancelled) {
            // Nothing of this request yet: a stopping server need not wait for it.
            const auto slice = std::min(m_deadline, Clock::now() + std::chrono::milliseconds(200));
            if (!waitFor(wanted, slice) && m_cancelled(*this))
                return -1;
            continue;
        }
        if (!waitFor(wanted, m_deadline)) {
            if (m_inHead)
                m_refusal = 408;
            return -1;
        }
    }
}

// Watches for the blank line that ends the head: from there on the body's deadline counts.
// False once the head is longer, or has more lines, than a request may send.
bool ConnectionStream::track(const char *data, size_t size)
{
    // m_tail outlives the call, so a blank line split over two reads is still found. Its final
    // newline returns before the counting: a request line and 100 headers make 101 counted lines
    // and pass, a 102nd gives 431. Likewise 65536 bytes pass and one more does not.
    for (size_t i = 0; i < size && m_inHead; ++i) {
        m_tail = (m_tail << 8) | static_cast<unsigned char>(data[i]);
        if (m_tail == 0x0d0a0d0a) {
            m_inHead = false;
            m_deadline = Clock::now() + m_bodyTime;
            return true;
        }
        // The request line, then the header lines.
        if (++m_headBytes > MAX_HEAD_BYTES
            || (data[i] == '\n' && ++m_headLines > MAX_HEADER_LINES + 1)) {
            m_refusal = 431;
            return false;
        }
    }
    return true;
}

ssize_t ConnectionStream::read(char *ptr, size_t size)
{
    if (m_begin == m_end) {
        const ssize_t n = fill();
        if (n <= 0)
            return n;
    }
    // Set by an earlier track(): what is left in the buffer must not reach the parser.
    if (m_refusal)
        return -1;
    if (!m_begun) {
        m_begun = true;
        m_began = Clock::now();
        // ConnectionSlots looks for an idle time below time_point::max(), so this value keeps a
        // connection with a request under way from being taken.
        m_idleSince = Clock::time_point::max().time_since_epoch().count();
    }
    const size_t n = std::min(size, m_end - m_begin);
    std::memcpy(ptr, m_buffer + m_begin, n);
    m_begin += n;
    if (!track(ptr, n))
        return -1;
    return static_cast<ssize_t>(n);
}

void ConnectionStream::answerRefusal()
{
    static const char timeout[] = "HTTP/1.1 408 Request Timeout\r\n"
                                  "Content-Length: 0\r\n"
                                  "Connection: close\r\n\r\n";
    static const char tooLarge[] = "HTTP/1.1 431 Request Header Fields Too Large\r\n"
                                   "Content-Length: 0\r\n"
                                   "Connection: close\r\n\r\n";
    const bool large = m_refusal == 431;
    // Cleared first, since write() drops whatever it is given while a refusal is set.
    m_refusal = 0;
    if (large)
        write(tooLarge, sizeof tooLarge - 1);
    else
        write(timeout, sizeof timeout - 1);
}

ssize_t ConnectionStream::write(const char *ptr, size_t size)
{
    // Claims success, so that the parser's own answer vanishes without looking like a failed
    // connection.
    if (m_refusal)
        return static_cast<ssize_t>(size);
    size_t written = 0;
    while (written < size) {
        short wanted = POLLOUT;
        // SSL_write takes an int, hence pieces of at most 1 MiB. After a wait `written` is
        // unchanged, so the retry repeats the same pointer and length, as OpenSSL requires.
        const int chunk = static_cast<int>(std::min<size_t>(size - written, 1 << 20));
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the process.
        const ssize_t n = m_ssl ? tlsResult(m_ssl, SSL_write(m_ssl, ptr + written, chunk), &wanted)
                                : ::send(m_fd, ptr + written, size - written, MSG_NOSIGNAL);
        if (n > 0) {
            written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return -1;
        // A reader that takes nothing for this long is gone or stalling on purpose.
        if (!waitFor(wanted, Clock::now() + m_writeTimeout))
            return -1;
    }
    return static_cast<ssize_t>(written);
}

void ConnectionStream::get_remote_ip_and_port(std::string &ip, int &port) const
{
    // When the lookup fails, as for a client already gone, ip and port keep the caller's values;
    // the local variant below does the same.
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    if (::getpeername(m_fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        addressOf(address, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string &ip, int &port) const
{
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    if (::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        addressOf(address, ip, port);
}
