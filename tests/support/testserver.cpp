/*
 * Runs an HTTP or HTTPS server on the loopback address and answers from a table of routes.
 * accept() wraps a new socket in a Connection, which buffers input, records each request it can
 * parse, gets a Response from dispatch() and feeds it out through pump() as the socket drains. A
 * response can be delayed, slowed, endless, cut off, stalled or reset. There is no thread here:
 * signals and timers drive everything, so the event loop must run while a client waits. Call
 * listen() first, since the port and the certificate do not exist before it.
 */
#include "testserver.h"

#include "selfsignedcert.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <memory>
#include <sys/socket.h>

namespace {

// Body data is handed to the socket in pieces of this size, and only while less than the high
// water mark is still queued, so a huge file neither fills memory nor blocks the event loop.
constexpr qint64 CHUNK_SIZE = 256 * 1024;
// Compared before a piece is taken, so the queue can pass this mark by about one piece.
constexpr qint64 HIGH_WATER = 1024 * 1024;
// A request head larger than this is refused rather than buffered without end.
constexpr int MAX_HEAD = 64 * 1024;
// A rate-limited body is topped up this often.
constexpr int RATE_TICK_MS = 10;
// Stands in for the length of a body without an end. Being the largest value, it lets a cut at any
// smaller offset still take effect in begin().
constexpr qint64 ENDLESS = std::numeric_limits<qint64>::max();

// A code without a case gets a filler word, so the status line keeps its three parts.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 413:
        return "Payload Too Large";
    case 416:
        return "Range Not Satisfiable";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

bool hasHeader(const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &name)
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto &h) {
        return h.first.compare(name, Qt::CaseInsensitive) == 0;
    });
}

// One "bytes=first-last", "bytes=first-" or "bytes=-suffix" range of a body of `total` bytes,
// as [*first, *last]. False when the header is not a single byte range; an unsatisfiable one
// gives first >= total.
bool parseRange(const QByteArray &header, qint64 total, qint64 *first, qint64 *last)
{
    // With total 100, "bytes=10-500" gives [10, 99], "bytes=-30" gives [70, 99] and "bytes=-500"
    // gives [0, 99]. "bytes=100-" returns true with first 100, which the caller turns into a 416.
    // "bytes=5-3", a list with commas or an empty header returns false, and the whole body is
    // sent.
    const QByteArray value = header.trimmed();
    if (!value.startsWith("bytes=") || value.contains(','))
        return false;
    const QByteArray spec = value.mid(6).trimmed();
    const int dash = spec.indexOf('-');
    if (dash < 0)
        return false;
    const QByteArray from = spec.left(dash).trimmed();
    const QByteArray to = spec.mid(dash + 1).trimmed();
    bool ok = false;
    if (from.isEmpty()) {
        const qint64 suffix = to.toLongLong(&ok);
        if (!ok || suffix <= 0)
            return false;
        *first = std::max<qint64>(0, total - suffix);
        *last = total - 1;
        return true;
    }
    *first = from.toLongLong(&ok);
    if (!ok || *first < 0)
        return false;
    if (to.isEmpty()) {
        *last = total - 1;
        return true;
    }
    *last = to.toLongLong(&ok);
    if (!ok || *last < *first)
        return false;
    *last = std::min(*last, total - 1);
    return true;
}

// The pattern repeated to fill [offset, offset + length).
QByteArray repeated(const QByteArray &pattern, qint64 offset, qint64 length)
{
    // The pattern must not be empty, because its size is the divisor below. For "abc", offset 5
    // and length 4, copying starts at 5 % 3 = 2 and gives "c", then "abc" from the start: "cabc".
    // Pieces cut at any offset therefore join without a seam.
    QByteArray out;
    out.reserve(length);
    qint64 at = offset % pattern.size();
    while (out.size() < length) {
        const qint64 n = std::min<qint64>(pattern.size() - at, length - out.size());
        out.append(pattern.constData() + at, n);
        at = 0;
    }
    return out;
}

