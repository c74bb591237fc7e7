/*
 * Tests the HTTP client for the account server: which requests it sends, what it makes of the
 * answers and what it refuses to send. A test routes an answer on a local TestServer, starts an
 * operation on an AuthClient, waits until one of its signals arrives, and then compares the
 * signal's arguments and the requests the server logged. The server address travels through the
 * shared Settings, so init() points it at a fresh server each time and some tests redirect it.
 * Data-driven tests share the Op enum with start() and pathOf(), so that one body can run several
 * operations.
 */
#include "base/account/authclient.h"
#include "base/settings/settings.h"
#include "testenv.h"
#include "testserver.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>

#include <memory>

namespace {

// A letter outside ASCII shows whether the name goes out as UTF-8.
const QString USER = QStringLiteral("Zoë Stone");
// Blanks at both ends and inside, so trimming or collapsing would change what the server receives.
const QString PASSWORD = QStringLiteral("  pass word  ");
// Characters that URL or form encoding would rewrite; they have to reach the header unchanged.
const QString TOKEN = QStringLiteral("tok-Z/+=~123");
const QString LAUNCH_TOKEN = QStringLiteral("run-5c2e9f");
const QString NAME = QStringLiteral("Zoe_Stone");
const QString UUID = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");

const QByteArray SESSION = QByteArrayLiteral(
    R"({"username":"Zoe_Stone","uuid":"0f8fad5b-d9cb-469f-a165-70867728950e","token":"t-1"})");
const QString REVOKE_PATH = QStringLiteral("/auth/launch-token/revoke");

// The error text Qt itself gives for a request to `url`, for comparison with what the
// client reports.
QString qtErrorString(const QUrl &url, const QByteArray &method)
{
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    // Sets the content type explicitly, since Qt warns about a POST without one.
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    std::unique_ptr<QNetworkReply> reply(
        method == "GET" ? network.get(request) : network.post(request, QByteArray("{}")));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    // A reply that has already finished won't emit again, and wait() would then run to its limit.
    if (!reply->isFinished() && !finished.wait(5000))
        return QStringLiteral("(no answer)");
    return reply->errorString();
}

// The operations that the data rows can choose; a row names one and start() performs it.
enum class Op { Login, Register, Validate, Logout, LaunchToken, Revoke };

// The path that belongs to an operation, used to route the answer and to find the request in the
// log.
QString pathOf(Op op)
{
    switch (op) {
    case Op::Login:
        return QStringLiteral("/auth/login");
    case Op::Register:
        return QStringLiteral("/auth/register");
    case Op::Validate:
        return QStringLiteral("/auth/validate");
    case Op::Logout:
        return QStringLiteral("/auth/logout");
    case Op::LaunchToken:
        return QStringLiteral("/auth/launch-token");
    case Op::Revoke:
        return REVOKE_PATH;
    }
    return {};
}

// Every signal of the client, counted, with the arguments of the last one.
struct Outcomes
{
    // Connects all spies at once; it must be built before the operation starts, or an early signal
    // is lost.
    explicit Outcomes(AuthClient &client)
        : succeeded(&client, &AuthClient::loginSucceeded)
        , failed(&client, &AuthClient::loginFailed)
        , valid(&client, &AuthClient::validationResult)
        , unavailable(&client, &AuthClient::validationUnavailable)
        , loggedOut(&client, &AuthClient::loggedOut)
        , tokenReady(&client, &AuthClient::launchTokenReady)
        , tokenUnsupported(&client, &AuthClient::launchTokenUnsupported)
        , tokenFailed(&client, &AuthClient::launchTokenFailed)
    {
    }
    // The total over all signals. Tests wait for it to become 1 or check that it stays 0, so a
    // signal of the wrong sort is caught as well.
    int count() const
    {
        return int(succeeded.size() + failed.size() + valid.size() + unavailable.size()
            + loggedOut.size() + tokenReady.size() + tokenUnsupported.size() + tokenFailed.size());
    }
    QSignalSpy succeeded, failed, valid, unavailable, loggedOut, tokenReady, tokenUnsupported,
        tokenFailed;
};

// Runs one operation with fixed credentials. The token matters only to the operations that act on
// a session; login and registration ignore it.
void start(AuthClient &client, Op op, const QString &token = TOKEN)
{
    switch (op) {
    case Op::Login:
        client.login(USER, PASSWORD);
        break;
    case Op::Register:
        client.registerAccount(USER, PASSWORD);
        break;
    case Op::Validate:
        client.validate(token);
        break;
    case Op::Logout:
        client.logout(token);
        break;
    case Op::LaunchToken:
        client.requestLaunchToken(token);
        break;
    case Op::Revoke:
        // Revoking takes the server as an argument and doesn't look it up, so the current address
        // is passed in here.
        client.revokeLaunchToken(token, Settings::get().serverUrl());
        break;
    }
}

}

// Lets Op travel through QTest's QVariant-based data columns.
Q_DECLARE_METATYPE(Op)

class TestAuthClient : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void protocol_data();
    void protocol();
    void addressReadPerRequest();
    void loginAnswers_data();
    void loginAnswers();
    void endlessAnswers_data();
    void endlessAnswers();
    void unreachableLogin_data();
    void unreachableLogin();
    void unansweredRequestsEnd_data();
    void unansweredRequestsEnd();
    void validation_data();
    void validation();
    void validationUnreachable();
    void logoutOutcomeIgnored_data();
    void logoutOutcomeIgnored();
    void answersInArrivalOrder();
    void launchToken_data();
    void launchToken();
    void launchTokenOversized();
    void revokeLaunchToken_data();
    void revokeLaunchToken();
    void revokeGoesToTheGivenServer();
    void noRedirectFollowed_data();
    void noRedirectFollowed();
    void malformedTokenNeverSent_data();
    void malformedTokenNeverSent();

