// The session token where no Secret Service can be reached: the settings file.
#include "base/account/sessionstore.h"
#include "base/settings/settings.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>

namespace {

const QString TOKEN = QStringLiteral("fallback-token-81f0");
const QString UUID = QStringLiteral("3f2a8c1e-5b7d-4e9f-a1c3-5d7e9f1b3a05");

// QSettings can be neither copied nor moved, so returning one by value works only through the
// guaranteed elision of C++17. The return has to stay a single constructor expression.
QSettings fileView()
{
    return QSettings(Settings::get().fileName(), QSettings::IniFormat);
}

// Points the session bus at a socket that does not exist: a bus is configured
// but nothing answers there.
void setDeadBus()
{
    // The variable outlives the test function that sets it, so init() and cleanup() both unset it.
    qputenv("DBUS_SESSION_BUS_ADDRESS",
        QByteArrayLiteral("unix:path=") + QFile::encodeName(TestEnv::root())
            + QByteArrayLiteral("/no-bus-here"));
}

}

class TestSessionStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void reachability_data();
    void reachability();
    void withoutBusTheFileHoldsTheToken();
    void restartReadsTheFileAtOnce();
    void accountWithoutTokenIsLoggedOut();
    void deadBusWriteFallsBackToFile();
    void deadBusReadLeavesLoggedOut();
    void deadBusKeepsFileToken();
    void storedSessionOfOtherForm_data();
    void storedSessionOfOtherForm();
};

void TestSessionStore::initTestCase()
{
    // Nothing here may start a bus on its own.
    qunsetenv("DISPLAY");
}

void TestSessionStore::init()
{
    // The address and the socket file go before clear() runs, so that clear() works with no bus in
    // reach, where the settings file alone holds the session. Each test, and each data row, then
    // starts without a stored session.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QFile::remove(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/bus"));
    SessionStore::get().clear();
}