// Passes on the raw descriptor instead of letting QTcpServer create a plain socket, so that
// accept() can choose a TLS one. onIncoming must be set before listening starts: calling an empty
// std::function throws.
class Listener : public QTcpServer
{
public:
    std::function<void(qintptr)> onIncoming;

protected:
    void incomingConnection(qintptr descriptor) override { onIncoming(descriptor); }
};

}

// One client connection: parses requests one after the other (pipelined ones wait in the
// buffer until the response before them is complete) and sends each response.
class TestServer::Connection : public QObject
{
public:
    Connection(TestServer *server, QTcpSocket *socket)
        : QObject(server)
        , m_server(server)
        , m_socket(socket)
    {
        // The socket belongs to the connection and the connection to the server, so deleting the
        // outer object frees what is inside.
        socket->setParent(this);
        m_server->m_connections.append(this);
        connect(socket, &QTcpSocket::readyRead, this, [this] {
            readInput();
        });
        connect(socket, &QTcpSocket::bytesWritten, this, [this] {
            pump();
        });
        if (auto *tls = qobject_cast<QSslSocket *>(socket))
            connect(tls, &QSslSocket::encryptedBytesWritten, this, [this] {
                pump();
            });
        connect(socket, &QTcpSocket::disconnected, this, [this] {
            finish();
        });
        // An error that leaves the socket connected is ignored. Otherwise the connection is over,
        // and finish() copes with both this signal and disconnected arriving for the same loss.
        connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                finish();
        });
    }

    ~Connection() override { m_server->m_connections.removeOne(this); }

    void abort() { m_socket->abort(); }