private:
    std::unique_ptr<TestServer> m_server;
};

void TestAuthClient::init()
{
    m_server = std::make_unique<TestServer>();
    QVERIFY(m_server->listen());
    // Clients built in a test get this address from the settings. It is written anew for each
    // test, since some of them leave it pointing elsewhere.
    Settings::get().setServerUrl(m_server->url().toString());
}

void TestAuthClient::cleanup()
{
    m_server.reset();
}

void TestAuthClient::protocol_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<QString>("baseSuffix");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    // Qt's HTTP layer collapses a double slash in the request line; the reply's URL
    // shows what the client asked for.
    QTest::addColumn<QString>("wirePath");
    QTest::addColumn<QByteArray>("contentType");
    // An empty value means that the header must be absent or empty: login and registration carry
    // no bearer, validation and logout no content type.
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<bool>("credentials");

    const QByteArray json = "application/json";
    const QByteArray bearer = "Bearer " + TOKEN.toUtf8();
    const QString login = QStringLiteral("/auth/login");
    const QString validate = QStringLiteral("/auth/validate");
    QTest::newRow("login") << Op::Login << QString() << QByteArray("POST") << login << login << json
                           << QByteArray() << true;
    QTest::newRow("register") << Op::Register << QString() << QByteArray("POST")
                              << QStringLiteral("/auth/register")
                              << QStringLiteral("/auth/register") << json << QByteArray() << true;
    QTest::newRow("validate") << Op::Validate << QString() << QByteArray("GET") << validate
                              << validate << QByteArray() << bearer << false;
    QTest::newRow("logout") << Op::Logout << QString() << QByteArray("POST")
                            << QStringLiteral("/auth/logout") << QStringLiteral("/auth/logout")
                            << QByteArray() << bearer << false;
    // The address is joined to the path as it stands. With "/" at its end the client asks for
    // //auth/login, while the server logs /auth/login.
    QTest::newRow("login, address ends in slash")
        << Op::Login << QStringLiteral("/") << QByteArray("POST") << QStringLiteral("//auth/login")
        << login << json << QByteArray() << true;
    QTest::newRow("validate, address ends in slash")
        << Op::Validate << QStringLiteral("/") << QByteArray("GET")
        << QStringLiteral("//auth/validate") << validate << QByteArray() << bearer << false;
}

void TestAuthClient::protocol()
{
    QFETCH(Op, op);
    QFETCH(QString, baseSuffix);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QString, wirePath);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, authorization);
    QFETCH(bool, credentials);

    Settings::get().setServerUrl(m_server->url().toString() + baseSuffix);
    // Routed for any method, so a request with the wrong one still gets an answer and fails at the
    // comparison below instead of timing out.
    m_server->route("*", wirePath, TestServer::Response::json(SESSION));

    AuthClient client;
    // Cuts the suffix off again to get the plain path. For the suffix "/" the path //auth/login
    // becomes /auth/login, and endpoint() must put the two slashes back together.
    QCOMPARE(client.endpoint(path.mid(baseSuffix.size())), m_server->url().toString() + path);
    // The manager is reached as a child object of the client, as no accessor is used for it.
    auto *network = client.findChild<QNetworkAccessManager *>();
    QVERIFY(network);
    // The client deletes its replies, so their addresses are noted as they finish.
    QList<QUrl> replies;
    connect(network, &QNetworkAccessManager::finished, this, [&replies](QNetworkReply *reply) {
        replies << reply->url();
    });
    QSignalSpy succeeded(&client, &AuthClient::loginSucceeded);
    QSignalSpy valid(&client, &AuthClient::validationResult);
    QSignalSpy loggedOut(&client, &AuthClient::loggedOut);
    start(client, op);
    // Only the success signals are counted: all of these operations are answered with status 200.
    QTRY_COMPARE(succeeded.count() + valid.count() + loggedOut.count(), 1);

    const QList<TestServer::Request> requests = m_server->requests();
    QCOMPARE(requests.size(), 1);
    const TestServer::Request &request = requests.first();
    QCOMPARE(request.method, method);
    QCOMPARE(request.path, wirePath);
    QCOMPARE(replies.count(), 1);
    QCOMPARE(replies.first().path(), path);
    QCOMPARE(request.header("Content-Type"), contentType);
    QCOMPARE(request.header("Authorization"), authorization);

    // The whole body is compared first, which fixes the spacing and the order of members; the
    // parsed form then checks the values themselves.
    if (credentials) {
        // Compact UTF-8 JSON with exactly the two members, the password untouched.
        QCOMPARE(
            request.body, QByteArray(R"({"password":"  pass word  ","username":"Zoë Stone"})"));
        const QJsonObject sent = QJsonDocument::fromJson(request.body).object();
        QCOMPARE(
            sent.keys(), QStringList({ QStringLiteral("password"), QStringLiteral("username") }));
        QCOMPARE(sent.value(QStringLiteral("password")).toString(), PASSWORD);
        QCOMPARE(sent.value(QStringLiteral("username")).toString(), USER);
    } else {
        QVERIFY(request.body.isEmpty());
    }
    // A POST without a body must still state its length, so that the server doesn't wait for more.
    if (op == Op::Logout)
        QCOMPARE(request.header("Content-Length"), QByteArray("0"));
}

