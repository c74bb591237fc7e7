/*
 * Drives TestServer with real clients and checks both what arrives and what the server recorded.
 * Most tests send through QNetworkAccessManager and let finish() gather the reply into a Result;
 * the fault tests use connectTo() and exchange() on a plain socket, and Exchange::parse() takes
 * the bytes apart. Client and server share one thread, so each wait for an answer has to run the
 * event loop, or the server could not send it. A test calls listen() before it uses url() or
 * port(), since the port is known only then.
 */
#include "testenv.h"
#include "testserver.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// What finish() collected from one QNetworkReply. A status of 0 means that no status line was
// received.
struct Result
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    int status = 0;
    QByteArray body;
    QUrl url;
    QList<QNetworkReply::RawHeaderPair> headers;
    // Grows together with body, by the size of each piece read.
    qint64 received = 0;

    // Returns the first header of that name, ignoring case. A missing header and an empty one both
    // give an empty value; hasHeader() tells them apart.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        }
        return {};
    }
    bool hasHeader(const QByteArray &name) const
    {
        return std::any_of(headers.begin(), headers.end(), [&](const auto &h) {
            return h.first.compare(name, Qt::CaseInsensitive) == 0;
        });
    }
};

// Waits for the reply and collects what the client saw. False if it never finished.
bool finish(QNetworkReply *reply, Result *out, int timeoutMs = 15000)
{
    // On success finish() also disposes of the reply, so callers must not use it once the event
    // loop runs again.
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // Data is taken as it arrives, because an aborted reply is closed and can no longer be read at
    // the end.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, out] {
        const QByteArray data = reply->readAll();
        out->received += data.size();
        out->body += data;
    });
    // A reply that has already finished will not emit the signal again, and wait() would run into
    // its timeout.
    if (!reply->isFinished() && !finished.wait(timeoutMs))
        return false;
    // Reading a closed device would only print a warning, so an aborted reply is not read.
    const QByteArray rest = reply->isOpen() ? reply->readAll() : QByteArray();
    out->received += rest.size();
    out->body += rest;
    out->error = reply->error();
    out->errorString = reply->errorString();
    out->status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out->url = reply->url();
    out->headers = reply->rawHeaderPairs();
    reply->deleteLater();
    return true;
}

// Pseudo-random bytes from a 32-bit xorshift generator with a fixed start, so each call gives the
// same sequence and a shorter pattern is a prefix of a longer one. The start must not be zero,
// since xorshift would then yield nothing but zeros. Unlike a short repeating text, this shows up
// lost, doubled or swapped pieces.
QByteArray pattern(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (qint64 i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = char(x & 0xff);
    }
    return data;
}

// How a raw exchange ended, as the client saw it.
enum class End { Open, Closed, Reset, Capped };

// One request over a plain socket, so the client sees the exact bytes and how the
// connection ended (a QNetworkReply hides a reset behind the same error as a close).
struct Exchange
{
    QByteArray raw;
    // Stays Open when exchange() leaves without having seen the connection end.
    End end = End::Open;
    int status = 0;
    QMap<QByteArray, QByteArray> headers; // lower-cased
    QByteArray body; // de-chunked when chunked

    // Fills the other fields from raw, and is to be called once, after exchange(). False when the
    // blank line that ends the head never arrived, in which case the fields keep their defaults.
    bool parse()
    {
        const int headEnd = raw.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return false;
        // Splitting at '\n' leaves a '\r' at the end of each line, which trimmed() removes from
        // the header values below.
        const QList<QByteArray> lines = raw.left(headEnd).split('\n');
        // "HTTP/1.1 206 Partial Content" gives "206" as its second piece. value() yields an empty
        // array for a missing piece, so a malformed line gives 0 instead of an assertion.
        status = lines.value(0).split(' ').value(1).toInt();
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines.at(i).indexOf(':');
            // A repeated header keeps its last value here, unlike in TestServer::Request, where
            // they are joined.
            headers.insert(
                lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
        }
        body = raw.mid(headEnd + 4);
        if (headers.value("transfer-encoding") == "chunked") {
            // Each round reads a hexadecimal size line, then that many bytes, then skips the CR LF
            // behind them. For "3\r\nabc\r\n0\r\n\r\n" the first line ends at 1, the data starts
            // at 3 and pos moves to 1 + 2 + 3 + 2 = 8, where size 0 ends the body.
            QByteArray decoded;
            int pos = 0;
            for (;;) {
                const int lineEnd = body.indexOf("\r\n", pos);
                if (lineEnd < 0)
                    break;
                bool ok = false;
                const int size = body.mid(pos, lineEnd - pos).toInt(&ok, 16);
                if (!ok || size == 0)
                    break;
                // In a body that was cut off, mid() returns just the bytes that are there. pos
                // then lies beyond the end, no further line is found and the loop stops, so a
                // partial chunk still counts.
                decoded += body.mid(lineEnd + 2, size);
                pos = lineEnd + 2 + size + 2;
            }
            body = decoded;
        }
        return true;
    }
};

