/*
 * Tests how a signed-in account reacts to the account server's answers, with a local TestServer in
 * the server's place. A test prepares the shared SessionStore, builds an AuthClient with an
 * AccountSession on top, triggers a request or emits a signal by hand, then reads the session, the
 * counted signals and the store. Settings and SessionStore are reached through get() and shared
 * between tests, so init() and cleanup() reset the stored session around each one. Where nothing
 * may be sent, a probe request goes out last and the server's log of requests is counted.
 */
#include "base/account/accountsession.h"
#include "base/account/authclient.h"
#include "base/account/sessionstore.h"
#include "base/settings/settings.h"
#include "testenv.h"
#include "testserver.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>

#include <memory>

namespace {

const QString TOKEN = QStringLiteral("tok-stored-1");
const QString OLDER_TOKEN = QStringLiteral("tok-older-0");
const QString NAME = QStringLiteral("ana");
const QString UUID = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
// Name, uuid and token all differ from the stored constants above, so a replaced session can't be
// mistaken for a kept one.
const QByteArray SESSION = QByteArrayLiteral(
    R"({"username":"Zoe_Stone","uuid":"7c9e6679-7425-40de-944b-e07fc1f90ae7","token":"t-1"})");

enum class Answer { Login, Logout, Validate };

// Every signal of the session, counted.
struct Signals
{
    // A spy counts only from its construction on, so this has to exist before the action under
    // test.
    explicit Signals(AccountSession &session)
        : changed(&session, &AccountSession::changed)
        , loggedIn(&session, &AccountSession::loggedIn)
        , loggedOut(&session, &AccountSession::loggedOut)
        , rejected(&session, &AccountSession::rejected)
    {
    }
    QSignalSpy changed, loggedIn, loggedOut, rejected;
};

}

// QTest columns carry their values through QVariant, which needs the enum declared as a metatype;
// the macro specializes a Qt template and so stands outside the anonymous namespace.
Q_DECLARE_METATYPE(Answer)

class TestAccountSession : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void answersUpdateTheSession_data();
    void answersUpdateTheSession();
    void renameOnlyOfTheSessionItWasFor_data();
    void renameOnlyOfTheSessionItWasFor();
    void everySessionSeesOneStore();
    void logoutWithoutTokenSendsNothing();
    void storedSessionChecked_data();
    void storedSessionChecked();

private:
    std::unique_ptr<TestServer> m_server;
};

void TestAccountSession::init()
{
    // No keyring here: the token stays in the settings file, and every change is at once.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    // With the variable unset, D-Bus clients may still fall back to the socket called bus in the
    // runtime directory, so that goes as well.
    QFile::remove(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/bus"));
    m_server = std::make_unique<TestServer>();
    QVERIFY(m_server->listen());
    // Clients take the server address from the settings, so it is stored once the server listens
    // and before a test builds one.
    Settings::get().setServerUrl(m_server->url().toString());
    SessionStore::get().clear();
}

void TestAccountSession::cleanup()
{
    // The store outlives the test, so a session left here would be the starting state of whatever
    // reads it next.
    SessionStore::get().clear();
    m_server.reset();
}

void TestAccountSession::answersUpdateTheSession_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<int>("status");
    // The token the request is sent with; the stored one is TOKEN.
    QTest::addColumn<QString>("sentWith");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("name");
    // The last three columns are how often each signal is expected. A refused session counts as
    // rejected and not as loggedOut, so the two ways of ending stay distinguishable.
    QTest::addColumn<int>("loggedIn");
    QTest::addColumn<int>("loggedOut");
    QTest::addColumn<int>("rejected");

    QTest::newRow("login replaces the stored session") << Answer::Login << 200 << QString() << "t-1"
                                                       << "Zoe_Stone" << 1 << 0 << 0;
    QTest::newRow("failed login keeps it")
        << Answer::Login << 401 << QString() << TOKEN << NAME << 0 << 0 << 0;
    QTest::newRow("logout ends it")
        << Answer::Logout << 200 << TOKEN << QString() << QString() << 0 << 1 << 0;
    QTest::newRow("logout the server refused ends it too")
        << Answer::Logout << 500 << TOKEN << QString() << QString() << 0 << 1 << 0;
    QTest::newRow("refused session ends")
        << Answer::Validate << 401 << TOKEN << QString() << QString() << 0 << 0 << 1;
    QTest::newRow("accepted session stays")
        << Answer::Validate << 200 << TOKEN << TOKEN << NAME << 0 << 0 << 0;
    QTest::newRow("no verdict keeps it")
        << Answer::Validate << 503 << TOKEN << TOKEN << NAME << 0 << 0 << 0;
    // A late verdict on the session before this one says nothing about this one.
    QTest::newRow("refusal of an older session")
        << Answer::Validate << 401 << OLDER_TOKEN << TOKEN << NAME << 0 << 0 << 0;
}