// Changes the address between two logins of the same client; the second must go to the new server,
// so the client can't keep the address it started with.
void TestAuthClient::addressReadPerRequest()
{
    TestServer second;
    QVERIFY(second.listen());
    m_server->route("POST", QStringLiteral("/auth/login"), TestServer::Response::json(SESSION));
    second.route("POST", QStringLiteral("/auth/login"), TestServer::Response::json(SESSION));

    AuthClient client;
    QSignalSpy succeeded(&client, &AuthClient::loginSucceeded);
    client.login(USER, PASSWORD);
    QTRY_COMPARE(succeeded.count(), 1);
    Settings::get().setServerUrl(second.url().toString());
    client.login(USER, PASSWORD);
    QTRY_COMPARE(succeeded.count(), 2);

    // One request on each server: the second login neither went back to the first address nor went
    // to both.
    QCOMPARE(m_server->requests().size(), 1);
    QCOMPARE(second.requests().size(), 1);
    QCOMPARE(client.endpoint(QStringLiteral("/x")), second.url().toString() + QStringLiteral("/x"));
}

void TestAuthClient::loginAnswers_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("success");
    // For a success the three session strings; for a failure the text, or empty for
    // "Qt's error string of the reply".
    QTest::addColumn<QStringList>("expected");

    // In the order of the signal's arguments: name, uuid, token.
    const QStringList session = { NAME, UUID, QStringLiteral("t-1") };
    QTest::newRow("login, session") << Op::Login << 200 << SESSION << true << session;
    // Registration is answered with 201, so success can't be tied to status 200 alone.
    QTest::newRow("register, session") << Op::Register << 201 << SESSION << true << session;
    // A success without a session token is no login, for every listener alike.
    const QStringList noSession = { QStringLiteral("the server sent no session") };
    QTest::newRow("login, body not JSON")
        << Op::Login << 200 << QByteArray("<html>hi</html>") << false << noSession;
    QTest::newRow("login, JSON array")
        << Op::Login << 200 << QByteArray(R"(["a","b"])") << false << noSession;
    QTest::newRow("login, empty token")
        << Op::Login << 200 << QByteArray(R"({"username":"u","uuid":"x","token":""})") << false
        << noSession;
    QTest::newRow("register, no token")
        << Op::Register << 201 << QByteArray(R"({"username":"u","uuid":"x"})") << false
        << noSession;
    // The three go into request headers and onto the game's command line: only the server's
    // own form is a session.
    // The reason alone: the caller says which request failed.
    const QStringList invalid = { QStringLiteral("the server sent an invalid session") };
    QTest::newRow("login, uuid as number")
        << Op::Login << 200 << QByteArray(R"({"username":"Zoe_Stone","uuid":12345,"token":"t"})")
        << false << invalid;
    QTest::newRow("login, members missing")
        << Op::Login << 200 << QByteArray(R"({"token":"t"})") << false << invalid;
    QTest::newRow("login, account fields as JVM options")
        << Op::Login << 200
        << QByteArray(
               R"({"username":"-XX:OnOutOfMemoryError=touch X","uuid":"-Xms1m","token":"-Xmx4m"})")
        << false << invalid;

    // Pastes the three values into the JSON without escaping them. A backslash sequence in a raw
    // string literal is therefore decoded by the client's JSON parser: \r\n becomes a real line
    // break only there.
    const auto answer =
        [](const QByteArray &name, const QByteArray &uuid, const QByteArray &token) -> QByteArray {
        return QByteArray(R"({"username":")") + name + R"(","uuid":")" + uuid + R"(","token":")"
            + token + "\"}";
    };
    const QByteArray name = NAME.toUtf8();
    const QByteArray uuid = UUID.toUtf8();
    QTest::newRow("login, name as a JVM option")
        << Op::Login << 200 << answer("-XX:OnOutOfMemoryError=touch X", uuid, "t-1") << false
        << invalid;
    QTest::newRow("login, uuid as a JVM option")
        << Op::Login << 200 << answer(name, "-Xms1m", "t-1") << false << invalid;
    // A token that looks like an option is still a token: it only ever is an argument's value.
    QTest::newRow("login, token like a JVM option")
        << Op::Login << 200 << answer(name, uuid, "-Xmx4m") << true
        << QStringList({ NAME, UUID, QStringLiteral("-Xmx4m") });
    QTest::newRow("register, token with a line break")
        << Op::Register << 201 << answer(name, uuid, R"(t-1\r\nX-Smuggled: 1)") << false << invalid;
    QTest::newRow("login, token with a blank")
        << Op::Login << 200 << answer(name, uuid, "t 1") << false << invalid;
    // An ordinary literal, so the letter itself stands in the body; the row below sends its
    // control character as a JSON escape.
    QTest::newRow("login, token not ASCII")
        << Op::Login << 200 << answer(name, uuid, "t\u00f6k") << false << invalid;
    QTest::newRow("login, token with a control character")
        << Op::Login << 200 << answer(name, uuid, R"(t\u0001k)") << false << invalid;
    // Names of 3 to 16 characters are accepted. The rows take both ends, 3 and 16, and the first
    // length beyond each, 2 and 17.
    QTest::newRow("login, name of 3")
        << Op::Login << 200 << answer("Zo_", uuid, "t-1") << true
        << QStringList({ QStringLiteral("Zo_"), UUID, QStringLiteral("t-1") });
    QTest::newRow("login, name of 16")
        << Op::Login << 200 << answer("Abcdefghij_12345", uuid, "t-1") << true
        << QStringList({ QStringLiteral("Abcdefghij_12345"), UUID, QStringLiteral("t-1") });
    QTest::newRow("login, name of 2")
        << Op::Login << 200 << answer("Zo", uuid, "t-1") << false << invalid;
    QTest::newRow("login, name of 17")
        << Op::Login << 200 << answer("Abcdefghij_123456", uuid, "t-1") << false << invalid;
    QTest::newRow("login, name not ASCII")
        << Op::Login << 200 << answer("Zo\u00eb", uuid, "t-1") << false << invalid;
    QTest::newRow("login, name with a line break")
        << Op::Login << 200 << answer(R"(Zoe\n)", uuid, "t-1") << false << invalid;
    // The same uuid in other letters' case is refused and not converted.
    QTest::newRow("login, uuid in upper case")
        << Op::Login << 200 << answer(name, UUID.toUpper().toUtf8(), "t-1") << false << invalid;
    // Taking out the four hyphens leaves 32 characters, and "0000" brings it back to 36, so a
    // check of the length alone would let it pass.
    QTest::newRow("login, uuid without hyphens")
        << Op::Login << 200
        << answer(name, QByteArray(UUID.toUtf8()).replace('-', "") + "0000", "t-1") << false
        << invalid;

    // A valid name and uuid around the token given, so the token alone decides the row.
    const auto withToken = [&answer, &name, &uuid](const QByteArray &token) -> QByteArray {
        return answer(name, uuid, token);
    };
    // 4096 characters is the longest token accepted; the next row has 4097.
    QTest::newRow("login, token of 4 KiB")
        << Op::Login << 200 << withToken(QByteArray(4096, 'a')) << true
        << QStringList({ NAME, UUID, QString(4096, u'a') });
    // Too long for a session and for the game's command line.
    QTest::newRow("login, token one byte over 4 KiB")
        << Op::Login << 200 << withToken(QByteArray(4097, 'a')) << false << invalid;
    // 300000 bytes are far over the bound for a token but below 1 MiB for the answer, so the
    // reason is the invalid session and not the size.
    QTest::newRow("register, token of 300 KB")
        << Op::Register << 201 << withToken(QByteArray(300 * 1000, 'a')) << false << invalid;
    // The token alone fills 1048576 bytes, and the JSON around it takes the answer past the bound.
    // The reading stops there, hence the other text.
    QTest::newRow("login, answer past 1 MiB")
        << Op::Login << 200 << withToken(QByteArray(1024 * 1024, 'a')) << false
        << QStringList({ QStringLiteral("the server's answer is too large") });

    QTest::newRow("login, 401 with error text")
        << Op::Login << 401 << QByteArray(R"({"error":"Wrong password, try again"})") << false
        << QStringList({ QStringLiteral("Wrong password, try again") });
    // Members besides the error text are ignored.
    QTest::newRow("register, 409 with error text")
        << Op::Register << 409 << QByteArray(R"({"error":"Name taken","code":7})") << false
        << QStringList({ QStringLiteral("Name taken") });
    // From here on the server gives no usable text. The empty string tells the test to expect Qt's
    // own.
    QTest::newRow("login, 401 empty body")
        << Op::Login << 401 << QByteArray() << false << QStringList({ QString() });
    QTest::newRow("login, 401 empty error")
        << Op::Login << 401 << QByteArray(R"({"error":""})") << false << QStringList({ QString() });
    QTest::newRow("login, 403 error not a string")
        << Op::Login << 403 << QByteArray(R"({"error":42})") << false << QStringList({ QString() });
    QTest::newRow("register, 500 not JSON") << Op::Register << 500 << QByteArray("Internal trouble")
                                            << false << QStringList({ QString() });
}

