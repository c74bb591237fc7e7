// The session token with a real Secret Service: a private session bus and a
// gnome-keyring-daemon unlocked with a known password, both started here.
#include "base/account/sessionstore.h"
#include "base/settings/settings.h"
#include "privatekeyring.h"
#include "testenv.h"
#include "testserver.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>

#include <qt6keychain/keychain.h>

#include <memory>

namespace {

// Checks where SessionStore keeps the session token while a live keyring is running: after a save,
// a move out of the settings file, a clear and a reload. The tests share Settings::get() and
// SessionStore::get(), and init() empties both the store and the keyring entry before each one. A
// locally built SessionStore plays the part of a restarted program. Keyring work finishes in the
// background, so a test waits for it before reading the entry directly. One test goes further and
// runs the launcher executable on the same bus.
const QString KEYRING_PASSWORD = QStringLiteral("known-test-password");
const QString TOKEN = QStringLiteral("kr-token-5c1d9e");
const QString OTHER_TOKEN = QStringLiteral("kr-token-older-77aa");
const QString FILE_TOKEN = QStringLiteral("plain-token-3b2f");
const QString UUID = QStringLiteral("7c3e1a9b-2d4f-4b6a-8e0c-1f3a5b7d9e21");

// The default error is OtherError, so a read that timed out can pass neither for a successful read
// nor for a missing entry.
struct KeyringEntry
{
    QKeychain::Error error = QKeychain::OtherError;
    QString text;
};

// Reads the launcher's entry straight from the keyring, past any SessionStore.
KeyringEntry readKeyring()
{
    auto *job = new QKeychain::ReadPasswordJob(SessionStore::SERVICE);
    job->setKey(SessionStore::KEY);
    // A job deletes itself after finishing by default. That is turned off because error() and
    // textData() are read afterwards, and the unique_ptr would otherwise delete it a second time.
    job->setAutoDelete(false);
    std::unique_ptr<QKeychain::ReadPasswordJob> owner(job);
    // The spy is connected before start() so that the signal cannot be missed.
    QSignalSpy finished(job, &QKeychain::Job::finished);
    job->start();
    if (!finished.wait(10000))
        return {};
    return { job->error(), job->textData() };
}

// Reports no result, since there is often no entry to delete. init() reads the keyring afterwards
// to confirm that the entry is gone.
void deleteKeyring()
{
    auto *job = new QKeychain::DeletePasswordJob(SessionStore::SERVICE);
    job->setKey(SessionStore::KEY);
    job->setAutoDelete(false);
    std::unique_ptr<QKeychain::DeletePasswordJob> owner(job);
    QSignalSpy finished(job, &QKeychain::Job::finished);
    job->start();
    finished.wait(10000);
}

// A file that cannot be opened gives the same empty array as an empty file.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Walks the tree by calling itself for each folder. Hidden entries are included because settings
// often live in dot folders: a file at root/.config/x is returned with that whole path.
QStringList filesUnder(const QString &root)
{
    QStringList files;
    const QDir dir(root);
    for (const QFileInfo &info :
        dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (info.isDir())
            files << filesUnder(info.filePath());
        else
            files << info.filePath();
    }
    return files;
}

}

// Qt Test runs the private slots in the order they are declared, with init() before each test. As
// Q_OBJECT is used in a .cpp file, the moc output has to be included at the end.
class TestKeyring : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void tokenLivesInKeyring();
    void fileTokenMovesIntoKeyring();
    void clearAuthRemovesBoth();
    void leftoverEntryWithoutAccountIgnored();
    void loginWhileLoadingWins();
    void logoutRightAfterLogin();
    void launcherValidatesKeyringToken();
    void keyringTokenOfOtherFormIgnored();

private:
    PrivateKeyring m_keyring;
    // Handed to the launcher process, which has to reach the same keyring as this one.
    QString m_busAddress;
};

void TestKeyring::initTestCase()
{
    // A skip in initTestCase() skips every test of the class, not just this function.
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-send")).isEmpty())
        QSKIP("dbus-send is needed here");
    const QString missing = PrivateKeyring::missingTools();
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    QString error;
    QVERIFY2(m_keyring.start(TestEnv::root(), KEYRING_PASSWORD, &error), qPrintable(error));
    m_busAddress = m_keyring.busAddress();
    QVERIFY(SessionStore::keyringReachable());
}

void TestKeyring::cleanupTestCase()
{
    m_keyring.stop();
}

void TestKeyring::init()
{
    // The order matters: the shared store's own pending work has to end before the entry is
    // deleted, or a late write could bring the entry back.
    SessionStore::get().clear();
    QVERIFY(SessionStore::get().waitForPendingWork(10000));
    deleteKeyring();
    // EntryNotFound shows that the keyring answered and holds nothing, which a timeout or a failed
    // read would not.
    QCOMPARE(readKeyring().error, QKeychain::EntryNotFound);
}