// A plain client socket to `port`, so the test sees the exact bytes and how the connection
// ended: read() tells a reset (ECONNRESET) from an orderly close (0), which a QTcpSocket
// reports alike. -1 when it cannot connect.
int connectTo(quint16 port)
{
    // The socket blocks during connect() and becomes non-blocking only afterwards. So connect()
    // returns with a finished connection instead of EINPROGRESS, while exchange() gets the EAGAIN
    // it needs to know when to run the event loop.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    // Port and address must be in network byte order.
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Loopback: the kernel completes the handshake from the listen queue, so this does not
    // wait for the server's event loop.
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        // The condition above is also true when socket() itself failed, and then there is nothing
        // to close.
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// Sends `request` and reads until the server closes or resets, `cap` bytes arrived, or
// nothing came for quietMs (the connection then counts as open). Closes fd.
Exchange exchange(int fd, const QByteArray &request, qint64 cap, int quietMs = 500)
{
    Exchange out;
    if (::write(fd, request.constData(), size_t(request.size())) != request.size()) {
        ::close(fd);
        // A short write counts as a failure too. The result has no bytes, so parse() on it returns
        // false.
        return out;
    }
    // Wakes the inner event loop below when the descriptor becomes readable; the reading itself is
    // done here in the loop.
    QSocketNotifier notifier(fd, QSocketNotifier::Read);
    for (;;) {
        char buffer[65536];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.raw.append(buffer, n);
            // Checked after a whole read, so raw can exceed cap by almost one buffer. A capped
            // body has to be compared by its beginning.
            if (out.raw.size() >= cap) {
                out.end = End::Capped;
                break;
            }
            // Reads on without waiting until the kernel has nothing left.
            continue;
        }
        // Zero bytes mean an orderly close by the server; a reset comes as an error instead.
        if (n == 0) {
            out.end = End::Closed;
            break;
        }
        if (errno == ECONNRESET) {
            out.end = End::Reset;
            break;
        }
        // Other errors end the exchange with end left as it was. EINTR is treated like "nothing
        // yet": the wait below ends at once if data is there.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            break;
        // Nothing yet: let the server's event loop run until there is, or it stays quiet.
        QEventLoop loop;
        // Bytes that arrived after the read above keep the descriptor readable, so the notifier
        // fires as soon as the loop runs and no wake-up is lost.
        QObject::connect(&notifier, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
        QTimer quiet;
        quiet.setSingleShot(true);
        // The loop is left for two reasons, data or silence, and this flag tells them apart.
        bool timedOut = false;
        QObject::connect(&quiet, &QTimer::timeout, &loop, [&] {
            timedOut = true;
            loop.quit();
        });
        // The time starts anew with each wait, so quietMs limits one gap and not the whole
        // exchange. It also means that an exchange ending as Open takes at least quietMs.
        quiet.start(quietMs);
        loop.exec();
        if (timedOut) {
            out.end = End::Open;
            break;
        }
    }
    // Switched off before the close, so that it does not watch a descriptor number that is no
    // longer ours.
    notifier.setEnabled(false);
    ::close(fd);
    return out;
}

// There is no "Connection: close" here, and HTTP/1.1 connections persist by default. A complete
// answer therefore ends as End::Open, and End::Closed means that the server chose to close.
QByteArray getRequest(const QByteArray &path, const QByteArray &range = {})
{
    QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!range.isEmpty())
        request += "Range: " + range + "\r\n";
    return request + "\r\n";
}

// The highest resident size so far, which Linux gives in KiB. It never falls, so a difference
// between two calls shows only growth beyond the earlier peak.
long peakRssKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}

class TestTestServer : public QObject
{
    Q_OBJECT

private slots:
    void routing_data();
    void routing();
    void requestRecording();
    void responseHeaders();
    void chunkedBody();
    void redirect();
    void delay();
    void closeAfterGivesError();
    void stallAfterTimesOut();
    void pipelining();
    void expectContinue();
    void missingBodyFile();
    void bigFileStreams_data();
    void bigFileStreams();
    void httpsTrusted();
    void httpsUntrustedFails();
    void httpsToHttpRedirect();
    void faultModes_data();
    void faultModes();
    void rawAnswerCutInsideHead();
    void slowBodyIsRateLimited();
    void resetOverHttps();

private:
    QNetworkAccessManager m_nam;
};

// Status and body together tell which of the routes set up in routing() gave the answer.
void TestTestServer::routing_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    // Qt Test stores a plain literal in a row as a QString, which is what the path column needs.
    QTest::newRow("exact method") << QByteArray("GET") << "/m" << 200 << QByteArray("get");
    QTest::newRow("any method") << QByteArray("POST") << "/m" << 202 << QByteArray("any");
    QTest::newRow("query ignored") << QByteArray("GET") << "/m?x=1" << 200 << QByteArray("get");
    // The route is registered as "/a b", so the server must decode the path before it looks for a
    // match.
    QTest::newRow("encoded path") << QByteArray("GET") << "/a%20b" << 200 << QByteArray("space");
    QTest::newRow("unrouted") << QByteArray("GET") << "/nothing" << 404
                              << QByteArray("Not found: /nothing\n");
    QTest::newRow("method not routed")
        << QByteArray("PUT") << "/only-get" << 404 << QByteArray("Not found: /only-get\n");
}