// Sends the row's login or registration and compares either the three session strings or the error
// text. Exactly one of the two signals may come.
void TestAuthClient::loginAnswers()
{
    QFETCH(Op, op);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, success);
    QFETCH(QStringList, expected);

    const QString path =
        op == Op::Login ? QStringLiteral("/auth/login") : QStringLiteral("/auth/register");
    m_server->route("POST", path, TestServer::Response::json(body, status));

    AuthClient client;
    QSignalSpy succeeded(&client, &AuthClient::loginSucceeded);
    QSignalSpy failed(&client, &AuthClient::loginFailed);
    start(client, op);
    QTRY_COMPARE(succeeded.count() + failed.count(), 1);

    if (success) {
        QCOMPARE(succeeded.count(), 1);
        const QList<QVariant> args = succeeded.first();
        QCOMPARE(args.at(0).toString(), expected.at(0));
        QCOMPARE(args.at(1).toString(), expected.at(1));
        QCOMPARE(args.at(2).toString(), expected.at(2));
        return;
    }
    QCOMPARE(failed.count(), 1);
    const QString error = failed.first().at(0).toString();
    if (expected.first().isEmpty()) {
        // Asks the same address again for Qt's text, while the route still gives the same status.
        const QString qtText = qtErrorString(m_server->url(path), "POST");
        // Otherwise two empty texts would compare as equal and prove nothing.
        QVERIFY(!qtText.isEmpty());
        QCOMPARE(error, qtText);
    } else {
        QCOMPARE(error, expected.first());
    }
}

// A success and an error page: the bound on reading has to hold for both, since the client looks
// into the body either way.
void TestAuthClient::endlessAnswers_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<int>("status");
    QTest::newRow("login") << Op::Login << 200;
    QTest::newRow("register, error page") << Op::Register << 500;
}