private:
    // Takes the connection off the server's list at once but defers its deletion, because this
    // runs inside a signal of the socket that the deletion would destroy. Callbacks arriving in
    // between check m_finished.
    void finish()
    {
        if (m_finished)
            return;
        m_finished = true;
        m_server->m_connections.removeOne(this);
        m_sending = false;
        m_file.reset();
        deleteLater();
    }

    // A TLS socket moves plain bytes into a second, encrypted buffer. Both are counted, or the
    // first would look drained while the data still waits in memory.
    qint64 queued() const
    {
        qint64 n = m_socket->bytesToWrite();
        if (auto *tls = qobject_cast<QSslSocket *>(m_socket))
            n += tls->encryptedBytesToWrite();
        return n;
    }

    void readInput()
    {
        m_in += m_socket->readAll();
        processInput();
    }

    void processInput()
    {
        // A short response can complete inside start(), and pump() then calls back here. Returning
        // at once leaves the next pipelined request to the loop already running, which goes on
        // because m_busy is false again; without this, a long pipeline would nest one call inside
        // another.
        if (m_processing)
            return;
        m_processing = true;
        while (!m_finished && !m_busy) {
            Request request;
            const int result = parseRequest(&request);
            if (result == 0)
                break;
            // After a syntax error the start of the next request cannot be found, so the buffer is
            // dropped and the connection closes after the 400.
            if (result < 0) {
                m_in.clear();
                m_busy = true;
                Response bad;
                bad.status = 400;
                bad.body = "Bad request\n";
                m_closeWhenDone = true;
                start(bad, false, {});
                break;
            }
            // Recorded before a route is looked up, so requests answered with 404 are listed too;
            // malformed ones are not.
            m_server->m_requests.append(request);
            QPointer<Connection> self(this);
            emit m_server->requestReceived(request);
            if (!self || m_finished)
                break;
            const Response response = m_server->dispatch(request);
            if (!self || m_finished)
                break;
            m_busy = true;
            const QByteArray connection = request.header("connection").toLower();
            // HTTP/1.0 closes unless the client asks for keep-alive, while later versions stay
            // open unless it asks for close. Set anew for each request, since send() may also turn
            // it on.
            m_closeWhenDone =
                m_http10 ? !connection.contains("keep-alive") : connection.contains("close");
            start(response, request.method == "HEAD", request.header("range"));
        }
        m_processing = false;
    }

    // 1: a whole request was taken from the buffer; 0: need more data; -1: malformed.
    int parseRequest(Request *request)
    {
        const int headEnd = m_in.indexOf("\r\n\r\n");
        // Zero leaves the buffer untouched, and the next read parses it again from the start. The
        // limit applies while the blank line is missing, so a head that never ends fails once over
        // 65536 bytes.
        if (headEnd < 0)
            return m_in.size() > MAX_HEAD ? -1 : 0;
        const QList<QByteArray> lines = m_in.left(headEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        if (first.size() != 3 || !first.at(2).startsWith("HTTP/1."))
            return -1;
        request->method = first.at(0);
        const QByteArray target = first.at(1);
        const int q = target.indexOf('?');
        const QByteArray rawPath = q < 0 ? target : target.left(q);
        request->path = QUrl::fromPercentEncoding(rawPath);
        request->query = q < 0 ? QByteArray() : target.mid(q + 1);
        m_http10 = first.at(2) == "HTTP/1.0";
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const int colon = line.indexOf(':');
            if (colon <= 0)
                return -1;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            // Repeated headers are joined in order of arrival, as HTTP allows: "a" and "b" become
            // "a, b". Names are stored in lower case, which Request::header() relies on.
            auto it = request->headers.find(name);
            if (it != request->headers.end())
                it.value() += ", " + value;
            else
                request->headers.insert(name, value);
        }

        qint64 consumed = headEnd + 4;
        // Chunked coding takes precedence over any Content-Length. For "5\r\nhello\r\n0\r\n\r\n"
        // the size line moves pos by 3, the data and its line end by 7, the zero line by 3 and the
        // empty line by 2: 15 bytes consumed, with "hello" as the body.
        if (request->header("transfer-encoding").toLower().contains("chunked")) {
            QByteArray body;
            qint64 pos = consumed;
            for (;;) {
                const int lineEnd = m_in.indexOf("\r\n", pos);
                if (lineEnd < 0)
                    return awaitBody(*request);
                QByteArray sizeText = m_in.mid(pos, lineEnd - pos);
                const int ext = sizeText.indexOf(';');
                if (ext >= 0)
                    sizeText.truncate(ext);
                bool ok = false;
                const qint64 size = sizeText.trimmed().toLongLong(&ok, 16);
                if (!ok || size < 0)
                    return -1;
                pos = lineEnd + 2;
                if (size == 0) {
                    // Skip trailers up to the empty line.
                    for (;;) {
                        const int end = m_in.indexOf("\r\n", pos);
                        if (end < 0)
                            return awaitBody(*request);
                        const bool empty = end == pos;
                        pos = end + 2;
                        if (empty)
                            break;
                    }
                    break;
                }
                // The extra 2 are the line end after the chunk data, which must have arrived as
                // well before pos can step over it.
                if (m_in.size() < pos + size + 2)
                    return awaitBody(*request);
                body += m_in.mid(pos, size);
                pos += size + 2;
            }
            request->body = body;
            consumed = pos;
        } else {
            // Without this header the request has no body, and whatever follows the head belongs
            // to the next request.
            const QByteArray lengthText = request->header("content-length");
            if (!lengthText.isEmpty()) {
                bool ok = false;
                const qint64 length = lengthText.toLongLong(&ok);
                if (!ok || length < 0)
                    return -1;
                if (m_in.size() < consumed + length)
                    return awaitBody(*request);
                request->body = m_in.mid(consumed, length);
                consumed += length;
            }
        }
        // Removes just this request; bytes of a pipelined one stay at the front of the buffer.
        // Clearing the flag lets that request get its own 100 Continue.
        m_in.remove(0, consumed);
        m_continueSent = false;
        return 1;
    }

    // The head is complete but the body is not: a client that asked first gets its go-ahead.
    int awaitBody(const Request &request)
    {
        // parseRequest() comes here again on every read until the body is complete, so the flag
        // limits the interim answer to one per request.
        if (!m_continueSent && request.header("expect").toLower() == "100-continue") {
            m_continueSent = true;
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        }
        return 0;
    }

    void start(const Response &response, bool headOnly, const QByteArray &range)
    {
        // m_busy is already set, so pipelined requests wait through the delay too. The timer is
        // bound to this object and goes away with it; the m_finished check covers the time between
        // finish() and the deferred deletion.
        if (response.delayMs > 0) {
            QTimer::singleShot(
                response.delayMs, Qt::PreciseTimer, this, [this, response, headOnly, range] {
                    if (!m_finished)
                        send(response, headOnly, range);
                });
        } else {
            send(response, headOnly, range);
        }
    }

    void send(const Response &original, bool headOnly, const QByteArray &range)
    {
        // Tests for null rather than empty: a raw answer that is empty but not null still takes
        // this path and sends no bytes at all.
        if (!original.raw.isNull()) {
            sendRaw(original);
            return;
        }
        Response response = original;
        if (response.endless)
            response.contentLength = false;
        if (!response.contentLength && !response.chunked)
            m_closeWhenDone = true; // the close is what ends the body
        m_body = response.body;
        m_file.reset();
        qint64 total = m_body.size();
        if (!response.bodyFile.isEmpty()) {
            auto file = std::make_unique<QFile>(response.bodyFile);
            if (!file->open(QIODevice::ReadOnly)) {
                qWarning("TestServer: cannot open %s", qPrintable(response.bodyFile));
                Response error;
                error.status = 500;
                error.body = "Cannot open body file\n";
                send(error, headOnly, {});
                return;
            }
            total = file->size();
            m_file = std::move(file);
        }
        m_pattern.clear();
        if (response.endless) {
            // An endless body repeats the given body, or a block of 'x' when there is none, which
            // also keeps the pattern from being empty for repeated().
            m_pattern = m_body.isEmpty() ? QByteArray(4096, 'x') : m_body;
            m_file.reset();
            total = ENDLESS;
        }
        if (response.ranges && !response.endless)
            total = applyRange(&response, range, total);
        // These responses end at the head. A client would read any bytes after it as the start of
        // the next response.
        const bool noBody = headOnly || response.status == 204 || response.status == 304
            || (response.status >= 100 && response.status < 200);

        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
            + reasonPhrase(response.status) + "\r\n";
        for (const auto &header : response.headers)
            head += header.first + ": " + header.second + "\r\n";
        // A header set by the test suppresses the generated one, so a test can announce a length
        // that differs from what is sent. A HEAD response still carries the length the body would
        // have had.
        m_chunked = response.chunked && !noBody;
        if (m_chunked) {
            if (!hasHeader(response.headers, "Transfer-Encoding"))
                head += "Transfer-Encoding: chunked\r\n";
        } else if (response.contentLength && !hasHeader(response.headers, "Content-Length")
            && response.status != 204 && response.status != 304) {
            head += "Content-Length: " + QByteArray::number(total) + "\r\n";
        }
        if (m_closeWhenDone && !hasHeader(response.headers, "Connection"))
            head += "Connection: close\r\n";
        head += "\r\n";
        m_socket->write(head);

        m_total = noBody ? 0 : total;
        if (noBody)
            m_file.reset();
        begin(response);
    }

    // Answers a Range request with its part (or 416); the body length that remains.
    qint64 applyRange(Response *response, const QByteArray &range, qint64 total)
    {
        response->addHeader("Accept-Ranges", "bytes");
        qint64 first = 0;
        qint64 last = 0;
        // Only a 200 is turned into a partial answer, so an error or a redirect ignores the Range
        // header. A range that cannot be parsed leaves the response whole.
        if (response->status == 200 && parseRange(range, total, &first, &last)) {
            if (first >= total) {
                response->status = 416;
                response->addHeader("Content-Range", "bytes */" + QByteArray::number(total));
                m_body.clear();
                m_file.reset();
                total = 0;
            } else {
                response->status = 206;
                response->addHeader("Content-Range",
                    "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/'
                        + QByteArray::number(total));
                // The file needs just its start moved, because m_total later stops reading at the
                // end of the range. A body in memory is cut on both sides, since nextPiece()
                // counts from its beginning.
                if (m_file)
                    m_file->seek(first);
                else
                    m_body = m_body.mid(first, last - first + 1);
                total = last - first + 1;
            }
        }
        return total;
    }

    // The answer exactly as given, for heads no well-behaved server would send.
    void sendRaw(const Response &response)
    {
        // The raw bytes, head included, are sent as if they were a body, so the cut offsets and
        // the rate count from the first byte of the answer.
        m_body = response.raw;
        m_file.reset();
        m_pattern.clear();
        m_chunked = false;
        m_total = m_body.size();
        begin(response);
    }

    void begin(const Response &response)
    {
        m_sent = 0;
        m_limit = m_total;
        m_cut = Cut::None;
        const std::pair<qint64, Cut> cuts[] = { { response.closeAfter, Cut::Close },
            { response.resetAfter, Cut::Reset },
            { response.stallAfter, Cut::Stall } };
        // The smallest offset wins, and a negative one is off. With 1000 bytes, close at 500,
        // reset at 200 and stall at 800, the limit goes from 1000 to 500 to 200 and the reset
        // remains. At equal offsets the earlier entry wins. A cut at or past the end is ignored,
        // while 0 sends the head and no body.
        for (const auto &[after, cut] : cuts) {
            if (after >= 0 && after < m_limit) {
                m_limit = after;
                m_cut = cut;
            }
        }
        m_rate = response.bytesPerSecond;
        m_clock.start();
        m_sending = true;
        pump();
    }

    // What the rate allows to have been sent by now.
    qint64 allowance() const
    {
        if (m_rate <= 0)
            return m_limit;
        // One tick is credited in advance so the first call can send. At 1000 bytes per second
        // that is 10 bytes at once and 100 after 90 ms. At 50 per second the first result rounds
        // down to 0 and is raised to 1, so a slow body still starts.
        const qint64 earned = m_rate * (m_clock.elapsed() + RATE_TICK_MS) / 1000;
        return std::min(m_limit, std::max<qint64>(earned, 1));
    }

    // A file is read from its current position, so its pieces must be taken in order and once
    // each; the other two sources are addressed by m_sent.
    QByteArray nextPiece(qint64 n)
    {
        if (!m_pattern.isEmpty())
            return repeated(m_pattern, m_sent, n);
        return m_file ? m_file->read(n) : m_body.mid(m_sent, n);
    }

    // Linger zero: the close sends a reset instead of an orderly end.
    void reset()
    {
        const linger hard { 1, 0 };
        const int fd = int(m_socket->socketDescriptor());
        if (fd >= 0)
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        m_socket->abort();
    }

    void pump()
    {
        if (!m_sending || m_finished)
            return;
        const qint64 allowed = allowance();
        while (m_sent < allowed && queued() < HIGH_WATER) {
            const qint64 n = std::min(CHUNK_SIZE, allowed - m_sent);
            QByteArray piece = nextPiece(n);
            // Happens when the file yields fewer bytes than its size promised. The response cannot
            // be completed any more, so the connection is dropped instead of leaving the client
            // waiting.
            if (piece.isEmpty()) {
                qWarning("TestServer: body source ended early");
                m_sending = false;
                m_socket->abort();
                return;
            }
            m_sent += piece.size();
            // Each piece becomes one chunk with its size in hex: a full piece of 262144 bytes is
            // announced as 40000. The framing is not counted in m_sent, so cuts and rates refer to
            // body bytes.
            const qint64 written = m_chunked
                ? m_socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n")
                : m_socket->write(piece);
            if (m_finished)
                return;
            if (written < 0 || m_socket->state() != QAbstractSocket::ConnectedState) {
                // The client went away; nothing more to send on this connection.
                m_sending = false;
                m_file.reset();
                return;
            }
        }
        if (m_sent < m_limit) {
            // A timer is needed just when the rate holds the body back; with a full queue,
            // bytesWritten calls pump() again. That signal can also arrive while a tick is due,
            // and the flag keeps a second timer from starting.
            if (m_sent >= allowed && !m_tickPending) {
                m_tickPending = true;
                QTimer::singleShot(RATE_TICK_MS, Qt::PreciseTimer, this, [this] {
                    m_tickPending = false;
                    pump();
                });
            }
            return; // continued on bytesWritten or the rate's next tick
        }
        // A reset drops whatever is still queued, so the bytes before it go out first.
        if (m_cut == Cut::Reset && queued() > 0)
            return;

        m_sending = false;
        m_file.reset();
        m_body.clear();
        // All three cuts return with m_busy still set, so no further request is taken from the
        // buffer by these paths. Close uses disconnectFromHost(), which sends what is queued
        // before it ends the connection.
        switch (m_cut) {
        case Cut::Stall:
            // Stays silent; the client has to give up on its own.
            return;
        case Cut::Close:
            m_socket->disconnectFromHost();
            return;
        case Cut::Reset:
            // Not from inside the socket's own signal: a TLS socket is still using itself.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (!m_finished)
                        reset();
                },
                Qt::QueuedConnection);
            return;
        case Cut::None:
            break;
        }
        // The zero-size chunk marks a complete body. A cut returns before it, so the client can
        // tell that the body was truncated.
        if (m_chunked)
            m_socket->write("0\r\n\r\n");
        m_busy = false;
        if (m_closeWhenDone) {
            m_socket->disconnectFromHost();
            return;
        }
        // A pipelined request may already be complete in the buffer, in which case no further
        // readyRead would come to start it.
        processInput();
    }

    enum class Cut { None, Stall, Close, Reset };

    TestServer *m_server;
    QTcpSocket *m_socket;
    // Received bytes not yet consumed, starting at the beginning of a request.
    QByteArray m_in;
    bool m_processing = false;
    // Set once a response is chosen and cleared when it has been sent in full; until then input is
    // just collected.
    bool m_busy = false;
    bool m_finished = false;
    bool m_closeWhenDone = false;
    bool m_http10 = false;
    bool m_continueSent = false;

    bool m_sending = false;
    bool m_chunked = false;
    QByteArray m_body;
    QByteArray m_pattern; // endless bodies repeat it
    std::unique_ptr<QFile> m_file;
    qint64 m_rate = 0;
    QElapsedTimer m_clock;
    bool m_tickPending = false;
    qint64 m_total = 0;
    qint64 m_sent = 0;
    // Where sending stops: m_total, or the offset of the cut if that comes first. m_sent does not
    // go past it.
    qint64 m_limit = 0;
    Cut m_cut = Cut::None;
};