void TestTestServer::routing()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QByteArray, body);

    TestServer server;
    QVERIFY(server.listen());
    QVERIFY(server.port() != 0);
    TestServer::Response get;
    get.body = "get";
    TestServer::Response any;
    any.status = 202;
    any.body = "any";
    TestServer::Response space;
    space.body = "space";
    // Added before the GET route on purpose of the first row: GET /m must reach the exact method
    // with 200, although taking the first match in order of registration would give 202.
    server.route("*", QStringLiteral("/m"), any);
    server.route("GET", QStringLiteral("/m"), get);
    server.route("GET", QStringLiteral("/a b"), space);
    server.route("GET", QStringLiteral("/only-get"), get);

    QNetworkRequest request(server.url(path));
    Result r;
    // The one-byte body goes along with GET as well, so the server has to read a body whatever the
    // method is.
    QVERIFY(finish(m_nam.sendCustomRequest(request, method, QByteArray("x")), &r));
    QCOMPARE(r.status, status);
    QCOMPARE(r.body, body);
}

void TestTestServer::requestRecording()
{
    TestServer server;
    QVERIFY(server.listen());
    server.route("POST", QStringLiteral("/echo"), [](const TestServer::Request &request) {
        TestServer::Response response;
        response.status = 201;
        // Building the answer from the request shows that the handler runs with method, query and
        // body already complete.
        response.body = request.method + ' ' + request.query + ' ' + request.body;
        return response;
    });
    QSignalSpy received(&server, &TestServer::requestReceived);

    QNetworkRequest request(server.url("/echo?a=1&b=2"));
    request.setRawHeader("X-Thing", "value");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/plain"));
    Result r;
    QVERIFY(finish(m_nam.post(request, QByteArray("payload bytes")), &r));
    QCOMPARE(r.status, 201);
    QCOMPARE(r.body, QByteArray("POST a=1&b=2 payload bytes"));

    Result second;
    // No route matches this path, yet the request must be announced and recorded like the others.
    QVERIFY(finish(m_nam.get(QNetworkRequest(server.url("/other"))), &second));

    QCOMPARE(received.count(), 2);
    const QList<TestServer::Request> all = server.requests();
    QCOMPARE(all.size(), 2);
    QCOMPARE(all.at(1).path, QStringLiteral("/other"));
    const QList<TestServer::Request> echo = server.requests("/echo");
    QCOMPARE(echo.size(), 1);
    const TestServer::Request &recorded = echo.first();
    QCOMPARE(recorded.method, QByteArray("POST"));
    QCOMPARE(recorded.path, QStringLiteral("/echo"));
    QCOMPARE(recorded.query, QByteArray("a=1&b=2"));
    QCOMPARE(recorded.body, QByteArray("payload bytes"));
    // header() ignores the case of the name, while a direct look into the map, as on the next
    // line, needs the lower-cased key.
    QCOMPARE(recorded.header("X-THING"), QByteArray("value"));
    QCOMPARE(recorded.headers.value("x-thing"), QByteArray("value"));
    QCOMPARE(recorded.header("content-type"), QByteArray("text/plain"));
    // "payload bytes" is 7 + 1 + 5 = 13 bytes.
    QCOMPARE(recorded.header("content-length"), QByteArray("13"));

    // The log and the routes are cleared independently. After both, the same POST gets a 404, and
    // the log starts again with that one entry.
    server.clearRequests();
    QVERIFY(server.requests().isEmpty());
    server.clearRoutes();
    Result gone;
    QVERIFY(finish(m_nam.post(request, QByteArray("again")), &gone));
    QCOMPARE(gone.status, 404);
    QCOMPARE(server.requests().size(), 1);
}

void TestTestServer::responseHeaders()
{
    TestServer server;
    QVERIFY(server.listen());
    TestServer::Response plain;
    plain.addHeader("X-Custom", "yes");
    plain.body = "plain";
    server.route("GET", "/plain", plain);
    server.route("GET", QStringLiteral("/json"), TestServer::Response::json("{\"a\":1}", 418));

    Result r;
    QVERIFY(finish(m_nam.get(QNetworkRequest(server.url("/plain"))), &r));
    QCOMPARE(r.header("X-Custom"), QByteArray("yes"));
    QCOMPARE(r.header("Content-Length"), QByteArray("5"));
    // The server adds no Content-Type of its own; json() below is what sets one.
    QVERIFY(!r.hasHeader("Content-Type"));

    Result j;
    QVERIFY(finish(m_nam.get(QNetworkRequest(server.url("/json"))), &j));
    QCOMPARE(j.status, 418);
    QCOMPARE(j.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(j.body, QByteArray("{\"a\":1}"));

    Result head;
    // A HEAD request is served by the GET route: it reports the length 5 that a GET would have,
    // but sends no body.
    QVERIFY(finish(m_nam.head(QNetworkRequest(server.url("/plain"))), &head));
    QCOMPARE(head.status, 200);
    QCOMPARE(head.header("Content-Length"), QByteArray("5"));
    QVERIFY(head.body.isEmpty());
}

void TestTestServer::chunkedBody()
{
    TestServer server;
    QVERIFY(server.listen());
    TestServer::Response response;
    // 716813 bytes, an odd number, so the body cannot divide evenly into chunks whose size is a
    // power of two.
    response.body = pattern(700 * 1024 + 13);
    response.chunked = true;
    server.route("GET", QStringLiteral("/chunked"), response);

    Result r;
    QVERIFY(finish(m_nam.get(QNetworkRequest(server.url("/chunked"))), &r));
    QCOMPARE(r.error, QNetworkReply::NoError);
    QCOMPARE(r.header("Transfer-Encoding"), QByteArray("chunked"));
    // The two ways of marking the end of a body exclude each other, so chunked must suppress the
    // length.
    QVERIFY(!r.hasHeader("Content-Length"));
    QVERIFY(r.body == response.body);
}

void TestTestServer::redirect()
{
    TestServer server;
    QVERIFY(server.listen());
    TestServer::Response target;
    target.body = "arrived";
    server.route("GET", QStringLiteral("/new"), target);
    // The target URL contains the port, so it can be built only after listen().
    server.route(
        "GET", QStringLiteral("/old"), TestServer::Response::redirect(server.url("/new"), 301));

    Result r;
    QVERIFY(finish(m_nam.get(QNetworkRequest(server.url("/old"))), &r));
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body, QByteArray("arrived"));
    // The reply's URL is the one finally fetched, which proves that the redirect was followed
    // rather than answered in place.
    QCOMPARE(r.url, server.url("/new"));
    // Qt 6.4 now and then sends a request twice on a fresh connection; the order is what counts.
    QStringList paths;
    for (const TestServer::Request &request : server.requests())
        paths << request.path;
    // A repeated request, as in /old, /old, /new, is thereby reduced to /old, /new.
    paths.removeDuplicates();
    QCOMPARE(paths, QStringList({ QStringLiteral("/old"), QStringLiteral("/new") }));

    // Without following, the client gets to see the 301 and its Location header.
    QNetworkRequest manual(server.url("/old"));
    manual.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    Result raw;
    QVERIFY(finish(m_nam.get(manual), &raw));
    QCOMPARE(raw.status, 301);
    QCOMPARE(raw.header("Location"), server.url("/new").toEncoded());
}