// The body never ends, so waiting for the complete reply would never finish; the client has to
// give up at its bound while data is still coming.
void TestAuthClient::endlessAnswers()
{
    QFETCH(Op, op);
    QFETCH(int, status);
    TestServer::Response endless;
    endless.status = status;
    endless.endless = true;
    m_server->route("POST",
        op == Op::Login ? QStringLiteral("/auth/login") : QStringLiteral("/auth/register"),
        endless);

    AuthClient client;
    QSignalSpy succeeded(&client, &AuthClient::loginSucceeded);
    QSignalSpy failed(&client, &AuthClient::loginFailed);
    start(client, op);
    // Generous, because a good deal of data has to pass before the bound is reached; the signal
    // normally ends the wait much earlier.
    QVERIFY(failed.wait(30000));
    QCOMPARE(failed.first().at(0).toString(), QStringLiteral("the server's answer is too large"));
    QCOMPARE(succeeded.count(), 0);
}

void TestAuthClient::unreachableLogin_data()
{
    QTest::addColumn<Op>("op");
    QTest::newRow("login") << Op::Login;
    QTest::newRow("register") << Op::Register;
}

// No HTTP answer exists here, so there is no error text from a server and Qt's description of the
// failed connection is reported.
void TestAuthClient::unreachableLogin()
{
    QFETCH(Op, op);
    const QString closed = TestEnv::closedAddress();
    Settings::get().setServerUrl(closed);

    AuthClient client;
    QSignalSpy failed(&client, &AuthClient::loginFailed);
    QSignalSpy succeeded(&client, &AuthClient::loginSucceeded);
    start(client, op);
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(succeeded.count(), 0);
    const QString path =
        op == Op::Login ? QStringLiteral("/auth/login") : QStringLiteral("/auth/register");
    // Asked for the same address and path, since Qt's text may name the host or the URL.
    QCOMPARE(failed.first().at(0).toString(), qtErrorString(QUrl(closed + path), "POST"));
}

void TestAuthClient::unansweredRequestsEnd_data()
{
    QTest::addColumn<Op>("op");
    QTest::newRow("login") << Op::Login;
    QTest::newRow("register") << Op::Register;
    QTest::newRow("validation") << Op::Validate;
    QTest::newRow("logout") << Op::Logout;
}

// A server that takes the request and never answers: the request ends, saying so.
void TestAuthClient::unansweredRequestsEnd()
{
    QFETCH(Op, op);
    TestServer::Response never = TestServer::Response::json("{}");
    // One day, 86400000 ms, which still fits an int; no test lives to see the answer.
    never.delayMs = 24 * 3600 * 1000;
    // All paths are routed to the silent answer, and the row picks which one is asked.
    for (const char *path : { "/auth/login", "/auth/register", "/auth/logout" })
        m_server->route("POST", path, never);
    m_server->route("GET", "/auth/validate", never);

    AuthClient client;
    // Shortened for the test; it has to be set before the request is started.
    client.setRequestTimeout(300);
    Outcomes outcomes(client);
    start(client, op);
    // Allows 10 s although the client should end after 0.3 s, so a slow machine doesn't fail the
    // test.
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.count(), 1, 10000);
    const QString late = QStringLiteral("the server did not answer in time");
    switch (op) {
    case Op::Login:
    case Op::Register:
        QCOMPARE(outcomes.failed.size(), 1);
        QCOMPARE(outcomes.failed.first().at(0).toString(), late);
        break;
    case Op::Validate:
        // No verdict: the stored session stays.
        QCOMPARE(outcomes.unavailable.size(), 1);
        QCOMPARE(outcomes.unavailable.first().at(0).toString(), late);
        break;
    // Logout reports its end without a text: for the user the session is over whether or not the
    // server answered.
    default:
        QCOMPARE(outcomes.loggedOut.size(), 1);
        break;
    }
}

// Refusals and a missing account mean invalid, while server errors mean that nothing was learned.
// The difference matters because an invalid verdict ends the stored session.
void TestAuthClient::validation_data()
{
    QTest::addColumn<int>("status");
    // 1 valid, 0 invalid, -1 no verdict (the session is kept)
    QTest::addColumn<int>("verdict");

    QTest::newRow("200") << 200 << 1;
    QTest::newRow("204") << 204 << 1;
    QTest::newRow("401") << 401 << 0;
    QTest::newRow("403") << 403 << 0;
    QTest::newRow("404") << 404 << 0;
    QTest::newRow("500") << 500 << -1;
    QTest::newRow("502") << 502 << -1;
    QTest::newRow("503") << 503 << -1;
}

// The same error body comes with each status, so the status alone must decide.
void TestAuthClient::validation()
{
    QFETCH(int, status);
    QFETCH(int, verdict);
    m_server->route("GET",
        QStringLiteral("/auth/validate"),
        TestServer::Response::json(R"({"error":"whatever"})", status));

    AuthClient client;
    QSignalSpy result(&client, &AuthClient::validationResult);
    QSignalSpy unavailable(&client, &AuthClient::validationUnavailable);
    client.validate(TOKEN);
    QTRY_COMPARE(result.count() + unavailable.count(), 1);
    // Each answer names the token it was sent with.
    if (verdict < 0) {
        QCOMPARE(unavailable.count(), 1);
        // Some reason must be given, but its wording is left open here.
        QVERIFY(!unavailable.first().at(0).toString().isEmpty());
        QCOMPARE(unavailable.first().at(1).toString(), TOKEN);
    } else {
        QCOMPARE(result.count(), 1);
        // A verdict of 1 expects true and 0 expects false; -1 never gets to this branch.
        QCOMPARE(result.first().at(0).toBool(), verdict == 1);
        QCOMPARE(result.first().at(1).toString(), TOKEN);
    }
}

