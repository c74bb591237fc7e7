/*
 * Talks over HTTP to running servers to check what a launch token can do and when it ends. Most
 * tests share one server, register a user of their own there, get launch tokens for that user's
 * session and watch the status of /auth/validate before and after some event. Tests that need
 * another token lifetime start a server of their own. The last part of the chain is tested with a
 * real Java process that validates the token it is handed.
 */
#include "serverprocess.h"
#include "testenv.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>

// Launch tokens of the reference server: one game run's check of the session, nothing more.
class TestLaunchTokens : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void issued();
    void onlyForValidation_data();
    void onlyForValidation();
    void endWithLogout();
    void revoked();
    void revokedWithoutContentLength();
    void expire();
    void boundedPerSession();
    void gameValidatesEither();
    void badLifetimeRefused_data();
    void badLifetimeRefused();

private:
    QByteArray launchToken(ServerProcess &server, const QByteArray &session);

    QTemporaryDir m_dir;
    // Shared by the tests, and its accounts stay for the whole run, so each test has to register
    // names no other test uses.
    ServerProcess m_server;
};

void TestLaunchTokens::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(ServerProcess::writeContent(m_dir.filePath(QStringLiteral("content"))));
    QVERIFY(m_server.start(
        m_dir.filePath(QStringLiteral("data")), m_dir.filePath(QStringLiteral("content"))));
}

void TestLaunchTokens::cleanupTestCase()
{
    QVERIFY(m_server.stop());
}

QByteArray TestLaunchTokens::launchToken(ServerProcess &server, const QByteArray &session)
{
    const ServerProcess::Answer answer =
        server.request("POST", QStringLiteral("/auth/launch-token"), {}, session);
    // Any refusal becomes an empty token. Callers check for that before they expect a 401, which
    // an empty token could get for the wrong reason.
    return answer.status == 200 ? answer.json().value(QLatin1String("token")).toString().toLatin1()
                                : QByteArray();
}

void TestLaunchTokens::issued()
{
    const QByteArray session = m_server.registerUser(QStringLiteral("Lena"));
    QVERIFY(!session.isEmpty());
    const ServerProcess::Answer answer =
        m_server.request("POST", QStringLiteral("/auth/launch-token"), {}, session);
    QCOMPARE(answer.status, 200);
    const QByteArray token = answer.json().value(QLatin1String("token")).toString().toLatin1();
    // 32 bytes in lowercase hex.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$"))
                .match(QString::fromLatin1(token))
                .hasMatch());
    QVERIFY(token != session);
    // In seconds, the server's default, since it was started without --launch-token-ttl.
    QCOMPARE(answer.json().value(QLatin1String("expiresIn")).toInt(), 300);
    // A second request for the same session gives a new token and does not repeat the first.
    QVERIFY(launchToken(m_server, session) != token);

    const ServerProcess::Answer valid =
        m_server.request("GET", QStringLiteral("/auth/validate"), {}, token);
    QCOMPARE(valid.status, 200);
    QCOMPARE(valid.json().value(QLatin1String("username")).toString(), QStringLiteral("Lena"));
    // No token at all and an unknown one are refused alike.
    QCOMPARE(m_server.request("POST", QStringLiteral("/auth/launch-token")).status, 401);
    QCOMPARE(
        m_server.request("POST", QStringLiteral("/auth/launch-token"), {}, "0123").status, 401);
}

void TestLaunchTokens::onlyForValidation_data()
{
    // One row for each request that a launch token must not be able to make.
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("another launch token")
        << QByteArray("POST") << QStringLiteral("/auth/launch-token") << QByteArray();
    QTest::newRow("rename") << QByteArray("POST") << QStringLiteral("/auth/rename")
                            << QByteArray(R"({"username":"Mallory"})");
    QTest::newRow("skin upload") << QByteArray("POST") << QStringLiteral("/skins/upload")
                                 << QByteArray("png");
}

