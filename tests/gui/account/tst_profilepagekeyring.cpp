// The account page at start-up when the session token lives in a real keyring: a private
// session bus and a gnome-keyring-daemon unlocked with a known password, both started here.
// One scenario per process, because the launcher's token store is a process-wide singleton.
#include "base/account/accountsession.h"
#include "base/account/authclient.h"
#include "base/account/sessionstore.h"
#include "base/settings/settings.h"
#include "gui/account/profilepage.h"
#include "privatekeyring.h"
#include "testenv.h"
#include "testserver.h"
#include "widgetfinder.h"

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

}

class TestProfilePageKeyring : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void sessionArrivesFromKeyring();

private:
    PrivateKeyring m_keyring;
    TestServer m_server;
};

void TestProfilePageKeyring::initTestCase()
{
    const QString missing = PrivateKeyring::missingTools();
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    QString error;
    QVERIFY2(m_keyring.start(TestEnv::root(), KEYRING_PASSWORD, &error), qPrintable(error));
    QVERIFY(m_server.listen());
}

void TestProfilePageKeyring::cleanupTestCase()
{
    m_keyring.stop();
}

void TestProfilePageKeyring::sessionArrivesFromKeyring()
{
    // A session left by an earlier run: the token in the keyring, the name and id in the file.
    QCOMPARE(PrivateKeyring::write(TOKEN), QKeychain::NoError);
    Settings &settings = Settings::get();
    settings.setServerUrl(m_server.url().toString());
    settings.setValue(QStringLiteral("authUsername"), QStringLiteral("ana"));
    settings.setValue(QStringLiteral("authUuid"), UUID);
    m_server.route("GET", QStringLiteral("/skins/") + UUID + QStringLiteral(".png"), [](auto &) {
        TestServer::Response r;
        r.status = 404;
        return r;
    });
    m_server.route("GET",
        QStringLiteral("/models/") + UUID + QStringLiteral(".json"),
        TestServer::Response::json(R"({"elements":[{}]})"));
    m_server.route("POST", QStringLiteral("/auth/rename"), TestServer::Response::json("{}"));

    QVERIFY(!SessionStore::get().isLoaded());
    QWidget host;
    auto *auth = new AuthClient(&host);
    auto *page = new ProfilePage(new AccountSession(auth, &host), &host);
    auto *name = page->findChild<QLineEdit *>(QStringLiteral("accountName"));
    auto *uuid = page->findChild<QLabel *>(QStringLiteral("uuidLabel"));
    auto *model = page->findChild<QLabel *>(QStringLiteral("modelStatus"));
    QVERIFY(name && uuid && model);
    QVERIFY(name->text().isEmpty());

    QTRY_VERIFY_WITH_TIMEOUT(SessionStore::get().isLoaded(), 10000);
    QCOMPARE(SessionStore::get().token(), TOKEN);
    QCOMPARE(name->text(), QStringLiteral("ana"));
    QCOMPARE(uuid->text(), QStringLiteral("UUID: ") + UUID);
    QTRY_COMPARE(model->text(), QStringLiteral("Custom model active (1 cubes)."));

    // The page acts for the session it took up.
    name->setText(QStringLiteral("anna"));
    WidgetFinder::findButton(page, QStringLiteral("Change"))->click();
    QTRY_COMPARE(m_server.requests(QStringLiteral("/auth/rename")).size(), 1);
    QCOMPARE(m_server.requests(QStringLiteral("/auth/rename")).first().header("authorization"),
        QByteArray("Bearer ") + TOKEN.toUtf8());
    QTRY_COMPARE(SessionStore::get().username(), QStringLiteral("anna"));
    QVERIFY(SessionStore::get().waitForPendingWork(10000));
}

TARNWICK_TEST_MAIN(TestProfilePageKeyring)
#include "tst_profilepagekeyring.moc"