QByteArray TestServer::Request::header(const QByteArray &name) const
{
    // Gives an empty value for a header that was not sent, so callers cannot tell it from one sent
    // empty.
    return headers.value(name.toLower());
}

TestServer::Response &TestServer::Response::addHeader(
    const QByteArray &name, const QByteArray &value)
{
    headers.append(qMakePair(name, value));
    return *this;
}

TestServer::Response TestServer::Response::json(const QByteArray &body, int status)
{
    Response r;
    r.status = status;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    r.body = body;
    return r;
}

TestServer::Response TestServer::Response::redirect(const QUrl &to, int status)
{
    Response r;
    r.status = status;
    // The encoded form keeps spaces and non-ASCII characters percent-encoded, as a header value
    // needs.
    r.headers.append(qMakePair(QByteArray("Location"), QByteArray(to.toEncoded())));
    return r;
}

TestServer::Response TestServer::Response::file(const QString &path)
{
    Response r;
    // Just the path is kept. The file is opened when the response is sent, and a failure then
    // shows up as a 500.
    r.bodyFile = path;
    return r;
}

TestServer::TestServer(Mode mode, QObject *parent)
    : QObject(parent)
    , m_mode(mode)
{
}

TestServer::~TestServer()
{
    if (m_listener)
        m_listener->close();
    // Abort first so no connection writes into a half-destroyed server.
    const QList<Connection *> open = m_connections;
    // Walks a copy, because aborting a socket leads to finish(), which removes the connection from
    // m_connections.
    for (Connection *c : open)
        c->abort();
    // Closed ones may still wait for their deferred delete; all are children.
    const QList<QObject *> children = this->children();
    for (QObject *child : children) {
        if (child != m_listener)
            delete child;
    }
}