void TestTestServer::delay()
{
    TestServer server;
    QVERIFY(server.listen());
    TestServer::Response response;
    response.body = "late";
    response.delayMs = 300;
    server.route("GET", QStringLiteral("/late"), response);

    QElapsedTimer timer;
    timer.start();
    Result r;
    QVERIFY(finish(m_nam.get(QNetworkRequest(server.url("/late"))), &r));
    // Only a lower bound is checked, since a busy machine may take longer.
    QVERIFY2(timer.elapsed() >= 300, QByteArray::number(timer.elapsed()).constData());
    QCOMPARE(r.body, QByteArray("late"));
}

void TestTestServer::closeAfterGivesError()
{
    TestServer server;
    QVERIFY(server.listen());
    TestServer::Response response;
    response.body = pattern(1000);
    // The head still promises 1000 bytes. That is how the client can tell a cut after 100 from a
    // normal end and report an error.
    response.closeAfter = 100;
    server.route("GET", QStringLiteral("/cut"), response);

    Result r;
    QVERIFY(finish(m_nam.get(QNetworkRequest(server.url("/cut"))), &r));
    QCOMPARE(r.error, QNetworkReply::RemoteHostClosedError);
    QCOMPARE(r.received, 100);
    QCOMPARE(r.body, response.body.left(100));
}

void TestTestServer::stallAfterTimesOut()
{
    TestServer server;
    QVERIFY(server.listen());
    TestServer::Response response;
    response.body = pattern(5000);
    response.stallAfter = 1000;
    server.route("GET", QStringLiteral("/stall"), response);

    QNetworkRequest request(server.url("/stall"));
    // Aborts the transfer after 400 ms without progress. The reply then ends with
    // OperationCanceledError, as after a call to abort().
    request.setTransferTimeout(400);
    QElapsedTimer timer;
    timer.start();
    Result r;
    QVERIFY(finish(m_nam.get(request), &r));
    QCOMPARE(r.error, QNetworkReply::OperationCanceledError);
    // The bytes sent before the silence must still have reached the client, and no others.
    QCOMPARE(r.received, 1000);
    // Coarse timers may fire up to 5% early.
    QVERIFY2(timer.elapsed() >= 350, QByteArray::number(timer.elapsed()).constData());
    // The client gave up; the server lets go of its side too.
    QTRY_COMPARE(server.openConnections(), 0);
}