// A server that can't be reached is no refusal: only validationUnavailable may come, with Qt's
// text for the failed connection.
void TestAuthClient::validationUnreachable()
{
    const QString closed = TestEnv::closedAddress();
    Settings::get().setServerUrl(closed);

    AuthClient client;
    QSignalSpy result(&client, &AuthClient::validationResult);
    QSignalSpy unavailable(&client, &AuthClient::validationUnavailable);
    client.validate(TOKEN);
    QTRY_COMPARE(unavailable.count(), 1);
    QCOMPARE(result.count(), 0);
    QCOMPARE(unavailable.first().at(0).toString(),
        qtErrorString(QUrl(closed + QStringLiteral("/auth/validate")), "GET"));
}

void TestAuthClient::logoutOutcomeIgnored_data()
{
    QTest::addColumn<int>("status"); // 0: the server is down
    QTest::newRow("accepted") << 200;
    QTest::newRow("rejected") << 401;
    QTest::newRow("server error") << 500;
    QTest::newRow("server down") << 0;
}

// However the request ends, loggedOut comes once, so a failing server can't keep anyone signed in.
void TestAuthClient::logoutOutcomeIgnored()
{
    QFETCH(int, status);
    if (status == 0)
        Settings::get().setServerUrl(TestEnv::closedAddress());
    else
        m_server->route(
            "POST", QStringLiteral("/auth/logout"), TestServer::Response::json("", status));

    AuthClient client;
    QSignalSpy loggedOut(&client, &AuthClient::loggedOut);
    client.logout(TOKEN);
    QTRY_COMPARE(loggedOut.count(), 1);
    // With the server down the address points elsewhere, so the local server must have seen
    // nothing; otherwise it saw one request.
    QCOMPARE(m_server->requests().size(), status == 0 ? 0 : 1);
}

void TestAuthClient::answersInArrivalOrder()
{
    // The first request is answered late: its answer comes second.
    TestServer::Response slow = TestServer::Response::json(R"({"error":"slow"})", 401);
    // Long enough for the registration, sent right after, to be answered first.
    slow.delayMs = 300;
    m_server->route("POST", QStringLiteral("/auth/login"), slow);
    m_server->route("POST", QStringLiteral("/auth/register"), TestServer::Response::json(SESSION));

    AuthClient client;
    // Separate spies would give counts but not the order between two signals, so both handlers
    // write into one list.
    QList<QString> order;
    connect(&client, &AuthClient::loginFailed, this, [&order](const QString &) {
        order << QStringLiteral("failed");
    });
    connect(&client, &AuthClient::loginSucceeded, this, [&order] {
        order << QStringLiteral("succeeded");
    });
    // Both requests are under way at once on the same client; neither may cancel or hold up the
    // other.
    client.login(USER, PASSWORD);
    client.registerAccount(USER, PASSWORD);
    QTRY_COMPARE(order.size(), 2);
    QCOMPARE(order, QList<QString>({ QStringLiteral("succeeded"), QStringLiteral("failed") }));
}

// Three outcomes: a usable token, a server without this endpoint, and a failure. Only a 404 means
// unsupported; a 200 without a usable token is a failure.
void TestAuthClient::launchToken_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("outcome"); // "ready", "unsupported" or "failed"
    QTest::addColumn<QString>("token");

    QTest::newRow("token") << 200 << QByteArray(R"({"token":"run-1","expiresIn":86400})") << "ready"
                           << "run-1";
    QTest::newRow("no such endpoint")
        << 404 << QByteArray("Not Found") << "unsupported" << QString();
    QTest::newRow("session refused")
        << 401 << QByteArray(R"({"error":"Invalid token"})") << "failed" << QString();
    QTest::newRow("server error") << 500 << QByteArray() << "failed" << QString();
    QTest::newRow("answer without a token") << 200 << QByteArray("{}") << "failed" << QString();
    QTest::newRow("token of another type")
        << 200 << QByteArray(R"({"token":7})") << "failed" << QString();
    QTest::newRow("not JSON") << 200 << QByteArray("<html></html>") << "failed" << QString();
    // It goes onto the game's command line, and into a header at the game's end.
    QTest::newRow("token with a line break")
        << 200 << QByteArray(R"({"token":"run-1\r\nX-Smuggled: 1"})") << "failed" << QString();
    QTest::newRow("token with a blank")
        << 200 << QByteArray(R"({"token":"run 1"})") << "failed" << QString();
    // A leading hyphen is allowed, just as for session tokens.
    QTest::newRow("token like a JVM option")
        << 200 << QByteArray(R"({"token":"-Xmx4m"})") << "ready"
        << "-Xmx4m";
}

// An answer bigger than any token, which then stalls: only a read that stops at its bound
// ends before the request's time-out.
void TestAuthClient::launchTokenOversized()
{
    // The token stands at the front and the JSON is never closed. The padding of 1 << 20, or
    // 1048576 bytes, is far more than gets sent.
    TestServer::Response answer =
        TestServer::Response::json(R"({"token":"run-1","pad":")" + QByteArray(1 << 20, 'x'));
    // The server goes silent after 65536 bytes, so the request can't finish by itself.
    answer.stallAfter = 64 * 1024;
    m_server->route("POST", "/auth/launch-token", answer);

    AuthClient client;
    QSignalSpy ready(&client, &AuthClient::launchTokenReady);
    QSignalSpy failed(&client, &AuthClient::launchTokenFailed);
    client.requestLaunchToken(TOKEN);
    QVERIFY(failed.wait(5000));
    QCOMPARE(ready.size(), 0);
}

