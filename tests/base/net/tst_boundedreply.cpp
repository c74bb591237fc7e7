/*
 * Runs BoundedReply against a local TestServer and checks that an answer comes through whole while
 * its size and address are allowed, and otherwise ends with a fixed text and no body. Each test
 * pairs a _data slot that fills rows with a slot that fetches one row, routes its response,
 * attaches BoundedReply::watch() to the reply and waits for finished. Only then are refused(),
 * errorString() and body() looked at. The server is made anew for each row, so no route carries
 * over.
 */
#include "base/net/boundedreply.h"
#include "testenv.h"
#include "testserver.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>

#include <memory>

using Kind = BoundedReply::Kind;
// QTest::addColumn() and QFETCH look up a column's type in Qt's meta-type system, so both types
// must be declared ahead of the tables that use them.
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(TestServer::Response)

namespace {

// A row built on this can end only when the client breaks off, as the body has no end to wait for.
// The parameters let the same flood come as an error page or in chunks, which carry no total
// length.
TestServer::Response endless(int status = 200, bool chunked = false)
{
    TestServer::Response response;
    response.status = status;
    response.endless = true;
    response.chunked = chunked;
    return response;
}

}

class TestBoundedReply : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void answers_data();
    void answers();
    void redirects_data();
    void redirects();
    void allowedUrls_data();
    void allowedUrls();

private:
    std::unique_ptr<TestServer> m_server;
};

// QtTest calls this before each data row, not once per slot.
void TestBoundedReply::init()
{
    m_server = std::make_unique<TestServer>();
    QVERIFY(m_server->listen());
}

void TestBoundedReply::cleanup()
{
    m_server.reset();
}

void TestBoundedReply::answers_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<TestServer::Response>("response");
    QTest::addColumn<QString>("refusal"); // empty: the body comes through whole

    // 307200 bytes, which has to stay within the bounds of both Manifest and Auth, the two kinds
    // it is sent for.
    const QByteArray small(300 * 1024, 's');
    // As long as the bound itself, not a byte less. With the row that appends one 'x' it pins the
    // check to "more than the bound" rather than "at least".
    const QByteArray justUnder(int(SizeBound::limit(Kind::Skin)), 'k');
    QTest::newRow("manifest within its bound")
        << Kind::Manifest << TestServer::Response::json(small) << QString();
    // The body must be gathered over several reads, and the odd 3 bytes leave a last buffer that
    // is only partly filled.
    QTest::newRow("manifest of several read buffers")
        << Kind::Manifest
        << TestServer::Response::json(QByteArray(5 * BoundedReply::READ_BUFFER_SIZE + 3, 'm'))
        << QString();
    QTest::newRow("skin of exactly the bound")
        << Kind::Skin << TestServer::Response::json(justUnder) << QString();
    // With no length in the head there is nothing to judge beforehand, so only the bytes that
    // arrive can count against the bound.
    TestServer::Response unannounced = TestServer::Response::json(small);
    unannounced.contentLength = false;
    QTest::newRow("body without a length, within the bound")
        << Kind::Auth << unannounced << QString();

    QTest::newRow("skin one byte over")
        << Kind::Skin << TestServer::Response::json(justUnder + 'x')
        << QStringLiteral("Skin download failed: the server's answer is too large");
    QTest::newRow("endless auth answer")
        << Kind::Auth << endless()
        << QStringLiteral("Login failed: the server's answer is too large");
    QTest::newRow("endless chunked account answer")
        << Kind::Account << endless(200, true)
        << QStringLiteral("Request failed: the server's answer is too large");
    QTest::newRow("endless error page")
        << Kind::Model << endless(404)
        << QStringLiteral("Model download failed: the server's answer is too large");
    QTest::newRow("endless manifest")
        << Kind::Manifest << endless()
        << QStringLiteral("Manifest download failed: the server's answer is too large");
    // Refused on the stated length alone. No body follows, so a client that merely counted
    // received bytes would wait here until the test timed out.
    QTest::newRow("checksum announced above its bound")
        << Kind::Checksum << TestServer::Response::announcing(SizeBound::limit(Kind::Checksum) + 1)
        << QStringLiteral("Runtime download failed: the server's answer is too large");
    // The jar's text has no "download failed" in front, unlike those of the other refused rows.
    QTest::newRow("jar announced above its bound")
        << Kind::Jar << TestServer::Response::announcing(SizeBound::limit(Kind::Jar) + 1)
        << QStringLiteral("the server's answer is too large");
    // The product, 100000000000, does not fit 32 bits, so the first factor has to be a long long.
    QTest::newRow("update announced at 100 GB")
        << Kind::Update << TestServer::Response::announcing(100LL * 1000 * 1000 * 1000)
        << QStringLiteral("Update download failed: the server's answer is too large");
}