void TestTestServer::pipelining()
{
    TestServer server;
    QVERIFY(server.listen());
    TestServer::Response slow;
    slow.body = "slow-body";
    slow.delayMs = 200;
    server.route("GET", QStringLiteral("/slow"), slow);
    server.route("POST", QStringLiteral("/echo"), [](const TestServer::Request &request) {
        TestServer::Response response;
        response.body = "echo:" + request.body;
        return response;
    });

    QTcpSocket socket;
    // waitForConnected() does not run the server's event loop. It succeeds all the same, because
    // the kernel accepts the connection on behalf of the listening socket.
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(socket.waitForConnected(5000));
    // Three requests in one write: the delayed one must still be answered first.
    socket.write("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"
                 "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nfirst"
                 "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                 "3\r\nsec\r\n4;ext=1\r\nond!\r\n0\r\n\r\n");
    QByteArray stream;
    connect(&socket, &QTcpSocket::readyRead, this, [&] {
        stream += socket.readAll();
    });
    QTRY_VERIFY_WITH_TIMEOUT(stream.contains("echo:second!"), 10000);
    // The positions in the stream give the order of the answers. The undelayed echoes must wait
    // behind the 200 ms answer, as HTTP/1.1 requires answers in the order of the requests.
    const int slowAt = stream.indexOf("slow-body");
    const int firstAt = stream.indexOf("echo:first");
    const int secondAt = stream.indexOf("echo:second!");
    QVERIFY(slowAt >= 0);
    QVERIFY(slowAt < firstAt);
    QVERIFY(firstAt < secondAt);
    QCOMPARE(stream.count("HTTP/1.1 200 OK\r\n"), 3);
    // After three answers the connection must still be open, because the last part of the test
    // sends on it again.
    QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);

    const QList<TestServer::Request> echo = server.requests("/echo");
    QCOMPARE(echo.size(), 2);
    QCOMPARE(echo.at(0).body, QByteArray("first"));
    // The chunks "sec" and "ond!" are joined, without their size lines and without the extension
    // ";ext=1".
    QCOMPARE(echo.at(1).body, QByteArray("second!"));
    QCOMPARE(server.openConnections(), 1);

    // "Connection: close" is honoured after the response.
    stream.clear();
    socket.write("GET /slow HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 10000);
    // The close must wait for the delayed answer and must not cut it short.
    QVERIFY(stream.endsWith("slow-body"));
    QTRY_COMPARE(server.openConnections(), 0);
}

void TestTestServer::missingBodyFile()
{
    TestServer server;
    QVERIFY(server.listen());
    server.route("GET",
        QStringLiteral("/gone"),
        TestServer::Response::file(TestEnv::root() + QStringLiteral("/no-such-file")));
    // Has to be set before the request, since the server warns while answering it. The test also
    // fails if the warning never comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot open")));
    Result r;
    QVERIFY(finish(m_nam.get(QNetworkRequest(server.url("/gone"))), &r));
    // A missing file does not fail when the route is made; it turns into a 500 once the path is
    // requested.
    QCOMPARE(r.status, 500);
}

void TestTestServer::expectContinue()
{
    TestServer server;
    QVERIFY(server.listen());
    server.route("PUT", "/up", [](const TestServer::Request &request) {
        TestServer::Response response;
        response.body = "got " + QByteArray::number(request.body.size());
        return response;
    });

    QTcpSocket socket;
    QByteArray stream;
    connect(&socket, &QTcpSocket::readyRead, this, [&] {
        stream += socket.readAll();
    });
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(socket.waitForConnected(5000));
    socket.write(
        "PUT /up HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    // The client holds back the body until this interim answer comes, so a server that first
    // waited for the body would hang here.
    QTRY_COMPARE(stream, QByteArray("HTTP/1.1 100 Continue\r\n\r\n"));
    // A request is recorded only once its body is complete, and so far only the head has been
    // sent.
    QVERIFY(server.requests().isEmpty());
    // Drops the interim answer, so that the check below sees the final status line at the start.
    stream.clear();
    // Two writes of two bytes make up the announced length of 4; the server must put them
    // together.
    socket.write("ab");
    socket.write("cd");
    QTRY_VERIFY(stream.endsWith("got 4"));
    QVERIFY(stream.startsWith("HTTP/1.1 200 OK\r\n"));
    QCOMPARE(server.requests("/up").value(0).body, QByteArray("abcd"));
}

void TestTestServer::bigFileStreams_data()
{
    QTest::addColumn<TestServer::Mode>("mode");
    QTest::addColumn<qint64>("size");
    QTest::newRow("http 1 GiB") << TestServer::Mode::Http << (qint64(1) << 30);
    QTest::newRow("https 256 MiB") << TestServer::Mode::Https << (qint64(1) << 28);
}

void TestTestServer::bigFileStreams()
{
    QFETCH(TestServer::Mode, mode);
    QFETCH(qint64, size);
    if (mode == TestServer::Mode::Https && !QSslSocket::supportsSsl())
        QSKIP("no TLS backend");

    // A sparse file: big on paper, nothing on disk. Streaming it must not grow the process,
    // whichever side would be buffering.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("big.bin"));
    {
        // The inner block closes the file, and so flushes it, before the server opens it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("head") == 4);
        // The file has "head" in front, then a hole, and "tail" in its last four bytes. Writing 4
        // bytes at size - 4 makes it exactly size bytes long.
        QVERIFY(file.resize(size - 4));
        QVERIFY(file.seek(size - 4));
        QVERIFY(file.write("tail") == 4);
    }

    TestServer server(mode);
    QVERIFY(server.listen());
    if (mode == TestServer::Mode::Https)
        server.trustCertificate();
    server.route("GET", QStringLiteral("/big"), TestServer::Response::file(path));

    // Taken just before the transfer, so that what earlier tests used is not counted.
    const long before = peakRssKiB();
    QNetworkRequest request(server.url("/big"));
    QNetworkReply *reply = m_nam.get(request);
    // Limits what the reply holds to 1 MiB; without it the client could buffer the body and hide
    // whether the server streams. It takes effect in time because no data is handled before the
    // event loop runs.
    reply->setReadBufferSize(1 << 20);
    qint64 received = 0;
    QByteArray first;
    QByteArray last;
    connect(reply, &QNetworkReply::readyRead, this, [&] {
        const QByteArray data = reply->readAll();
        // The first four bytes may be spread over several reads.
        if (first.size() < 4)
            first += data.left(4 - first.size());
        received += data.size();
        // Keeps the last four bytes over all pieces, even when a piece is shorter than that: "ta"
        // followed by "il" gives "tail". The rest of the data is counted and dropped.
        last = QByteArray(last + data).right(4);
    });
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(120000));
    // Takes what was still buffered when the reply finished.
    const QByteArray rest = reply->readAll();
    received += rest.size();
    last = QByteArray(last + rest).right(4);
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), size);
    reply->deleteLater();
    QCOMPARE(received, size);
    QCOMPARE(first, QByteArray("head"));
    QCOMPARE(last, QByteArray("tail"));