// Asks for a launch token and expects one of three signals; the spy on validationResult is kept
// out of the sum because a refusal raises that signal in addition.
void TestAuthClient::launchToken()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, outcome);
    QFETCH(QString, token);
    m_server->route("POST", "/auth/launch-token", TestServer::Response::json(body, status));

    AuthClient client;
    QSignalSpy ready(&client, &AuthClient::launchTokenReady);
    QSignalSpy unsupported(&client, &AuthClient::launchTokenUnsupported);
    QSignalSpy failed(&client, &AuthClient::launchTokenFailed);
    QSignalSpy verdict(&client, &AuthClient::validationResult);
    client.requestLaunchToken(TOKEN);
    QTRY_COMPARE(ready.size() + unsupported.size() + failed.size(), 1);
    // Every answer names the session it was asked for.
    const QSignalSpy &answered = !ready.isEmpty() ? ready
        : !failed.isEmpty()                       ? failed
                                                  : unsupported;
    // The session token is the last argument of all three signals, whatever comes before it.
    QCOMPARE(answered.first().constLast().toString(), TOKEN);
    // Refused, the session has ended for the launcher as a validation would have found.
    QCOMPARE(verdict.size(), status == 401 ? 1 : 0);
    // A refused session is also reported as an invalid verdict, so listeners need only the one
    // signal to end it.
    if (status == 401)
        QCOMPARE(verdict.first().at(0).toBool(), false);
    QCOMPARE(ready.size(), outcome == QLatin1String("ready") ? 1 : 0);
    QCOMPARE(unsupported.size(), outcome == QLatin1String("unsupported") ? 1 : 0);
    QCOMPARE(failed.size(), outcome == QLatin1String("failed") ? 1 : 0);
    if (!token.isEmpty())
        QCOMPARE(ready.at(0).at(0).toString(), token);

    const QList<TestServer::Request> requests = m_server->requests("/auth/launch-token");
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.at(0).header("authorization"), "Bearer " + TOKEN.toUtf8());
    // The bearer header says everything; the POST carries no body.
    QVERIFY(requests.at(0).body.isEmpty());
}

void TestAuthClient::revokeLaunchToken_data()
{
    QTest::addColumn<int>("status"); // 0: the server is down
    QTest::newRow("revoked") << 204;
    QTest::newRow("unknown to the server") << 404;
    QTest::newRow("server error") << 500;
    QTest::newRow("server down") << 0;
}

// Fire and forget: the request goes out once, and no answer makes a signal.
void TestAuthClient::revokeLaunchToken()
{
    QFETCH(int, status);
    if (status == 0)
        Settings::get().setServerUrl(TestEnv::closedAddress());
    else
        m_server->route("POST", REVOKE_PATH, TestServer::Response::json("", status));

    AuthClient client;
    auto *network = client.findChild<QNetworkAccessManager *>();
    QVERIFY(network);
    // Revoking gives no signal of the client, so the end of the request is watched at the manager
    // inside.
    QSignalSpy done(network, &QNetworkAccessManager::finished);
    Outcomes outcomes(client);
    client.revokeLaunchToken(LAUNCH_TOKEN, Settings::get().serverUrl());
    QVERIFY(done.wait(10000));
    // Counted after the request has ended, when a signal would have had its chance.
    QCOMPARE(outcomes.count(), 0);
    // The request went to a closed address, so the local server has no log to look at.
    if (status == 0)
        return;
    const QList<TestServer::Request> requests = m_server->requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.at(0).method, QByteArray("POST"));
    QCOMPARE(requests.at(0).path, REVOKE_PATH);
    // The launch token itself is the bearer here, not the session's token.
    QCOMPARE(requests.at(0).header("Authorization"), "Bearer " + LAUNCH_TOKEN.toUtf8());
    QCOMPARE(requests.at(0).header("Content-Length"), QByteArray("0"));
    QVERIFY(requests.at(0).body.isEmpty());
}

// The token was issued by the server of the launch: a server chosen since hears nothing of it.
void TestAuthClient::revokeGoesToTheGivenServer()
{
    TestServer chosenSince;
    QVERIFY(chosenSince.listen());
    m_server->route("POST", REVOKE_PATH, TestServer::Response::json("", 204));
    // Noted before the setting changes, as a launch would remember the server that issued its
    // token.
    const QString issuer = m_server->url().toString();
    Settings::get().setServerUrl(chosenSince.url().toString());

    AuthClient client;
    QSignalSpy done(client.findChild<QNetworkAccessManager *>(), &QNetworkAccessManager::finished);
    client.revokeLaunchToken(LAUNCH_TOKEN, issuer);
    QVERIFY(done.wait(10000));
    QCOMPARE(m_server->requests(REVOKE_PATH).size(), 1);
    // A client that read the setting at this point would have sent the token to the wrong server.
    QVERIFY(chosenSince.requests().isEmpty());
}

void TestAuthClient::noRedirectFollowed_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<int>("status");
    // Both kinds matter: clients that follow a 302 usually turn a POST into a GET, while a 307
    // repeats method and body and would carry the credentials along.
    for (const int status : { 302, 307 }) {
        QTest::addRow("login, %d", status) << Op::Login << status;
        QTest::addRow("register, %d", status) << Op::Register << status;
        QTest::addRow("validate, %d", status) << Op::Validate << status;
        QTest::addRow("logout, %d", status) << Op::Logout << status;
        QTest::addRow("launch token, %d", status) << Op::LaunchToken << status;
        QTest::addRow("launch token revoked, %d", status) << Op::Revoke << status;
    }
}

