#include "testenv.h"
#include "testserver.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <sys/resource.h>

namespace {

struct Result
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    int status = 0;
    QByteArray body;
    QUrl url;
    QList<QNetworkReply::RawHeaderPair> headers;
    qint64 received = 0;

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
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, out] {
        const QByteArray data = reply->readAll();
        out->received += data.size();
        out->body += data;
    });
    if (!reply->isFinished() && !finished.wait(timeoutMs))
        return false;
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

private:
    QNetworkAccessManager m_nam;
};

void TestTestServer::routing_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("exact method") << QByteArray("GET") << "/m" << 200 << QByteArray("get");
    QTest::newRow("any method") << QByteArray("POST") << "/m" << 202 << QByteArray("any");
    QTest::newRow("query ignored") << QByteArray("GET") << "/m?x=1" << 200 << QByteArray("get");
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
    server.route("*", QStringLiteral("/m"), any);
    server.route("GET", QStringLiteral("/m"), get);
    server.route("GET", QStringLiteral("/a b"), space);
    server.route("GET", QStringLiteral("/only-get"), get);

    QNetworkRequest request(server.url(path));
    Result r;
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
    QCOMPARE(recorded.header("X-THING"), QByteArray("value"));
    QCOMPARE(recorded.headers.value("x-thing"), QByteArray("value"));
    QCOMPARE(recorded.header("content-type"), QByteArray("text/plain"));
    QCOMPARE(recorded.header("content-length"), QByteArray("13"));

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
    QVERIFY(!r.hasHeader("Content-Type"));

    Result j;
    QVERIFY(finish(m_nam.get(QNetworkRequest(server.url("/json"))), &j));
    QCOMPARE(j.status, 418);
    QCOMPARE(j.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(j.body, QByteArray("{\"a\":1}"));

    Result head;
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
    response.body = pattern(700 * 1024 + 13);
    response.chunked = true;
    server.route("GET", QStringLiteral("/chunked"), response);

    Result r;
    QVERIFY(finish(m_nam.get(QNetworkRequest(server.url("/chunked"))), &r));
    QCOMPARE(r.error, QNetworkReply::NoError);
    QCOMPARE(r.header("Transfer-Encoding"), QByteArray("chunked"));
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
    server.route(
        "GET", QStringLiteral("/old"), TestServer::Response::redirect(server.url("/new"), 301));

    Result r;
    QVERIFY(finish(m_nam.get(QNetworkRequest(server.url("/old"))), &r));
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body, QByteArray("arrived"));
    QCOMPARE(r.url, server.url("/new"));
    // Qt 6.4 now and then sends a request twice on a fresh connection; the order is what counts.
    QStringList paths;
    for (const TestServer::Request &request : server.requests())
        paths << request.path;
    paths.removeDuplicates();
    QCOMPARE(paths, QStringList({ QStringLiteral("/old"), QStringLiteral("/new") }));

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
    QVERIFY2(timer.elapsed() >= 300, QByteArray::number(timer.elapsed()).constData());
    QCOMPARE(r.body, QByteArray("late"));
}

void TestTestServer::closeAfterGivesError()
{
    TestServer server;
    QVERIFY(server.listen());
    TestServer::Response response;
    response.body = pattern(1000);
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
    request.setTransferTimeout(400);
    QElapsedTimer timer;
    timer.start();
    Result r;
    QVERIFY(finish(m_nam.get(request), &r));
    QCOMPARE(r.error, QNetworkReply::OperationCanceledError);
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
    const int slowAt = stream.indexOf("slow-body");
    const int firstAt = stream.indexOf("echo:first");
    const int secondAt = stream.indexOf("echo:second!");
    QVERIFY(slowAt >= 0);
    QVERIFY(slowAt < firstAt);
    QVERIFY(firstAt < secondAt);
    QCOMPARE(stream.count("HTTP/1.1 200 OK\r\n"), 3);
    QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);

    const QList<TestServer::Request> echo = server.requests("/echo");
    QCOMPARE(echo.size(), 2);
    QCOMPARE(echo.at(0).body, QByteArray("first"));
    QCOMPARE(echo.at(1).body, QByteArray("second!"));
    QCOMPARE(server.openConnections(), 1);

    // "Connection: close" is honoured after the response.
    stream.clear();
    socket.write("GET /slow HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 10000);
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
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot open")));
    Result r;
    QVERIFY(finish(m_nam.get(QNetworkRequest(server.url("/gone"))), &r));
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
    QTRY_COMPARE(stream, QByteArray("HTTP/1.1 100 Continue\r\n\r\n"));
    QVERIFY(server.requests().isEmpty());
    stream.clear();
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
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("head") == 4);
        QVERIFY(file.resize(size - 4));
        QVERIFY(file.seek(size - 4));
        QVERIFY(file.write("tail") == 4);
    }

    TestServer server(mode);
    QVERIFY(server.listen());
    if (mode == TestServer::Mode::Https)
        server.trustCertificate();
    server.route("GET", QStringLiteral("/big"), TestServer::Response::file(path));

    const long before = peakRssKiB();
    QNetworkRequest request(server.url("/big"));
    QNetworkReply *reply = m_nam.get(request);
    reply->setReadBufferSize(1 << 20);
    qint64 received = 0;
    QByteArray first;
    QByteArray last;
    connect(reply, &QNetworkReply::readyRead, this, [&] {
        const QByteArray data = reply->readAll();
        if (first.size() < 4)
            first += data.left(4 - first.size());
        received += data.size();
        last = QByteArray(last + data).right(4);
    });
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(120000));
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
    QVERIFY(server.certificate()
                .subjectAlternativeNames()
                .values(QSsl::IpAddressEntry)
                .contains(QStringLiteral("127.0.0.1")));
    server.trustCertificate();
    TestServer::Response response;
    response.body = pattern(300 * 1024);
    server.route("GET", QStringLiteral("/secure"), response);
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
    QVERIFY(c.error != QNetworkReply::NoError);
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
    QCOMPARE(r.error, QNetworkReply::InsecureRedirectError);
    QCOMPARE(secure.requests().size(), 1);
    QVERIFY(plain.requests().isEmpty());
}

TARNWICK_TEST_GUILESS_MAIN(TestTestServer)
#include "tst_testserver.moc"