#ifndef TARNWICK_SANITIZED
    // The limit of 150 MiB lies below the smaller of the two files, 256 MiB, so holding either
    // body in memory would exceed it. Sanitizer builds need extra memory of their own and are left
    // out.
    const long grownKiB = peakRssKiB() - before;
    QVERIFY2(grownKiB < 150 * 1024, QByteArray::number(qlonglong(grownKiB)).constData());
#else
    Q_UNUSED(before)
#endif
}

void TestTestServer::httpsTrusted()
{
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS backend");
    TestServer server(TestServer::Mode::Https);
    QVERIFY(server.listen());
    QVERIFY(server.url().toString().startsWith(QStringLiteral("https://127.0.0.1:")));
    QVERIFY(!server.certificate().isNull());
    // The URL names the host by address, so a client accepts the certificate only if that address
    // is among its alternative names.
    QVERIFY(server.certificate()
                .subjectAlternativeNames()
                .values(QSsl::IpAddressEntry)
                .contains(QStringLiteral("127.0.0.1")));
    // Must come after listen(), which makes the certificate, and before the requests, which take
    // up the default configuration when they are sent.
    server.trustCertificate();
    TestServer::Response response;
    response.body = pattern(300 * 1024);
    server.route("GET", QStringLiteral("/secure"), response);
    // The same body with one fault added, so the route above remains the control case.
    TestServer::Response cut = response;
    cut.closeAfter = 1000;
    server.route("GET", QStringLiteral("/cut"), cut);

    QNetworkAccessManager nam;
    Result r;
    QVERIFY(finish(nam.get(QNetworkRequest(server.url("/secure"))), &r));
    QCOMPARE(r.error, QNetworkReply::NoError);
    QVERIFY(r.body == response.body);

    Result c;
    QVERIFY(finish(nam.get(QNetworkRequest(server.url("/cut"))), &c));
    // Only some error is required here, since over TLS a cut may be reported differently than over
    // plain HTTP.
    QVERIFY(c.error != QNetworkReply::NoError);
    // The limit counts bytes of the body before encryption, not bytes on the wire.
    QCOMPARE(c.received, 1000);
}

void TestTestServer::httpsUntrustedFails()
{
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS backend");
    // A server of its own: its fresh certificate was never trusted.
    TestServer server(TestServer::Mode::Https);
    QVERIFY(server.listen());
    server.route("GET", QStringLiteral("/secure"), TestServer::Response::json("{}"));

    QNetworkAccessManager nam;
    Result r;
    QVERIFY(finish(nam.get(QNetworkRequest(server.url("/secure"))), &r));
    // The client refuses the certificate during the handshake, before it has sent any HTTP, so the
    // log below must be empty.
    QCOMPARE(r.error, QNetworkReply::SslHandshakeFailedError);
    QVERIFY(server.requests().isEmpty());
    QTRY_COMPARE(server.openConnections(), 0);
}

void TestTestServer::httpsToHttpRedirect()
{
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS backend");
    TestServer plain;
    QVERIFY(plain.listen());
    plain.route("GET", QStringLiteral("/target"), TestServer::Response::json("{}"));
    TestServer secure(TestServer::Mode::Https);
    QVERIFY(secure.listen());
    secure.trustCertificate();
    secure.route(
        "GET", QStringLiteral("/from"), TestServer::Response::redirect(plain.url("/target")));

    QNetworkAccessManager nam;
    Result r;
    QVERIFY(finish(nam.get(QNetworkRequest(secure.url("/from"))), &r));
    // By default Qt does not follow a redirect from https to http. One request at the first server
    // and none at the second prove that the client stopped by itself.
    QCOMPARE(r.error, QNetworkReply::InsecureRedirectError);
    QCOMPARE(secure.requests().size(), 1);
    QVERIFY(plain.requests().isEmpty());
}

// Lets Response and End be column types in the fault table below.
Q_DECLARE_METATYPE(TestServer::Response)
Q_DECLARE_METATYPE(End)