void TestKeyring::tokenLivesInKeyring()
{
    Settings &settings = Settings::get();
    SessionStore::get().save(TOKEN, QStringLiteral("ana"), UUID);
    // The token can be used right after save(), before the keyring write has finished.
    QCOMPARE(SessionStore::get().token(), TOKEN);
    QVERIFY(SessionStore::get().waitForPendingWork(10000));

    const KeyringEntry entry = readKeyring();
    QCOMPARE(entry.error, QKeychain::NoError);
    QCOMPARE(entry.text, TOKEN);

    QVERIFY(!settings.value(QStringLiteral("authToken")).isValid());
    QCOMPARE(SessionStore::get().username(), QStringLiteral("ana"));
    QCOMPARE(SessionStore::get().uuid(), UUID);
    // Not in the settings file, nor anywhere else in the clear under the home folders.
    for (const QString &path : filesUnder(TestEnv::root()))
        QVERIFY2(!fileBytes(path).contains(TOKEN.toUtf8()), qPrintable(path));

    // A restart: the token is unknown until the keyring answers.
    SessionStore restarted;
    // The keyring's answer comes through the event loop, so a spy attached after the constructor
    // still catches the signal.
    QSignalSpy loaded(&restarted, &SessionStore::loaded);
    QVERIFY(!restarted.isLoaded());
    QCOMPARE(restarted.token(), QString());
    QVERIFY(loaded.wait(10000));
    QVERIFY(restarted.isLoaded());
    QCOMPARE(restarted.token(), TOKEN);
}

void TestKeyring::fileTokenMovesIntoKeyring()
{
    Settings &settings = Settings::get();
    // Left in the clear by a run without a keyring.
    settings.setValue(QStringLiteral("authToken"), FILE_TOKEN);
    settings.setValue(QStringLiteral("authUsername"), QStringLiteral("bob"));
    settings.setValue(QStringLiteral("authUuid"), UUID);

    SessionStore first;
    // A token found in the settings file is usable at once, so no loaded signal is awaited here.
    // The move to the keyring goes on as pending work.
    QVERIFY(first.isLoaded());
    QCOMPARE(first.token(), FILE_TOKEN);
    QVERIFY(first.waitForPendingWork(10000));

    QVERIFY(!settings.value(QStringLiteral("authToken")).isValid());
    // Looks at the bytes on disk, because value() could already reflect a removal that has not
    // been written out.
    QVERIFY(!fileBytes(settings.fileName()).contains(FILE_TOKEN.toUtf8()));
    QCOMPARE(SessionStore::get().username(), QStringLiteral("bob"));
    QCOMPARE(readKeyring().text, FILE_TOKEN);

    SessionStore second;
    QSignalSpy loaded(&second, &SessionStore::loaded);
    // With the file copy gone, this store has to ask the keyring and is loaded only after the
    // answer.
    QVERIFY(loaded.wait(10000));
    QCOMPARE(second.token(), FILE_TOKEN);
}

void TestKeyring::clearAuthRemovesBoth()
{
    Settings &settings = Settings::get();
    SessionStore::get().save(TOKEN, QStringLiteral("cyd"), UUID);
    QVERIFY(SessionStore::get().waitForPendingWork(10000));
    QCOMPARE(readKeyring().text, TOKEN);
    // And a copy in the file, as an interrupted move would leave it.
    settings.setValue(QStringLiteral("authToken"), FILE_TOKEN);

    SessionStore::get().clear();
    // The token in memory and the three settings keys are gone as soon as clear() returns; the
    // keyring entry is checked only after the pending work.
    QCOMPARE(SessionStore::get().token(), QString());
    for (const char *key : { "authToken", "authUsername", "authUuid" })
        QVERIFY2(!settings.value(QString::fromLatin1(key)).isValid(), key);
    QVERIFY(SessionStore::get().waitForPendingWork(10000));
    QCOMPARE(readKeyring().error, QKeychain::EntryNotFound);
}

void TestKeyring::leftoverEntryWithoutAccountIgnored()
{
    // A logout made while no keyring was reachable could not remove the entry.
    QCOMPARE(PrivateKeyring::write(OTHER_TOKEN), QKeychain::NoError);

    SessionStore store;
    QVERIFY(store.isLoaded());
    // With no username or uuid in the settings, the constructor starts no keyring read, so the
    // store counts as loaded straight away.
    QVERIFY(!store.hasPendingWork());
    QCOMPARE(store.token(), QString());
}

void TestKeyring::loginWhileLoadingWins()
{
    QCOMPARE(PrivateKeyring::write(OTHER_TOKEN), QKeychain::NoError);
    // The stored account is what makes the constructor look in the keyring, which leaves the store
    // not yet loaded below.
    Settings::get().setValue(QStringLiteral("authUsername"), QStringLiteral("dina"));
    Settings::get().setValue(QStringLiteral("authUuid"), UUID);

    SessionStore store;
    QSignalSpy loaded(&store, &SessionStore::loaded);
    QVERIFY(!store.isLoaded());
    // The event loop has not run since the constructor, so the read is still open when the new
    // token is set.
    store.setToken(TOKEN);
    QCOMPARE(store.token(), TOKEN);
    QVERIFY(store.waitForPendingWork(10000));

    QCOMPARE(store.token(), TOKEN);
    // The late answer, OTHER_TOKEN, neither replaces the new token nor emits loaded.
    QCOMPARE(loaded.count(), 0);
    QCOMPARE(readKeyring().text, TOKEN);
}