// An account request answered with a redirect to another port: neither the bearer nor the
// credentials go there, and the answer is a failure, never a success of the other server.
void TestAuthClient::noRedirectFollowed()
{
    QFETCH(Op, op);
    QFETCH(int, status);
    TestServer elsewhere;
    QVERIFY(elsewhere.listen());
    const QString path = pathOf(op);
    // The other server would answer with a complete session, so a followed redirect would show as
    // a success there and in its log.
    elsewhere.route("*", path, TestServer::Response::json(SESSION));
    m_server->route("*", path, TestServer::Response::redirect(elsewhere.url(path), status));

    AuthClient client;
    // Revoking gives no signal of its own, so the end of each operation is taken from the manager.
    QSignalSpy done(client.findChild<QNetworkAccessManager *>(), &QNetworkAccessManager::finished);
    Outcomes outcomes(client);
    start(client, op);
    QVERIFY(done.wait(10000));
    // The signal may come slightly after the manager's, hence the retry; for revoking the sum must
    // be 0.
    QTRY_COMPARE(outcomes.count(), op == Op::Revoke ? 0 : 1);

    QCOMPARE(m_server->requests(path).size(), 1);
    QVERIFY(elsewhere.requests().isEmpty());
    // Validation and launch token put "Request failed: " in front of the reason, while login and
    // registration give the bare reason and leave the rest to the caller.
    const QString redirect = QStringLiteral(
        "Request failed: the server answered with a redirect, which is not followed");
    switch (op) {
    case Op::Login:
    case Op::Register:
        QCOMPARE(outcomes.failed.size(), 1);
        QCOMPARE(outcomes.failed.at(0).at(0).toString(),
            QStringLiteral("the server answered with a redirect, which is not followed"));
        break;
    case Op::Validate:
        // A redirect says nothing about the session: it is kept.
        QCOMPARE(outcomes.unavailable.size(), 1);
        QCOMPARE(outcomes.unavailable.at(0).at(0).toString(), redirect);
        QCOMPARE(outcomes.unavailable.at(0).at(1).toString(), TOKEN);
        break;
    case Op::Logout:
        QCOMPARE(outcomes.loggedOut.size(), 1);
        break;
    case Op::LaunchToken:
        QCOMPARE(outcomes.tokenFailed.size(), 1);
        QCOMPARE(outcomes.tokenFailed.at(0).at(0).toString(), redirect);
        break;
    case Op::Revoke:
        break;
    }
}

void TestAuthClient::malformedTokenNeverSent_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<QString>("token");
    // Each token breaks one rule of the form. The last has 4097 characters, one more than the
    // longest allowed.
    const QList<QPair<QByteArray, QString>> tokens {
        { "line break", QStringLiteral("tok\r\nX-Smuggled: 1") },
        { "blank", QStringLiteral("tok en") },
        { "not ASCII", QStringLiteral("t\u00f6k") },
        { "beyond 4 KiB", QString(4097, u'a') },
    };
    // Names are kept as QByteArray so that constData() can go straight into the row's format
    // string.
    for (const auto &[name, token] : tokens) {
        QTest::addRow("validate, %s", name.constData()) << Op::Validate << token;
        QTest::addRow("logout, %s", name.constData()) << Op::Logout << token;
        QTest::addRow("launch token, %s", name.constData()) << Op::LaunchToken << token;
        QTest::addRow("launch token revoked, %s", name.constData()) << Op::Revoke << token;
    }
}

// A token that is not of the server's form never becomes a header: no request is made, and
// each operation still answers as it would for a token the server refused.
void TestAuthClient::malformedTokenNeverSent()
{
    QFETCH(Op, op);
    QFETCH(QString, token);
    // A good answer is ready, so a request sent by mistake would look like a success and not
    // merely go unnoticed.
    m_server->route("*", pathOf(op), TestServer::Response::json(R"({"token":"run-1"})"));

    AuthClient client;
    auto *network = client.findChild<QNetworkAccessManager *>();
    Outcomes outcomes(client);
    start(client, op, token);
    // A request would be a reply of the manager from here on.
    QVERIFY(network->findChildren<QNetworkReply *>().isEmpty());
    // Answered later, as every operation is.
    QCOMPARE(outcomes.count(), 0);
    // Revoking stays silent here too, so for it only the absence of a request is checked.
    if (op != Op::Revoke)
        QTRY_COMPARE(outcomes.count(), 1);
    switch (op) {
    case Op::Validate:
        QCOMPARE(outcomes.valid.size(), 1);
        QCOMPARE(outcomes.valid.at(0).at(0).toBool(), false);
        // The token comes back unchanged, malformed as it is, so a listener can compare it with
        // the stored one.
        QCOMPARE(outcomes.valid.at(0).at(1).toString(), token);
        break;
    case Op::Logout:
        QCOMPARE(outcomes.loggedOut.size(), 1);
        break;
    case Op::LaunchToken:
        QCOMPARE(outcomes.tokenFailed.size(), 1);
        break;
    default:
        break;
    }
    // Checked again after the answer, in case the request was only put off until the event loop
    // ran.
    QVERIFY(network->findChildren<QNetworkReply *>().isEmpty());
    QVERIFY(m_server->requests().isEmpty());
}

TARNWICK_TEST_GUILESS_MAIN(TestAuthClient)
#include "tst_authclient.moc"