void TestBoundedReply::answers()
{
    QFETCH(Kind, kind);
    QFETCH(TestServer::Response, response);
    QFETCH(QString, refusal);
    m_server->route("GET", "/answer", response);

    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(m_server->url("/answer")));
    // Attached before the event loop runs again, so no signal of the reply can be missed.
    BoundedReply *bounded = BoundedReply::watch(reply, kind);
    // Held to it, or the network thread reads on ahead of the bound without limit.
    QCOMPARE(reply->readBufferSize(), BoundedReply::READ_BUFFER_SIZE);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // An endless answer is refused only after as much as its bound has come in, and the wait must
    // cover that transfer.
    QVERIFY(finished.wait(60000));

    if (refusal.isEmpty()) {
        QVERIFY2(!bounded->refused(), qPrintable(bounded->errorString()));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(bounded->body(), response.body);
    } else {
        QVERIFY(bounded->refused());
        QCOMPARE(bounded->errorString(), refusal);
        // Not even the bytes received within the bound are handed out, so a caller cannot take a
        // cut body for a whole one.
        QVERIFY(bounded->body().isEmpty());
    }
    // If a check above fails and returns early, the reply still goes with the network manager,
    // which is its parent.
    delete reply;
}

void TestBoundedReply::redirects_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<int>("policy"); // -1: the network manager's own
    QTest::addColumn<bool>("refused");

    const QString passwd = QStringLiteral("file:///etc/passwd");
    QTest::newRow("to a local file") << passwd << -1 << true;
    QTest::newRow("to a local file, no less safe")
        << passwd << int(QNetworkRequest::NoLessSafeRedirectPolicy) << true;
    QTest::newRow("to a local file, same origin")
        << passwd << int(QNetworkRequest::SameOriginRedirectPolicy) << true;
    QTest::newRow("to ftp") << QStringLiteral("ftp://127.0.0.1/a.jar") << -1 << true;
    QTest::newRow("to inline data")
        << QStringLiteral("data:application/octet-stream;base64,UEsDBA==") << -1 << true;
    // Nothing is followed: the redirect itself is the answer, and the caller's to judge.
    QTest::newRow("to a local file, not followed")
        << passwd << int(QNetworkRequest::ManualRedirectPolicy) << false;
    QTest::newRow("to the same server") << QStringLiteral("/next") << -1 << false;
}

void TestBoundedReply::redirects()
{
    QFETCH(QString, location);
    QFETCH(int, policy);
    QFETCH(bool, refused);
    m_server->route(
        "GET", "/jar", TestServer::Response::redirect(QUrl(location, QUrl::TolerantMode)));
    const QByteArray next("the answer after the redirect");
    m_server->route("GET", "/next", TestServer::Response::json(next));

    QNetworkAccessManager network;
    QNetworkRequest request(m_server->url("/jar"));
    // With -1 the attribute stays unset, which is not the same as setting a policy of its own for
    // this request.
    if (policy >= 0)
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, policy);
    QNetworkReply *reply = network.get(request);
    BoundedReply *bounded = BoundedReply::watch(reply, Kind::Jar);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(10000));
    QCOMPARE(bounded->refused(), refused);
    if (refused) {
        QVERIFY(reply->error() != QNetworkReply::NoError);
        // The text is the same for each policy and each refused scheme, so callers need not know
        // which check stopped the redirect.
        QCOMPARE(bounded->errorString(), BoundedReply::refusedUrlText(Kind::Jar));
        QVERIFY(bounded->body().isEmpty());
    } else if (location == QLatin1String("/next")) {
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(bounded->body(), next);
    } else {
        // The unfollowed redirect reaches the caller with its own status; 302 is what
        // TestServer::Response::redirect() sends when given no status.
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 302);
    }
    delete reply;
}

void TestBoundedReply::allowedUrls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("http") << QStringLiteral("http://example.org/a.jar") << true;
    QTest::newRow("https") << QStringLiteral("https://example.org/a.jar") << true;
    // QUrl lower-cases the scheme while parsing, so this address compares as https.
    QTest::newRow("upper-case scheme") << QStringLiteral("HTTPS://example.org/a.jar") << true;
    QTest::newRow("local file") << QStringLiteral("file:///etc/passwd") << false;
    QTest::newRow("inline data") << QStringLiteral("data:application/java-archive;base64,UEsDBA==")
                                 << false;
    QTest::newRow("ftp") << QStringLiteral("ftp://example.org/a.jar") << false;
    QTest::newRow("qrc") << QStringLiteral("qrc:/icon.png") << false;
    // A bare path gives a relative QUrl with an empty scheme. It must be turned down like file:,
    // not taken for http.
    QTest::newRow("no scheme") << QStringLiteral("/etc/passwd") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestBoundedReply::allowedUrls()
{
    QFETCH(QString, url);
    QFETCH(bool, allowed);
    QCOMPARE(BoundedReply::isAllowedUrl(QUrl(url, QUrl::TolerantMode)), allowed);
}

// The moc file has to be included below because the Q_OBJECT class is declared in this source file
// and not in a header.
TARNWICK_TEST_GUILESS_MAIN(TestBoundedReply)
#include "tst_boundedreply.moc"