void TestKeyring::logoutRightAfterLogin()
{
    SessionStore store;
    // Both calls are made without returning to the event loop. The removal must take effect after
    // the write; the other way round, TOKEN would stay in the keyring.
    store.setToken(TOKEN);
    store.clearToken();
    QVERIFY(store.waitForPendingWork(10000));
    QCOMPARE(store.token(), QString());
    QCOMPARE(readKeyring().error, QKeychain::EntryNotFound);
    QVERIFY(!Settings::get().value(QStringLiteral("authToken")).isValid());
}

void TestKeyring::launcherValidatesKeyringToken()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("the launcher needs a display (run under scripts/with-xvfb)");

    TestServer server;
    QVERIFY(server.listen());
    server.route("GET", QStringLiteral("/auth/validate"), TestServer::Response::json("{}"));
    QCOMPARE(PrivateKeyring::write(TOKEN), QKeychain::NoError);

    // The launcher's own folders, with a session whose token is only in the keyring.
    const QString home = TestEnv::root() + QStringLiteral("/launcher");
    for (const char *sub : { "home", "config", "data", "cache" })
        QVERIFY(QDir().mkpath(home + QLatin1Char('/') + QLatin1String(sub)));
    const QString confPath = home + QStringLiteral("/config/Tarnwick/Launcher.conf");
    {
        // The inner block destroys conf at its end, which writes the file out before the launcher
        // starts and reads it.
        QSettings conf(confPath, QSettings::IniFormat);
        conf.setValue(QStringLiteral("serverUrl"), server.url().toString());
        conf.setValue(QStringLiteral("manifestUrl"), server.url(QStringLiteral("/manifest.json")));
        conf.setValue(QStringLiteral("authUsername"), QStringLiteral("eve"));
        conf.setValue(QStringLiteral("authUuid"), UUID);
    }

    QProcess launcher;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // HOME and the XDG folders point into the test root, so the launcher picks up the settings
    // written above and not the user's own.
    env.insert(QStringLiteral("HOME"), home + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    // A launcher of its own: one per runtime folder.
    QVERIFY(QDir().mkpath(home + QStringLiteral("/runtime")));
    // The XDG rules ask for a runtime folder that only its owner can access.
    QVERIFY(QFile::setPermissions(
        home + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
    launcher.setProcessEnvironment(env);
    PrivateKeyring::endWithParent(launcher);
    // Standard error is merged into standard output, so the token search at the end covers both.
    launcher.setProcessChannelMode(QProcess::MergedChannels);
    launcher.start(QStringLiteral(TARNWICK_LAUNCHER_PATH), QStringList());
    QVERIFY(launcher.waitForStarted());

    // The macro keeps the event loop running while it polls, which lets the server in this process
    // answer the launcher.
    QTRY_VERIFY_WITH_TIMEOUT(!server.requests(QStringLiteral("/auth/validate")).isEmpty(), 20000);
    const TestServer::Request request = server.requests(QStringLiteral("/auth/validate")).first();
    QCOMPARE(request.header("Authorization"), "Bearer " + TOKEN.toUtf8());

    launcher.terminate();
    // Waits for the exit, by force after five seconds, so that the output and settings file are
    // checked once the launcher no longer writes to them.
    if (!launcher.waitForFinished(5000)) {
        launcher.kill();
        launcher.waitForFinished(5000);
    }
    const QByteArray output = launcher.readAll();
    QVERIFY(!output.contains(TOKEN.toUtf8()));
    QVERIFY(!fileBytes(confPath).contains(TOKEN.toUtf8()));
}

// An entry another program put there is no session when it is not of the server's form: a line
// break in it would end the request header it is sent in.
void TestKeyring::keyringTokenOfOtherFormIgnored()
{
    // Sent unchanged, this value would end the Authorization line after "Bearer kr-token" and make
    // "X-Injected: 1" a header of its own.
    QCOMPARE(
        PrivateKeyring::write(QStringLiteral("kr-token\r\nX-Injected: 1")), QKeychain::NoError);
    Settings::get().setValue(QStringLiteral("authUsername"), QStringLiteral("gil"));
    Settings::get().setValue(QStringLiteral("authUuid"), UUID);

    SessionStore store;
    QSignalSpy loaded(&store, &SessionStore::loaded);
    QVERIFY(!store.isLoaded());
    // A rejected entry still ends the loading: loaded is emitted and the token stays empty, so
    // code waiting for the signal is not left hanging.
    QVERIFY(loaded.wait(10000));
    QVERIFY(store.isLoaded());
    QCOMPARE(store.token(), QString());
}

TARNWICK_TEST_GUILESS_MAIN(TestKeyring)
#include "tst_keyring.moc"