void TestTestServer::faultModes_data()
{
    // Each row holds a response and what a client must see of it. The body column is the decoded
    // part that arrives, while contentLength is what the head claims, and the two differ when the
    // answer is cut.
    QTest::addColumn<TestServer::Response>("response");
    QTest::addColumn<QByteArray>("range"); // Range header sent, if any
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body"); // what arrives of the body
    QTest::addColumn<QByteArray>("contentLength"); // empty: no such header
    QTest::addColumn<QByteArray>("contentRange"); // empty: no such header
    QTest::addColumn<End>("end");

    const QByteArray data = pattern(100000);
    const QByteArray length = QByteArray::number(data.size());
    // Starts from a plain 200 with the 100000-byte body and applies the row's change, so a row
    // names only what is special about it.
    auto make = [&](auto change) {
        TestServer::Response r;
        r.body = data;
        change(r);
        return r;
    };
    auto none = [](TestServer::Response &) {};

    // The answer is complete, and End::Open shows that the connection was kept for further
    // requests.
    QTest::newRow("whole body") << make(none) << QByteArray() << 200 << data << length
                                << QByteArray() << End::Open;
    QTest::newRow("chunked") << make([](auto &r) {
        r.chunked = true;
    }) << QByteArray() << 200 << data
                             << QByteArray() << QByteArray() << End::Open;
    // With neither length nor chunks the close is the only mark of the end, so Closed is the
    // regular ending here.
    QTest::newRow("no content length") << make([](auto &r) {
        r.contentLength = false;
    }) << QByteArray() << 200 << data << QByteArray()
                                       << QByteArray() << End::Closed;
    // The head claims all 100000 bytes although 1000 arrive; the same holds for the close and the
    // resets without chunks.
    QTest::newRow("stall mid-body") << make([](auto &r) {
        r.stallAfter = 1000;
    }) << QByteArray() << 200 << data.left(1000)
                                    << length << QByteArray() << End::Open;
    QTest::newRow("close mid-body") << make([](auto &r) {
        r.closeAfter = 1000;
    }) << QByteArray() << 200 << data.left(1000)
                                    << length << QByteArray() << End::Closed;
    // 70000 bytes exceed the 65536 that exchange() reads at once, so the data takes more than one
    // read before the reset shows.
    QTest::newRow("reset mid-body") << make([](auto &r) {
        r.resetAfter = 70000;
    }) << QByteArray() << 200 << data.left(70000)
                                    << length << QByteArray() << End::Reset;
    // Zero is a real cut, with the head and no body; only a negative value turns the fault off.
    QTest::newRow("reset after the head") << make([](auto &r) {
        r.resetAfter = 0;
    }) << QByteArray() << 200 << QByteArray()
                                          << length << QByteArray() << End::Reset;
    // The 5000 bytes are counted without the chunk size lines, which come on top.
    QTest::newRow("reset, chunked") << make([](auto &r) {
        r.chunked = true;
        r.resetAfter = 5000;
    }) << QByteArray() << 200 << data.left(5000)
                                    << QByteArray() << QByteArray() << End::Reset;
    // Both ends of a range are included, so 10-19 is ten bytes.
    QTest::newRow("range honoured") << make([](auto &r) {
        r.ranges = true;
    }) << QByteArray("bytes=10-19") << 206
                                    << data.mid(10, 10) << QByteArray("10")
                                    << QByteArray("bytes 10-19/100000") << End::Open;
    QTest::newRow("range to the end") << make([](auto &r) {
        r.ranges = true;
    }) << QByteArray("bytes=99990-") << 206
                                      << data.mid(99990) << QByteArray("10")
                                      << QByteArray("bytes 99990-99999/100000") << End::Open;
    // A range without a start means the last bytes: 5 of 100000 begin at 99995.
    QTest::newRow("range suffix") << make([](auto &r) {
        r.ranges = true;
    }) << QByteArray("bytes=-5") << 206
                                  << data.right(5) << QByteArray("5")
                                  << QByteArray("bytes 99995-99999/100000") << End::Open;
    // The end is cut to the last position, 99999, which leaves two bytes, and the answer is still
    // a 206.
    QTest::newRow("range past the end cut to it")
        << make([](auto &r) {
               r.ranges = true;
           })
        << QByteArray("bytes=99998-200000") << 206 << data.mid(99998) << QByteArray("2")
        << QByteArray("bytes 99998-99999/100000") << End::Open;
    // Positions run from 0 to 99999, so 100000 is the first one outside. The answer names just the
    // total size and has an empty body.
    QTest::newRow("range not satisfiable") << make([](auto &r) {
        r.ranges = true;
    }) << QByteArray("bytes=100000-") << 416
                                           << QByteArray() << QByteArray("0")
                                           << QByteArray("bytes */100000") << End::Open;
    QTest::newRow("range ignored") << make(none) << QByteArray("bytes=10-19") << 200 << data
                                   << length << QByteArray() << End::Open;
    // The stall counts within the part sent: 100 bytes from position 1000 on, while the length
    // announces the whole part, 100000 - 1000 = 99000.
    QTest::newRow("range then a stall") << make([](auto &r) {
        r.ranges = true;
        r.stallAfter = 100;
    }) << QByteArray("bytes=1000-") << 206
                                        << data.mid(1000, 100) << QByteArray("99000")
                                        << QByteArray("bytes 1000-99999/100000") << End::Open;
    // The expected body is the first 3 MiB of the repetition, after which the client hangs up.
    QTest::newRow("endless") << make([](auto &r) {
        r.body = "abc";
        r.endless = true;
    }) << QByteArray() << 200 << QByteArray("abc").repeated(1 << 20)
                             << QByteArray() << QByteArray() << End::Capped;
    // exchange() counts raw bytes, so the 4096 bytes it reads beyond the expected 1 MiB have to
    // cover the head and all chunk size lines.
    QTest::newRow("endless, chunked") << make([](auto &r) {
        r.body = "abcd";
        r.endless = true;
        r.chunked = true;
    }) << QByteArray() << 200 << QByteArray("abcd").repeated(1 << 18)
                                      << QByteArray() << QByteArray() << End::Capped;
}