void TestLaunchTokens::onlyForValidation()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    // The rows share one server, so the row's name goes into the user name: "rename" gives
    // Only_rena and "skin upload" gives Only_skin. New rows need different first four letters.
    const QByteArray session = m_server.registerUser(
        QStringLiteral("Only_") + QString::fromLatin1(QTest::currentDataTag()).left(4).trimmed());
    QVERIFY(!session.isEmpty());
    const QByteArray token = launchToken(m_server, session);
    QVERIFY(!token.isEmpty());
    // The token is a valid one, so the 401 comes from what is asked. The upload's body is no
    // image, yet the answer is about the token and not about the body.
    QCOMPARE(m_server.request(method, path, body, token).status, 401);
    // Nor does logging out with it end the session it came from.
    QCOMPARE(m_server.request("POST", QStringLiteral("/auth/logout"), {}, token).status, 200);
    // The 200 above only says that the request was answered. Whether the session survived has to
    // be asked with its own token.
    QCOMPARE(m_server.request("GET", QStringLiteral("/auth/validate"), {}, session).status, 200);
}

void TestLaunchTokens::endWithLogout()
{
    const QByteArray session = m_server.registerUser(QStringLiteral("Mona"));
    const QByteArray other = m_server.registerUser(QStringLiteral("Nils"));
    const QByteArray first = launchToken(m_server, session);
    const QByteArray second = launchToken(m_server, session);
    const QByteArray unrelated = launchToken(m_server, other);
    QVERIFY(!first.isEmpty() && !second.isEmpty() && !unrelated.isEmpty());
    // Shows that the token worked before, so that the 401 below can only come from the logout.
    QCOMPARE(m_server.request("GET", QStringLiteral("/auth/validate"), {}, first).status, 200);

    QCOMPARE(m_server.request("POST", QStringLiteral("/auth/logout"), {}, session).status, 200);
    QCOMPARE(m_server.request("GET", QStringLiteral("/auth/validate"), {}, first).status, 401);
    QCOMPARE(m_server.request("GET", QStringLiteral("/auth/validate"), {}, second).status, 401);
    // Another user's token stays valid: the logout ends the tokens of one session and not all
    // there are.
    QCOMPARE(m_server.request("GET", QStringLiteral("/auth/validate"), {}, unrelated).status, 200);
}

// The launcher ends a game's token when the game exits; the answer is the same 204 for any
// token, so it tells nothing about one.
void TestLaunchTokens::revoked()
{
    const QByteArray session = m_server.registerUser(QStringLiteral("Quin"));
    const QByteArray token = launchToken(m_server, session);
    // A second token of the same session, to show that revoking ends one token and not its
    // siblings.
    const QByteArray other = launchToken(m_server, session);
    QVERIFY(!token.isEmpty() && !other.isEmpty());
    const QString revoke = QStringLiteral("/auth/launch-token/revoke");
    const ServerProcess::Answer answer = m_server.request("POST", revoke, {}, token);
    QCOMPARE(answer.status, 204);
    QVERIFY(answer.body.isEmpty());
    QCOMPARE(m_server.request("GET", QStringLiteral("/auth/validate"), {}, token).status, 401);
    QCOMPARE(m_server.request("GET", QStringLiteral("/auth/validate"), {}, other).status, 200);
    QCOMPARE(m_server.request("GET", QStringLiteral("/auth/validate"), {}, session).status, 200);

    // In turn: a token already revoked, one of the right form that was never issued, none, one of
    // the wrong form, and a session token.
    for (const QByteArray &bearer :
        { token, QByteArray(64, 'f'), QByteArray(), QByteArray("not a token"), session }) {
        const ServerProcess::Answer again = m_server.request("POST", revoke, {}, bearer);
        QCOMPARE(again.status, 204);
        QVERIFY(again.body.isEmpty());
    }
    // Not even the session's own token ends anything here.
    QCOMPARE(m_server.request("GET", QStringLiteral("/auth/validate"), {}, session).status, 200);
    QCOMPARE(m_server.request("GET", QStringLiteral("/auth/validate"), {}, other).status, 200);
}