bool TestServer::listen()
{
    // A repeated call reports the current state and keeps the port and certificate. After a failed
    // attempt to bind, it keeps returning false.
    if (m_listener)
        return m_listener->isListening();
    if (m_mode == Mode::Https && !makeCertificate())
        return false;
    auto *listener = new Listener;
    listener->setParent(this);
    listener->onIncoming = [this](qintptr descriptor) {
        accept(descriptor);
    };
    m_listener = listener;
    // Port 0 lets the system choose a free one, so servers in parallel tests do not collide;
    // port() tells which.
    if (!m_listener->listen(QHostAddress::LocalHost, 0)) {
        qWarning("TestServer: cannot listen: %s", qPrintable(m_listener->errorString()));
        return false;
    }
    return true;
}

quint16 TestServer::port() const
{
    return m_listener ? m_listener->serverPort() : 0;
}

QUrl TestServer::url(const QString &pathAndQuery) const
{
    QString text = (m_mode == Mode::Https ? QStringLiteral("https") : QStringLiteral("http"))
        + QStringLiteral("://127.0.0.1:") + QString::number(port());
    // "a/b" becomes "/a/b", while an empty argument adds no slash. The port is 0 until listen()
    // has succeeded.
    if (!pathAndQuery.isEmpty() && !pathAndQuery.startsWith(QLatin1Char('/')))
        text += QLatin1Char('/');
    text += pathAndQuery;
    return QUrl(text);
}