void TestTestServer::faultModes()
{
    QFETCH(TestServer::Response, response);
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentLength);
    QFETCH(QByteArray, contentRange);
    QFETCH(End, end);

    TestServer server;
    QVERIFY(server.listen());
    server.route("GET", "/f", response);
    const int fd = connectTo(server.port());
    QVERIFY(fd >= 0);

    // An endless body is read as far as the expected part, and a little beyond.
    const qint64 cap = end == End::Capped ? body.size() + 4096 : std::numeric_limits<qint64>::max();
    Exchange x = exchange(fd, getRequest("/f", range), cap);
    QVERIFY2(x.parse(), x.raw.left(200).constData());
    QCOMPARE(x.status, status);
    QCOMPARE(x.end, end);
    QCOMPARE(x.headers.value("content-length"), contentLength);
    QCOMPARE(x.headers.value("content-range"), contentRange);
    if (end == End::Capped)
        QVERIFY(x.body.size() >= body.size());
    // Comparing the beginning suits both kinds of row. An endless body may run longer than
    // expected, and for the others the size check below rules out surplus bytes.
    QCOMPARE(x.body.left(body.size()), body);
    if (end != End::Capped)
        QCOMPARE(x.body.size(), body.size());
    // The server announces Accept-Ranges exactly when the response honours ranges, whether or not
    // the request had one.
    QCOMPARE(x.headers.contains("accept-ranges"), response.ranges);

    // The log has the request as sent, Range included.
    const QList<TestServer::Request> log = server.requests("/f");
    // Exactly one entry can be expected because a plain socket does not send again by itself, as
    // QNetworkAccessManager may.
    QCOMPARE(log.size(), 1);
    QCOMPARE(log.at(0).method, QByteArray("GET"));
    QCOMPARE(log.at(0).header("range"), range);
}

void TestTestServer::rawAnswerCutInsideHead()
{
    TestServer server;
    QVERIFY(server.listen());
    TestServer::Response response;
    response.raw = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
    // Counted from the first byte of the answer: "HTTP/1.1" is 8, the space 9 and the "2" of the
    // status 10. With the head incomplete, the test compares raw and does not call parse().
    response.resetAfter = 10;
    server.route("GET", "/raw", response);
    const int fd = connectTo(server.port());
    QVERIFY(fd >= 0);
    const Exchange x = exchange(fd, getRequest("/raw"), std::numeric_limits<qint64>::max());
    QCOMPARE(x.raw, QByteArray("HTTP/1.1 2"));
    QCOMPARE(x.end, End::Reset);

    // Uncut, the raw answer arrives as given and the connection stays usable.
    response.resetAfter = -1;
    server.route("GET", "/raw", response);
    // Needs a new connection, as exchange() has closed the first descriptor.
    const int again = connectTo(server.port());
    QVERIFY(again >= 0);
    const Exchange whole = exchange(again, getRequest("/raw"), std::numeric_limits<qint64>::max());
    QCOMPARE(whole.raw, response.raw);
    QCOMPARE(whole.end, End::Open);
}

void TestTestServer::slowBodyIsRateLimited()
{
    TestServer server;
    QVERIFY(server.listen());
    TestServer::Response response;
    response.body = pattern(100 * 1024);
    response.bytesPerSecond = 200 * 1024;
    server.route("GET", "/slow", response);

    QNetworkReply *reply = m_nam.get(QNetworkRequest(server.url("/slow")));
    // Attached before finish() runs the event loop, so that no early progress is missed. The spy
    // keeps its list after the reply has finished.
    QSignalSpy progress(reply, &QNetworkReply::downloadProgress);
    QElapsedTimer timer;
    timer.start();
    Result r;
    QVERIFY(finish(reply, &r));
    QCOMPARE(r.error, QNetworkReply::NoError);
    QCOMPARE(r.body, response.body);
    // Half a second at that rate; coarse timers may fire a little early.
    QVERIFY2(timer.elapsed() >= 400, QByteArray::number(timer.elapsed()).constData());
    // The client saw the body grow over time, not all at once.
    QVERIFY2(progress.size() >= 3, QByteArray::number(progress.size()).constData());
}

void TestTestServer::resetOverHttps()
{
    TestServer server(TestServer::Mode::Https);
    QVERIFY(server.listen());
    server.trustCertificate();
    TestServer::Response response;
    response.body = pattern(50000);
    response.resetAfter = 20000;
    server.route("GET", "/cut", response);

    Result r;
    QVERIFY(finish(m_nam.get(QNetworkRequest(server.url("/cut"))), &r));
    // The kind of error is left open, because TLS may report a reset in more than one way.
    QVERIFY(r.error != QNetworkReply::NoError);
    // A reset may take along what the client had not read yet; it never adds to it.
    QVERIFY(r.body.size() <= 20000);
    // Whatever did arrive must be an unaltered beginning of the body, even if it is empty.
    QCOMPARE(r.body, response.body.left(r.body.size()));
    // Qt sends a request again once after a reset.
    QVERIFY(!server.requests("/cut").isEmpty());
}

TARNWICK_TEST_GUILESS_MAIN(TestTestServer)
#include "tst_testserver.moc"
