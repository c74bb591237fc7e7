/*
 * Runs manifest fetches against a test server and checks what reaches the callback: the list on
 * success, a fixed error text and no body on refusal. A data row supplies the reply to the first
 * request and the expected error. The server is rebuilt around each row, so no route carries over
 * to the next.
 */
#include "base/net/boundedreply.h"
#include "base/net/manifestfetch.h"
#include "testenv.h"
#include "testserver.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

Q_DECLARE_METATYPE(TestServer::Response)

class TestManifestFetch : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void answers_data();
    void answers();

private:
    std::unique_ptr<TestServer> m_server;
};

void TestManifestFetch::init()
{
    m_server = std::make_unique<TestServer>();
    QVERIFY(m_server->listen());
}

void TestManifestFetch::cleanup()
{
    m_server.reset();
}

void TestManifestFetch::answers_data()
{
    QTest::addColumn<TestServer::Response>("response");
    QTest::addColumn<QString>("error"); // empty: the body arrives

    const QByteArray list("{\"versions\":[]}");
    QTest::newRow("the list") << TestServer::Response::json(list) << QString();
    // The relative target resolves against the server's own address and lands on the second route
    // set up in answers().
    QTest::newRow("redirected to the list")
        << TestServer::Response::redirect(QUrl(QStringLiteral("/list.json"))) << QString();
    // Shown in the status line in place of the network's own words.
    QTest::newRow("redirected to a local file")
        << TestServer::Response::redirect(QUrl(QStringLiteral("file:///etc/passwd")))
        << BoundedReply::refusedUrlText(BoundedReply::Kind::Manifest);
    QTest::newRow("announced above its bound")
        << TestServer::Response::announcing(SizeBound::limit(SizeBound::Kind::Manifest) + 1)
        << BoundedReply::tooLargeText(BoundedReply::Kind::Manifest);
}

void TestManifestFetch::answers()
{
    QFETCH(TestServer::Response, response);
    QFETCH(QString, error);
    // Must match the list in answers_data() byte for byte: the first row serves that copy, and the
    // body is compared with this one.
    const QByteArray list("{\"versions\":[]}");
    m_server->route("GET", "/manifest.json", response);
    m_server->route("GET", "/list.json", TestServer::Response::json(list));

    QNetworkAccessManager network;
    QNetworkRequest request(m_server->url("/manifest.json"));
    // As the version store asks for it.
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Stays empty until the callback runs, which tells a pending fetch from one that answered with
    // an empty body.
    std::optional<ManifestFetch::Result> result;
    ManifestFetch::start(&network, request, {}, this, [&](const ManifestFetch::Result &fetched) {
        result = fetched;
    });
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 20000);
    QCOMPARE(result->networkError, !error.isEmpty());
    QCOMPARE(result->errorString, error);
    QCOMPARE(result->body, error.isEmpty() ? list : QByteArray());
    // Expected on refused rows as well, so this flag does not tell whether a body arrived.
    QVERIFY(result->verified);
}

TARNWICK_TEST_GUILESS_MAIN(TestManifestFetch)
#include "tst_manifestfetch.moc"