void TestServer::route(const QByteArray &method, const QString &path, const Response &response)
{
    route(method, path, [response](const Request &) {
        return response;
    });
}

void TestServer::route(const QByteArray &method, const QString &path, Handler handler)
{
    // A method and path pair appears once in the table, so registering it again replaces the
    // answer. Paths are compared after percent-decoding and without the query: a request for
    // "/a%20b?x=1" matches a route for "/a b".
    for (Route &r : m_routes) {
        if (r.method == method && r.path == path) {
            r.handler = std::move(handler);
            return;
        }
    }
    m_routes.append({ method, path, std::move(handler) });
}

void TestServer::route(const QByteArray &method, const char *path, const Response &response)
{
    route(method, QString::fromUtf8(path), response);
}

void TestServer::route(const QByteArray &method, const char *path, Handler handler)
{
    route(method, QString::fromUtf8(path), std::move(handler));
}

QUrl TestServer::url(const char *pathAndQuery) const
{
    return url(QString::fromUtf8(pathAndQuery));
}

QList<TestServer::Request> TestServer::requests(const char *path) const
{
    return requests(QString::fromUtf8(path));
}

void TestServer::clearRoutes()
{
    m_routes.clear();
}

QList<TestServer::Request> TestServer::requests() const
{
    return m_requests;
}

