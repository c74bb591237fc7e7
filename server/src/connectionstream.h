#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>

// One client connection as cpp-httplib's parser sees it, plain or TLS, with deadlines
// for the whole request head and for the body rather than only per read: a client
// that trickles a byte every few seconds is cut off when its head deadline passes. The
// head is bounded in size and lines too, so that it cannot fill the memory.
class ConnectionStream : public httplib::Stream
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t MAX_HEAD_BYTES = 64 * 1024;
    static constexpr int MAX_HEADER_LINES = 100;

    // Takes a non-blocking socket; `ssl` (may be null) is owned from here on. While no
    // byte of a request has come, `cancelled` is asked now and then and ends the wait.
    ConnectionStream(int fd,
        SSL *ssl,
        std::chrono::milliseconds writeTimeout,
        std::function<bool(const ConnectionStream &)> cancelled);
    ~ConnectionStream() override;
    ConnectionStream(const ConnectionStream &) = delete;
    ConnectionStream &operator=(const ConnectionStream &) = delete;

    // The TLS handshake, when there is one, within the deadline.
    bool handshake(Clock::time_point deadline);
    // Arms the deadlines of the next request: its head by `headDeadline`, its body
    // within `bodyTime` of the head's end.
    void startRequest(Clock::time_point headDeadline, std::chrono::milliseconds bodyTime);
    // Whether the next request begins before `deadline`, polled in slices so that
    // `giveUp` (asked between them) can end the wait early.
    template <typename GiveUp> bool waitForRequest(Clock::time_point deadline, GiveUp giveUp)
    {
        m_idleSince = Clock::now().time_since_epoch().count();
        while (!hasBuffered()) {
            const auto slice = std::min(deadline, Clock::now() + std::chrono::milliseconds(200));
            if (waitReadable(slice))
                return true;
            if (Clock::now() >= deadline || giveUp())
                return false;
        }
        return true;
    }
    // When the head deadline passed or the head grew too large, the parser's own answer
    // is dropped and refusal()'s status (408 or 431) sent instead, so the client learns why.
    int refusal() const { return m_refusal; }
    void answerRefusal();
    // When the current request's first byte was read.
    Clock::time_point requestBegan() const { return m_began; }
    // Since when the connection has waited for a request of which nothing has come;
    // time_point::max() while a request is being read or answered.
    Clock::time_point idleSince() const { return Clock::time_point(Clock::duration(m_idleSince)); }
    void shutdown();
    // After an answer given before the request was read to its end: ends the sending side,
    // then reads and drops what the client still sends, up to `maxBytes` or `deadline`,
    // so that closing does not reset the connection before the client has read the answer.
    void discardInput(Clock::time_point deadline, size_t maxBytes);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char *ptr, size_t size) override;
    ssize_t write(const char *ptr, size_t size) override;
    void get_remote_ip_and_port(std::string &ip, int &port) const override;
    void get_local_ip_and_port(std::string &ip, int &port) const override;
    int socket() const override { return m_fd; }

private:
    bool hasBuffered() const;
    bool waitReadable(Clock::time_point deadline) const;
    bool waitFor(short events, Clock::time_point deadline) const;
    ssize_t fill();
    bool track(const char *data, size_t size);

    int m_fd;
    SSL *m_ssl;
    std::chrono::milliseconds m_writeTimeout;
    std::function<bool(const ConnectionStream &)> m_cancelled;
    char m_buffer[4096];
    size_t m_begin = 0;
    size_t m_end = 0;
    Clock::time_point m_deadline;
    Clock::time_point m_began;
    bool m_begun = false;
    std::chrono::milliseconds m_bodyTime { 0 };
    bool m_inHead = false;
    int m_refusal = 0;
    unsigned m_tail = 0; // the last four bytes of the head read so far
    size_t m_headBytes = 0;
    int m_headLines = 0;
    std::atomic<Clock::rep> m_idleSince;
};
