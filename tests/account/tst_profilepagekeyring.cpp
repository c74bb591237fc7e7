// The account page at start-up when the session token lives in a real keyring: a private
// session bus and a gnome-keyring-daemon unlocked with a known password, both started here.
// One scenario per process, because the launcher's token store is a process-wide singleton.
#include "account/authclient.h"
#include "account/profilepage.h"
#include "account/sessionstore.h"
#include "app/settings.h"
#include "testenv.h"
#include "testserver.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>

#include <qt6keychain/keychain.h>

#include <memory>

namespace {

const QString KEYRING_PASSWORD = QStringLiteral("page-test-password");
const QString TOKEN = QStringLiteral("kr-page-token-81f0");
const QString UUID = QStringLiteral("3c9d2e71-0b5a-4f6e-9a1d-8e2f4b6c0d13");

// The daemon is usable once its default collection (the unlocked login keyring) exists. A plain
// method call: an interface object would build a meta-object that Qt caches for good.
bool keyringReady()
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
        QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"),
        QStringLiteral("ReadAlias"));
    const QDBusReply<QDBusObjectPath> alias =
        QDBusConnection::sessionBus().call(call << QStringLiteral("default"));
    // The Secret Service answers "/" for an alias without a collection. An invalid reply means the
    // service is not on the bus yet, so both count as not ready.
    return alias.isValid() && alias.value().path() != QStringLiteral("/");
}

// Runs the asynchronous write to its end by waiting on its signal, under the same service and key
// names that SessionStore declares. A job that takes over ten seconds is reported as OtherError,
// so the caller fails instead of hanging.
QKeychain::Error writeKeyring(const QString &text)
{
    auto *job = new QKeychain::WritePasswordJob(SessionStore::SERVICE);
    job->setKey(SessionStore::KEY);
    job->setTextData(text);
    // A job deletes itself once finished by default; here the unique_ptr owns it, so that error()
    // can still be read after the wait.
    job->setAutoDelete(false);
    std::unique_ptr<QKeychain::WritePasswordJob> owner(job);
    QSignalSpy finished(job, &QKeychain::Job::finished);
    job->start();
    if (!finished.wait(10000))
        return QKeychain::OtherError;
    return job->error();
}

// Searches all descendants for an exact text match and returns the first, or null when there is
// none.
QPushButton *button(QWidget *root, const QString &text)
{
    for (QPushButton *b : root->findChildren<QPushButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

}

// Holds the bus, the keyring daemon and the web server for the whole run. The daemon depends on
// the bus, so they start in that order and stop in reverse.
class TestProfilePageKeyring : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void sessionArrivesFromKeyring();

private:
    QProcess m_bus;
    QProcess m_keyring;
    TestServer m_server;
};