QList<TestServer::Request> TestServer::requests(const QString &path) const
{
    QList<Request> result;
    for (const Request &r : m_requests) {
        if (r.path == path)
            result.append(r);
    }
    return result;
}

void TestServer::clearRequests()
{
    m_requests.clear();
}

QSslCertificate TestServer::certificate() const
{
    return m_certificate;
}

void TestServer::trustCertificate()
{
    if (m_certificate.isNull()) {
        qWarning("TestServer: no certificate to trust (not listening in Https mode)");
        return;
    }
    // Changes the default of the whole process, so it affects connections that take up the default
    // configuration after this call. The certificate is created by listen(), which has to come
    // first.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificate(m_certificate);
    QSslConfiguration::setDefaultConfiguration(config);
}

int TestServer::openConnections() const
{
    // Drops as soon as a connection finishes, even though the object is deleted later.
    return int(m_connections.size());
}

void TestServer::accept(qintptr descriptor)
{
    QTcpSocket *socket = nullptr;
    if (m_mode == Mode::Https) {
        auto *tls = new QSslSocket;
        tls->setSslConfiguration(m_tls);
        socket = tls;
    } else {
        socket = new QTcpSocket;
    }
    if (!socket->setSocketDescriptor(descriptor)) {
        qWarning("TestServer: cannot take connection: %s", qPrintable(socket->errorString()));
        // The socket has no parent yet, so it has to be freed here.
        delete socket;
        return;
    }
    // The connection takes ownership of the socket and connects its signals before the handshake
    // starts, so a handshake that fails is noticed.
    new Connection(this, socket);
    if (auto *tls = qobject_cast<QSslSocket *>(socket))
        tls->startServerEncryption();
}