// A POST with an empty body and no Content-Length, as some clients send it, is answered at
// once rather than after the body's time-out.
void TestLaunchTokens::revokedWithoutContentLength()
{
    const QByteArray session = m_server.registerUser(QStringLiteral("Ruth"));
    const QByteArray token = launchToken(m_server, session);
    QVERIFY(!token.isEmpty());
    const QUrl base(m_server.base());
    // The request is written by hand, because the point is a header that must be absent.
    QTcpSocket socket;
    socket.connectToHost(base.host(), static_cast<quint16>(base.port()));
    QVERIFY(socket.waitForConnected(5000));
    socket.write("POST /auth/launch-token/revoke HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                 "Authorization: Bearer "
        + token + "\r\n\r\n");
    // Well within the 30 s the server gives a body.
    QByteArray answer;
    // Started after the request is sent, so it measures the wait for the answer alone.
    QElapsedTimer waited;
    waited.start();
    // A 204 has no body, so the blank line ends the answer. The last wait begins before 10 s have
    // passed and lasts 10 s at most, so the loop gives up before 20 s, and an answer that came
    // only after the body's time-out would fail the test.
    while (
        !answer.contains("\r\n\r\n") && waited.elapsed() < 10000 && socket.waitForReadyRead(10000))
        answer += socket.readAll();
    QVERIFY2(answer.startsWith("HTTP/1.1 204 "), answer.constData());
    // The status alone could be sent without doing anything; the token must really have ended.
    QCOMPARE(m_server.request("GET", QStringLiteral("/auth/validate"), {}, token).status, 401);
    // And the connection serves its next request.
    socket.write("GET /auth/validate HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
        + session + "\r\n\r\n");
    // Without this the loop would find the blank line of the first answer and stop at once, and
    // the old 204 would be compared.
    answer.clear();
    // Waits for the headers only. A body may still be on its way, but the status line is enough
    // here.
    while (!answer.contains("\r\n\r\n") && socket.waitForReadyRead(10000))
        answer += socket.readAll();
    QVERIFY2(answer.startsWith("HTTP/1.1 200 "), answer.constData());
}

void TestLaunchTokens::expire()
{
    // A data folder and a server of its own, since the lifetime is set when a server starts and
    // the shared one uses the default.
    QTemporaryDir data;
    QVERIFY(data.isValid());
    ServerProcess server;
    QVERIFY(server.start(data.path(),
        m_dir.filePath(QStringLiteral("content")),
        { QStringLiteral("--launch-token-ttl"), QStringLiteral("2") }));
    const QByteArray session = server.registerUser(QStringLiteral("Olga"));
    const ServerProcess::Answer answer =
        server.request("POST", QStringLiteral("/auth/launch-token"), {}, session);
    QCOMPARE(answer.json().value(QLatin1String("expiresIn")).toInt(), 2);
    const QByteArray token = answer.json().value(QLatin1String("token")).toString().toLatin1();
    QCOMPARE(server.request("GET", QStringLiteral("/auth/validate"), {}, token).status, 200);
    // Sends a new request on each try until one gets 401. The token lives for 2 s, and the 10 s
    // leave room for a slow machine.
    QTRY_COMPARE_WITH_TIMEOUT(
        server.request("GET", QStringLiteral("/auth/validate"), {}, token).status, 401, 10000);
    // The session itself lives on and gets new ones.
    QCOMPARE(server.request("GET", QStringLiteral("/auth/validate"), {}, session).status, 200);
    // Checked at once, well within the 2 s of the new token.
    QCOMPARE(
        server.request("GET", QStringLiteral("/auth/validate"), {}, launchToken(server, session))
            .status,
        200);
    QVERIFY(server.stop());
}