void TestProfilePageKeyring::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
        QSKIP("dbus-daemon and gnome-keyring-daemon are needed for the keyring tests");

    // No service files on this bus: nothing can be activated, so no unlock prompt can hang the run.
    const QString root = TestEnv::root();
    // The bus is told to create its socket in this directory, which has to exist before it starts.
    QVERIFY(QDir(root).mkpath(QStringLiteral("bus")));
    const QString config = root + QStringLiteral("/bus.conf");
    QFile conf(config);
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write(QStringLiteral(
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:dir=%1/bus</listen>\n"
        "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                   .arg(root)
                   .toUtf8());
    // Closing flushes the text to disk before dbus-daemon reads it.
    conf.close();

    // With --nofork the bus stays the process that m_bus started, so that cleanup can end it;
    // --print-address=1 writes its address to the standard output read below.
    m_bus.start(QStringLiteral("dbus-daemon"),
        { QStringLiteral("--config-file=") + config,
            QStringLiteral("--nofork"),
            QStringLiteral("--print-address=1") });
    QVERIFY(m_bus.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(m_bus.canReadLine(), 10000);
    const QByteArray address = m_bus.readLine().trimmed();
    QVERIFY(address.startsWith("unix:"));
    // Has to precede the first sessionBus() call, since Qt keeps that connection once made; later
    // the test would talk to the desktop's own bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    // Read after qputenv(), so the daemon inherits the private bus address.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    m_keyring.setProcessEnvironment(env);
    m_keyring.start(QStringLiteral("gnome-keyring-daemon"),
        { QStringLiteral("--foreground"),
            QStringLiteral("--unlock"),
            QStringLiteral("--components=secrets") });
    QVERIFY(m_keyring.waitForStarted());
    m_keyring.write(KEYRING_PASSWORD.toUtf8() + '\n');
    // The daemon reads the password from its standard input; closing the channel marks the end of
    // it.
    m_keyring.closeWriteChannel();
    // Started does not mean ready: the daemon still has to join the bus and open its collection,
    // so this polls.
    QTRY_VERIFY_WITH_TIMEOUT(keyringReady(), 15000);

    QVERIFY(m_server.listen());
}

void TestProfilePageKeyring::cleanupTestCase()
{
    // The keyring goes first, being a client of the bus. A process that never started, as after a
    // skip, is passed over.
    for (QProcess *process : { &m_keyring, &m_bus }) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

void TestProfilePageKeyring::sessionArrivesFromKeyring()
{
    // A session left by an earlier run: the token in the keyring, the name and id in the file.
    QCOMPARE(writeKeyring(TOKEN), QKeychain::NoError);
    Settings &settings = Settings::get();
    settings.setServerUrl(m_server.url().toString());
    settings.setValue(QStringLiteral("authUsername"), QStringLiteral("ana"));
    settings.setValue(QStringLiteral("authUuid"), UUID);
    // A 404 here stands for a player without a skin.
    m_server.route("GET", QStringLiteral("/skins/") + UUID + QStringLiteral(".png"), [](auto &) {
        TestServer::Response r;
        r.status = 404;
        return r;
    });
    // The single element in this model is what the "1 cubes" below counts.
    m_server.route("GET",
        QStringLiteral("/models/") + UUID + QStringLiteral(".json"),
        TestServer::Response::json(R"({"elements":[{}]})"));
    m_server.route("POST", QStringLiteral("/auth/rename"), TestServer::Response::json("{}"));

    // The store must still be unread here, or the page would find the session ready and its late
    // arrival would go untested.
    QVERIFY(!SessionStore::get().isLoaded());
    QWidget host;
    auto *auth = new AuthClient(&host);
    auto *page = new ProfilePage(auth, &host);
    auto *name = page->findChild<QLineEdit *>(QStringLiteral("accountName"));
    auto *uuid = page->findChild<QLabel *>(QStringLiteral("uuidLabel"));
    auto *model = page->findChild<QLabel *>(QStringLiteral("modelStatus"));
    QVERIFY(name && uuid && model);
    // The name is already in the settings, yet the field stays empty until the keyring has given
    // up the token.
    QVERIFY(name->text().isEmpty());

    QTRY_VERIFY_WITH_TIMEOUT(SessionStore::get().isLoaded(), 10000);
    QCOMPARE(SessionStore::get().token(), TOKEN);
    // Compared without a further wait: the page has to have filled its fields by the time the
    // store is seen as loaded. The model's text is waited for, as it needs an answer from the
    // server.
    QCOMPARE(name->text(), QStringLiteral("ana"));
    QCOMPARE(uuid->text(), QStringLiteral("UUID: ") + UUID);
    QTRY_COMPARE(model->text(), QStringLiteral("Custom model active (1 cubes)."));

    // The page acts for the session it took up.
    name->setText(QStringLiteral("anna"));
    button(page, QStringLiteral("Change"))->click();
    QTRY_COMPARE(m_server.requests(QStringLiteral("/auth/rename")).size(), 1);
    // The header shows that the token read from the keyring, and not just the name from the
    // settings, reached the client.
    QCOMPARE(m_server.requests(QStringLiteral("/auth/rename")).first().header("authorization"),
        QByteArray("Bearer ") + TOKEN.toUtf8());
    // The server answered with an empty object, so the saved name can only be the one that was
    // typed.
    QTRY_COMPARE(settings.authUsername(), QStringLiteral("anna"));
    // Outstanding keyring work has to finish while the daemon is still running, before
    // cleanupTestCase() ends it.
    QVERIFY(SessionStore::get().waitForPendingWork(10000));
}

TARNWICK_TEST_MAIN(TestProfilePageKeyring)
#include "tst_profilepagekeyring.moc"
