#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <functional>

class QTcpServer;

// A scriptable HTTP/1.1 server on 127.0.0.1 for tests. It runs on the thread that owns it and
// is driven by that thread's event loop, so a test simply waits on its client's signals:
//
//     TestServer server;
//     QVERIFY(server.listen());
//     server.route("GET", "/manifest.json", TestServer::Response::json(R"({"versions":[]})"));
//     TestServer::Response jar = TestServer::Response::file(path);
//     jar.closeAfter = 1000; // connection dropped in the middle of the body
//     server.route("GET", "/jars/1.0.jar", jar);
//     ... use server.url("/manifest.json"), then check server.requests("/jars/1.0.jar") ...
//
// Each Response carries its own fault: stallAfter, closeAfter, resetAfter, bytesPerSecond,
// chunked, contentLength = false, endless, ranges, delayMs or a raw answer. requests() keeps
// every request (method, path, headers such as Range) for assertions.
//
// Https mode makes a fresh self-signed certificate for 127.0.0.1 in listen(); clients accept
// it once trustCertificate() has run.
class TestServer : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QByteArray method;
        QString path; // percent-decoded, without query
        QByteArray query; // raw, without '?'
        QMap<QByteArray, QByteArray> headers; // keys lower-cased; repeated headers joined by ", "
        QByteArray body;
        QByteArray header(const QByteArray &name) const; // case-insensitive lookup
    };

    struct Response
    {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers; // extra headers, written as given
        QByteArray body;
        QString bodyFile; // when set, the body is streamed from this file
        bool chunked = false; // Transfer-Encoding: chunked instead of Content-Length
        // No Content-Length and no chunking: the body ends where the connection closes.
        bool contentLength = true;
        int delayMs = 0; // wait before sending anything
        qint64 stallAfter = -1; // headers and this many body bytes, then silence (kept open)
        qint64 closeAfter = -1; // headers and this many body bytes, then close the connection
        qint64 resetAfter = -1; // headers and this many body bytes, then a TCP reset (RST)
        qint64 bytesPerSecond = 0; // body sent at this rate at most; 0: as fast as possible
        // A "Range: bytes=..." request gets 206 with that part (416 outside the body);
        // false ignores Range and answers the whole body with the status above.
        bool ranges = false;
        // The body (or 'x's when empty) repeated without end; no Content-Length.
        bool endless = false;
        // Written as is instead of a status line, headers and body: the cuts above count
        // its bytes from the first one, so a cut may fall inside the head.
        QByteArray raw;
        // headers.append({"A", "b"}) is ambiguous for QList; this is the short form.
        Response &addHeader(const QByteArray &name, const QByteArray &value);
        static Response json(const QByteArray &body, int status = 200);
        static Response redirect(const QUrl &to, int status = 302);
        static Response file(const QString &path); // bodyFile, Content-Length of the file
    };

    using Handler = std::function<Response(const Request &)>;
    enum class Mode { Http, Https };

    explicit TestServer(Mode mode = Mode::Http, QObject *parent = nullptr);
    ~TestServer() override;

    // 127.0.0.1 on a free port; in Https mode also makes a fresh self-signed certificate.
    bool listen();
    quint16 port() const;
    // "http(s)://127.0.0.1:<port>" followed by pathAndQuery.
    QUrl url(const QString &pathAndQuery = {}) const;
    QUrl url(const char *pathAndQuery) const;

    // Exact path match, query ignored; method "*" answers any method. A later route for the
    // same method and path replaces the earlier one.
    void route(const QByteArray &method, const QString &path, const Response &response);
    void route(const QByteArray &method, const QString &path, Handler handler);
    // Plain string literals for paths, since the project builds with QT_NO_CAST_FROM_ASCII.
    void route(const QByteArray &method, const char *path, const Response &response);
    void route(const QByteArray &method, const char *path, Handler handler);
    void clearRoutes();

    QList<Request> requests() const; // every request, in arrival order
    QList<Request> requests(const QString &path) const;
    QList<Request> requests(const char *path) const;
    void clearRequests();

    QSslCertificate certificate() const; // Https only
    // Adds the certificate to this process's default QSslConfiguration, so requests sent
    // afterwards accept this server. Test-only trust.
    void trustCertificate();

    // Connections currently open to this server (helps tests check that clients let go).
    int openConnections() const;

signals:
    void requestReceived(const TestServer::Request &request);

private:
    struct Route
    {
        QByteArray method;
        QString path;
        Handler handler;
    };
    class Connection;
    friend class Connection;

    void accept(qintptr descriptor);
    Response dispatch(const Request &request);
    bool makeCertificate();

    Mode m_mode;
    QTcpServer *m_listener = nullptr;
    QList<Route> m_routes;
    QList<Request> m_requests;
    QSslCertificate m_certificate;
    QSslConfiguration m_tls;
    QList<Connection *> m_connections; // open ones
};