void TestLaunchTokens::boundedPerSession()
{
    const QByteArray session = m_server.registerUser(QStringLiteral("Pia"));
    QList<QByteArray> tokens;
    // A session may hold 32 tokens, so the 33rd pushes out exactly one: number 0 is gone, while
    // number 1, now the oldest, and number 32 are valid.
    for (int i = 0; i < 33; ++i)
        tokens.append(launchToken(m_server, session));
    // The oldest gave way to the newest.
    QCOMPARE(
        m_server.request("GET", QStringLiteral("/auth/validate"), {}, tokens.at(0)).status, 401);
    QCOMPARE(
        m_server.request("GET", QStringLiteral("/auth/validate"), {}, tokens.at(1)).status, 200);
    QCOMPARE(
        m_server.request("GET", QStringLiteral("/auth/validate"), {}, tokens.at(32)).status, 200);
}

void TestLaunchTokens::gameValidatesEither()
{
#if !defined(TARNWICK_GAME_FIXTURE_JAR) || !defined(TARNWICK_JAVA)
    QSKIP("No JDK: the game fixture is not built");
#else
    const QByteArray session = m_server.registerUser(QStringLiteral("Rhea"));
    const QByteArray token = launchToken(m_server, session);
    QVERIFY(!token.isEmpty());
    // Runs the game with the given token and returns the status it reports, or a short text that
    // says why there is none. Such a text then shows up in the failed comparison.
    const auto game = [this](const QByteArray &handed) {
        QProcess java;
        java.start(QStringLiteral(TARNWICK_JAVA),
            { QStringLiteral("-jar"),
                QStringLiteral(TARNWICK_GAME_FIXTURE_JAR),
                QStringLiteral("--username"),
                QStringLiteral("Rhea"),
                QStringLiteral("--token"),
                QString::fromLatin1(handed),
                QStringLiteral("--authserver"),
                m_server.base(),
                QStringLiteral("--validate") });
        // The server answers from its own process, so this one may block on the game.
        if (!java.waitForFinished(60000))
            return QByteArray("timed out");
        const QList<QByteArray> lines = java.readAllStandardOutput().split('\n');
        for (const QByteArray &line : lines) {
            // The prefix is 12 characters long, so "validation: 200" gives "200". Other lines the
            // game prints are passed over.
            if (line.startsWith("validation: "))
                return line.mid(12);
        }
        return QByteArray("no answer");
    };
    QCOMPARE(game(token), QByteArray("200"));
    // The game is handed the session token in the same argument, and can't tell the two kinds
    // apart.
    QCOMPARE(game(session), QByteArray("200"));
    QCOMPARE(m_server.request("POST", QStringLiteral("/auth/logout"), {}, session).status, 200);
    // The session was logged out in between, so the same launch token that gave 200 is now
    // refused.
    QCOMPARE(game(token), QByteArray("401"));
#endif
}

void TestLaunchTokens::badLifetimeRefused_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("zero") << QStringLiteral("0");
    QTest::newRow("negative") << QStringLiteral("-5");
    // Begins with a digit on purpose: a parser that stops at the first letter would take it for 1.
    QTest::newRow("not a number") << QStringLiteral("1day");
}

void TestLaunchTokens::badLifetimeRefused()
{
    QFETCH(QString, value);
    ServerProcess server;
    // start() must fail, and the exit code below shows that the process ended by itself with 2 and
    // was not merely slow to listen.
    QVERIFY(!server.start(m_dir.filePath(QStringLiteral("data")),
        m_dir.filePath(QStringLiteral("content")),
        { QStringLiteral("--launch-token-ttl"), value }));
    QCOMPARE(server.exitCode(), 2);
}

TARNWICK_TEST_GUILESS_MAIN(TestLaunchTokens)
#include "tst_launchtokens.moc"