void TestSessionStore::cleanup()
{
    // Work begun under a test's bus address has to end before that address is taken away. If the
    // wait fails, QVERIFY returns from here with the variable still set, and the next init()
    // unsets it.
    QVERIFY(SessionStore::get().waitForPendingWork(10000));
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

void TestSessionStore::reachability_data()
{
    QTest::addColumn<bool>("address");
    QTest::addColumn<bool>("userBus");
    QTest::addColumn<bool>("reachable");
    QTest::newRow("nothing") << false << false << false;
    // Nothing answers at this address, yet the row expects true: reachable means that a bus is
    // configured, not that a connection was tried.
    QTest::newRow("address set") << true << false << true;
    QTest::newRow("user bus socket") << false << true << true;
}

void TestSessionStore::reachability()
{
    QFETCH(bool, address);
    QFETCH(bool, userBus);
    QFETCH(bool, reachable);
    if (address)
        setDeadBus();
    const QString bus = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/bus");
    if (userBus) {
        // An empty plain file takes the place of the socket. Opening it for writing creates it,
        // and its presence at $XDG_RUNTIME_DIR/bus has to be enough for the answer true.
        QFile socket(bus);
        QVERIFY(socket.open(QIODevice::WriteOnly));
    }
    QCOMPARE(SessionStore::keyringReachable(), reachable);
    // A failed comparison above returns before this line; init() removes the file in that case.
    QFile::remove(bus);
}

void TestSessionStore::withoutBusTheFileHoldsTheToken()
{
    QVERIFY(!SessionStore::keyringReachable());
    SessionStore::get().save(TOKEN, QStringLiteral("ana"), UUID);
    // Written at once, as one unit with the other two.
    QVERIFY(!SessionStore::get().hasPendingWork());
    QSettings view = fileView();
    QCOMPARE(view.value(QStringLiteral("authToken")).toString(), TOKEN);
    QCOMPARE(view.value(QStringLiteral("authUsername")).toString(), QStringLiteral("ana"));
    QCOMPARE(view.value(QStringLiteral("authUuid")).toString(), UUID);
    QCOMPARE(SessionStore::get().token(), TOKEN);

    SessionStore::get().clear();
    // The view was opened before clear(), so it is synced with the file before the keys are looked
    // up again.
    view.sync();
    for (const char *key : { "authToken", "authUsername", "authUuid" })
        QVERIFY2(!view.contains(QString::fromLatin1(key)), key);
    QCOMPARE(SessionStore::get().token(), QString());
}

void TestSessionStore::restartReadsTheFileAtOnce()
{
    SessionStore::get().save(TOKEN, QStringLiteral("bob"), UUID);
    // A second store next to the shared one plays the next start of the program. No event loop
    // runs between its construction and the checks, so the token has to be there when the
    // constructor returns.
    SessionStore restarted;
    QVERIFY(restarted.isLoaded());
    QVERIFY(!restarted.hasPendingWork());
    QCOMPARE(restarted.token(), TOKEN);
}

void TestSessionStore::accountWithoutTokenIsLoggedOut()
{
    // The token went to a keyring that this run cannot reach.
    Settings::get().setValue(QStringLiteral("authUsername"), QStringLiteral("cyd"));
    Settings::get().setValue(QStringLiteral("authUuid"), UUID);
    // With no bus configured there is nothing to wait for, so the store is loaded at once and
    // empty. The same two settings with a bus address set make the load asynchronous, as
    // deadBusReadLeavesLoggedOut() shows.
    SessionStore store;
    QVERIFY(store.isLoaded());
    QVERIFY(!store.hasPendingWork());
    QCOMPARE(store.token(), QString());
}

void TestSessionStore::deadBusWriteFallsBackToFile()
{
    setDeadBus();
    SessionStore store;
    store.setToken(TOKEN);
    // The token can be read from the store at once, while its write is still pending.
    QCOMPARE(store.token(), TOKEN);
    QVERIFY(store.hasPendingWork());
    // Not in the file until the keyring has failed.
    QVERIFY(!fileView().contains(QStringLiteral("authToken")));
    QVERIFY(store.waitForPendingWork(10000));
    QCOMPARE(fileView().value(QStringLiteral("authToken")).toString(), TOKEN);
    QCOMPARE(store.token(), TOKEN);
}

void TestSessionStore::deadBusReadLeavesLoggedOut()
{
    setDeadBus();
    Settings::get().setValue(QStringLiteral("authUsername"), QStringLiteral("dina"));
    Settings::get().setValue(QStringLiteral("authUuid"), UUID);
    SessionStore store;
    QSignalSpy loaded(&store, &SessionStore::loaded);
    QVERIFY(!store.isLoaded());
    // QSignalSpy::wait() returns true only for a signal that arrives while it runs the event loop.
    // The load therefore may not finish in the constructor, which the check before this one pins
    // down as well.
    QVERIFY(loaded.wait(10000));
    QVERIFY(store.isLoaded());
    QCOMPARE(store.token(), QString());
}

void TestSessionStore::deadBusKeepsFileToken()
{
    // Saved while no bus is configured, so the token lands in the file. With setDeadBus() first,
    // the test would begin with a keyring write instead of a token already in the file.
    SessionStore::get().save(TOKEN, QStringLiteral("eve"), UUID);
    setDeadBus();
    SessionStore store;
    QCOMPARE(store.token(), TOKEN);
    QVERIFY(store.waitForPendingWork(10000));
    // The move into the keyring failed, so the file keeps it.
    QCOMPARE(fileView().value(QStringLiteral("authToken")).toString(), TOKEN);
    QCOMPARE(store.token(), TOKEN);
}

void TestSessionStore::storedSessionOfOtherForm_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<bool>("taken");

    const QString name = QStringLiteral("fay_01");
    QTest::newRow("the server's form") << TOKEN << name << UUID << true;
    QTest::newRow("token with a line break")
        << QStringLiteral("tok\r\nX-Injected: 1") << name << UUID << false;
    QTest::newRow("token with a blank") << QStringLiteral("tok en") << name << UUID << false;
    QTest::newRow("token not ASCII") << QStringLiteral("tök") << name << UUID << false;
    // 4097 characters are one more than 4 KiB, which is 4096. No row tries 4096 itself.
    QTest::newRow("token beyond 4 KiB") << QString(4097, u'a') << name << UUID << false;
    QTest::newRow("name as a JVM option")
        << TOKEN << QStringLiteral("-XX:OnOutOfMemoryError=touch X") << UUID << false;
    QTest::newRow("uuid as a JVM option") << TOKEN << name << QStringLiteral("-Xms1m") << false;
    QTest::newRow("no uuid") << TOKEN << name << QString() << false;
}

// Whoever can write the settings file gets no header and no game option out of it: a stored
// session of another form is none, and is not moved into a keyring either.
void TestSessionStore::storedSessionOfOtherForm()
{
    QFETCH(QString, token);
    QFETCH(QString, username);
    QFETCH(QString, uuid);
    QFETCH(bool, taken);
    Settings &settings = Settings::get();
    // Written straight into the settings and not through save(), so the values reach the new store
    // just as a changed file would hold them.
    settings.setValue(QStringLiteral("authToken"), token);
    settings.setValue(QStringLiteral("authUsername"), username);
    // For the row without a uuid the key stays absent, since init() has cleared the one from the
    // row before.
    if (!uuid.isEmpty())
        settings.setValue(QStringLiteral("authUuid"), uuid);
    setDeadBus();

    SessionStore store;
    QVERIFY(store.isLoaded());
    QCOMPARE(store.token(), taken ? token : QString());
    // With a bus configured, a session that is taken starts its move into the keyring, so pending
    // work has to match taken. For "tok en" the store is loaded, gives an empty token and has
    // nothing pending.
    QCOMPARE(store.hasPendingWork(), taken);
    QVERIFY(store.waitForPendingWork(10000));
}

TARNWICK_TEST_GUILESS_MAIN(TestSessionStore)
#include "tst_sessionstore.moc"