// One body serves all rows: it starts from the same stored session, performs the row's operation
// and compares the session, its signals and the persisted values.
void TestAccountSession::answersUpdateTheSession()
{
    QFETCH(Answer, answer);
    QFETCH(int, status);
    QFETCH(QString, sentWith);
    QFETCH(QString, token);
    QFETCH(QString, name);
    QFETCH(int, loggedIn);
    QFETCH(int, loggedOut);
    QFETCH(int, rejected);

    // All three paths get the row's status; the operation chosen below decides which of them is
    // asked.
    m_server->route(
        "*", QStringLiteral("/auth/login"), TestServer::Response::json(SESSION, status));
    m_server->route("*", QStringLiteral("/auth/logout"), TestServer::Response::json("{}", status));
    m_server->route(
        "*", QStringLiteral("/auth/validate"), TestServer::Response::json("{}", status));
    SessionStore::get().save(TOKEN, NAME, UUID);

    // The client is declared first because the session holds a pointer to it, and locals are
    // destroyed in reverse order. The session also comes before the spies: slots run in the order
    // they were connected.
    AuthClient auth;
    AccountSession session(&auth);
    Signals seen(session);
    // Whichever answer the client gives; every slot of it has run once it is counted.
    QSignalSpy succeeded(&auth, &AuthClient::loginSucceeded);
    QSignalSpy failed(&auth, &AuthClient::loginFailed);
    QSignalSpy verdict(&auth, &AuthClient::validationResult);
    QSignalSpy unavailable(&auth, &AuthClient::validationUnavailable);
    QSignalSpy logout(&auth, &AuthClient::loggedOut);
    switch (answer) {
    case Answer::Login:
        auth.login(QStringLiteral("Zoe_Stone"), QStringLiteral("secret"));
        break;
    case Answer::Logout:
        // Goes through the session, which supplies its own stored token; sentWith is read only by
        // the validation below.
        session.logout();
        break;
    case Answer::Validate:
        auth.validate(sentWith);
        break;
    }
    // The operations end in different signals, so the sum is awaited. It must be exactly 1: an
    // operation that reported twice would fail here too.
    QTRY_COMPARE(
        succeeded.count() + failed.count() + verdict.count() + unavailable.count() + logout.count(),
        1);

    QCOMPARE(session.token(), token);
    QCOMPARE(session.username(), name);
    QCOMPARE(session.isSignedIn(), !token.isEmpty());
    QCOMPARE(seen.loggedIn.count(), loggedIn);
    QCOMPARE(seen.loggedOut.count(), loggedOut);
    QCOMPARE(seen.rejected.count(), rejected);
    // Views redraw on changed(): it comes with every change and with none else.
    QCOMPARE(seen.changed.isEmpty(), token == TOKEN);
    // What the next start of the launcher finds.
    SessionStore restarted;
    // A second store object, not the shared one, so these values must have come from what was
    // persisted.
    QCOMPARE(restarted.token(), token);
    QCOMPARE(restarted.username(), name);
    // The signal carries name and uuid only; the token was already compared above.
    if (loggedIn) {
        QCOMPARE(seen.loggedIn.first(),
            (QVariantList { QStringLiteral("Zoe_Stone"),
                QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7") }));
        QCOMPARE(session.uuid(), QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7"));
    }
}

void TestAccountSession::renameOnlyOfTheSessionItWasFor_data()
{
    QTest::addColumn<QString>("sentWith");
    QTest::addColumn<bool>("taken");
    QTest::newRow("this session") << TOKEN << true;
    QTest::newRow("a session that ended meanwhile") << OLDER_TOKEN << false;
    // An empty token must not count as a match for the stored session.
    QTest::newRow("no session") << QString() << false;
}

// Calls applyRename() directly, without a request: the new name is taken only if the token given
// equals the stored one, and token and uuid stay as they were either way.
void TestAccountSession::renameOnlyOfTheSessionItWasFor()
{
    QFETCH(QString, sentWith);
    QFETCH(bool, taken);
    SessionStore::get().save(TOKEN, NAME, UUID);
    AuthClient auth;
    AccountSession session(&auth);
    Signals seen(session);

    session.applyRename(sentWith, QStringLiteral("Steve"));
    QCOMPARE(session.username(), taken ? QStringLiteral("Steve") : NAME);
    QCOMPARE(session.token(), TOKEN);
    QCOMPARE(session.uuid(), UUID);
    // A rename that is taken is announced by loggedIn as well as by changed.
    QCOMPARE(seen.loggedIn.count(), taken ? 1 : 0);
    QCOMPARE(seen.changed.isEmpty(), !taken);
}

// The window, the play flow and a page built later may each hold a session: one store, one
// account, and each of them hears of every change.
void TestAccountSession::everySessionSeesOneStore()
{
    m_server->route("POST", QStringLiteral("/auth/login"), TestServer::Response::json(SESSION));
    AuthClient auth;
    // Each session has its own client, so a login through the first can reach the second only by
    // way of the shared store.
    AuthClient otherAuth;
    AccountSession session(&auth);
    AccountSession other(&otherAuth);
    QSignalSpy otherChanged(&other, &AccountSession::changed);

    auth.login(QStringLiteral("Zoe_Stone"), QStringLiteral("secret"));
    QTRY_COMPARE(otherChanged.count(), 1);
    QCOMPARE(other.token(), QStringLiteral("t-1"));
    QCOMPARE(other.username(), QStringLiteral("Zoe_Stone"));

    // Emitted by hand in place of a server answer. The token matches the current session, so the
    // refusal ends it, and the direct connections have run by the next line.
    emit otherAuth.validationResult(false, QStringLiteral("t-1"));
    QCOMPARE(session.token(), QString());
    QCOMPARE(session.username(), QString());
    // One change for the login and one for the refusal.
    QCOMPARE(otherChanged.count(), 2);
}

void TestAccountSession::logoutWithoutTokenSendsNothing()
{
    // Left behind where the keyring lost the token: a name and an id without it.
    Settings::get().setValue(QStringLiteral("authUsername"), NAME);
    Settings::get().setValue(QStringLiteral("authUuid"), UUID);
    AuthClient auth;
    AccountSession session(&auth);
    Signals seen(session);
    // The token alone decides: a name and an id without it are not a signed-in session.
    QVERIFY(!session.isSignedIn());

    session.logout();
    QVERIFY(!Settings::get().value(QStringLiteral("authUsername")).isValid());
    QVERIFY(!Settings::get().value(QStringLiteral("authUuid")).isValid());
    // Views must redraw because the leftovers are gone, but no session ended, so loggedOut stays
    // silent.
    QCOMPARE(seen.changed.count(), 1);
    QCOMPARE(seen.loggedOut.count(), 0);
    m_server->route("GET", QStringLiteral("/probe"), TestServer::Response::json("{}"));
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> probe(network.get(QNetworkRequest(m_server->url("/probe"))));
    QSignalSpy probed(probe.get(), &QNetworkReply::finished);
    QVERIFY(probed.wait(5000));
    // The probe was sent last and is the only request logged, so logout() sent none.
    QCOMPARE(m_server->requests().size(), 1);
}

void TestAccountSession::storedSessionChecked_data()
{
    QTest::addColumn<bool>("stored");
    QTest::newRow("stored session") << true;
    QTest::newRow("nobody signed in") << false;
}

void TestAccountSession::storedSessionChecked()
{
    QFETCH(bool, stored);
    m_server->route("GET", QStringLiteral("/auth/validate"), TestServer::Response::json("{}"));
    m_server->route("GET", QStringLiteral("/probe"), TestServer::Response::json("{}"));
    if (stored)
        SessionStore::get().save(TOKEN, NAME, UUID);
    AuthClient auth;
    AccountSession session(&auth);
    QSignalSpy verdict(&auth, &AuthClient::validationResult);
    session.validateStored();
    // With nothing stored no verdict will come, so waiting for one would only time out; the probe
    // below covers that row.
    if (stored)
        QVERIFY(verdict.wait(5000));
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> probe(network.get(QNetworkRequest(m_server->url("/probe"))));
    QSignalSpy probed(probe.get(), &QNetworkReply::finished);
    QVERIFY(probed.wait(5000));

    const auto checks = m_server->requests(QStringLiteral("/auth/validate"));
    QCOMPARE(checks.size(), stored ? 1 : 0);
    if (stored)
        QCOMPARE(checks.first().header("authorization"), QByteArray("Bearer ") + TOKEN.toUtf8());
    // An accepted check leaves the token in place, and a check without a session doesn't create
    // one.
    QCOMPARE(session.token(), stored ? TOKEN : QString());
}

// The test class is declared in a .cpp, so its moc output has to be included below; without it the
// meta-object would be undefined at link time.
TARNWICK_TEST_GUILESS_MAIN(TestAccountSession)
#include "tst_accountsession.moc"