TestServer::Response TestServer::dispatch(const Request &request)
{
    // An exact method wins over "*"; HEAD falls back to the GET route (its body is dropped).
    const Route *match = nullptr;
    // Zero means no match. For HEAD with both a GET and a "*" route on the path, the ranks are 2
    // and 1, so GET answers whichever was added first.
    int rank = 0;
    for (const Route &r : m_routes) {
        if (r.path != request.path)
            continue;
        int matchRank = 0;
        if (r.method == request.method)
            matchRank = 3;
        else if (request.method == "HEAD" && r.method == "GET")
            matchRank = 2;
        else if (r.method == "*")
            matchRank = 1;
        if (matchRank > rank) {
            rank = matchRank;
            match = &r;
        }
    }
    if (match) {
        // Copy: the handler may change the routes while it runs.
        const Handler handler = match->handler;
        return handler(request);
    }
    Response notFound;
    notFound.status = 404;
    notFound.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/plain")));
    notFound.body = "Not found: " + request.path.toUtf8() + '\n';
    return notFound;
}

bool TestServer::makeCertificate()
{
    // The folder and its files are removed when this function returns, so the key and the
    // certificate are loaded into memory before that.
    QTemporaryDir dir;
    if (!dir.isValid()) {
        qWarning("TestServer: no temporary folder for the certificate");
        return false;
    }
    if (!SelfSignedCert::write(dir.path()))
        return false;
    QFile keyFile(SelfSignedCert::keyPath(dir.path()));
    QFile certFile(SelfSignedCert::certPath(dir.path()));
    if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly)) {
        qWarning("TestServer: cannot read the generated certificate");
        return false;
    }
    // The type has to match the key in the file; otherwise the key is null and the check below
    // fails.
    const QSslKey key(&keyFile, QSsl::Ec, QSsl::Pem);
    const QList<QSslCertificate> certs = QSslCertificate::fromDevice(&certFile, QSsl::Pem);
    if (key.isNull() || certs.isEmpty()) {
        qWarning("TestServer: cannot load the generated certificate");
        return false;
    }
    m_certificate = certs.first();
    m_tls = QSslConfiguration::defaultConfiguration();
    m_tls.setLocalCertificate(m_certificate);
    m_tls.setPrivateKey(key);
    // The server does not ask clients for a certificate of their own.
    m_tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    return true;
}
