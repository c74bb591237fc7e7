/*
 * Clicks through the account page's password change and account deletion while a real server
 * process answers. One server serves all cases; signIn() registers a new account for each, saves
 * its session and builds the page on top of it. A case then compares three views of the result:
 * the page's text, the local session, and what the server says to a separate login. The session
 * store is shared by the whole process, so cleanup() empties it between cases.
 */
#include "base/account/accountsession.h"
#include "base/account/authclient.h"
#include "base/account/sessionstore.h"
#include "base/settings/settings.h"
#include "gui/account/profilepage.h"
#include "serverprocess.h"
#include "testenv.h"

#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

namespace {

// Answers the deletion question in place of a user, so a case runs through without anyone at the
// screen.
class AskingPage : public ProfilePage
{
public:
    using ProfilePage::ProfilePage;

    // What the user would have typed: the password, or empty for declining.
    QString answer;
    // The account names the page asked about, in order; a case checks that there was exactly one.
    QStringList asked;

protected:
    QString confirmDeletion(const QString &name) override
    {
        asked << name;
        return answer;
    }
};

QByteArray credentials(const QString &name, const QString &password)
{
    return QJsonDocument(QJsonObject { { QStringLiteral("username"), name },
                             { QStringLiteral("password"), password } })
        .toJson(QJsonDocument::Compact);
}

}

// The account page's password change and deletion against the reference server.
class TestAccountPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void changePassword_data();
    void changePassword();
    void deleteAccount_data();
    void deleteAccount();

private:
    // A new account signed in on a fresh page.
    void signIn(const QString &name);
    int login(const QString &name, const QString &password);
    QString status(const char *name) const;

    // Declared before the server, so it is destroyed after it and the data folder outlasts the
    // process.
    QTemporaryDir m_dir;
    ServerProcess m_server;
    // Parent and owner of the three objects below. Their pointers are valid from signIn() until
    // cleanup() resets this one.
    std::unique_ptr<QWidget> m_host;
    AuthClient *m_auth = nullptr;
    AccountSession *m_session = nullptr;
    AskingPage *m_page = nullptr;
};

void TestAccountPage::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(ServerProcess::writeContent(m_dir.filePath(QStringLiteral("content"))));
    QVERIFY(m_server.start(m_dir.filePath(QStringLiteral("data")),
        m_dir.filePath(QStringLiteral("content")),
        { QStringLiteral("--hash-memory"), QStringLiteral("8") }));
    // The port is known only once the server listens, so the client's address is set here, before
    // signIn() creates an AuthClient.
    Settings::get().setServerUrl(m_server.base());
}

void TestAccountPage::cleanupTestCase()
{
    // Also fails when the server crashed or exited with an error.
    QVERIFY(m_server.stop());
}

void TestAccountPage::cleanup()
{
    // The page and its session go first, so neither is around when the store is emptied.
    m_host.reset();
    SessionStore::get().clear();
}

// Registers over plain HTTP, past the page. The session has to be saved before AccountSession is
// created, as that is where it finds the signed-in account.
void TestAccountPage::signIn(const QString &name)
{
    const ServerProcess::Answer answer = m_server.request(
        "POST", QStringLiteral("/auth/register"), credentials(name, QStringLiteral("password1")));
    QCOMPARE(answer.status, 200);
    const QJsonObject session = answer.json();
    SessionStore::get().save(session.value(QLatin1String("token")).toString(),
        session.value(QLatin1String("username")).toString(),
        session.value(QLatin1String("uuid")).toString());
    m_host = std::make_unique<QWidget>();
    m_auth = new AuthClient(m_host.get());
    m_session = new AccountSession(m_auth, m_host.get());
    m_page = new AskingPage(m_session, m_host.get());
}

// Logs in apart from the page's session, so the status shows which password the server accepts
// now: 200 or 401.
int TestAccountPage::login(const QString &name, const QString &password)
{
    return m_server.request("POST", QStringLiteral("/auth/login"), credentials(name, password))
        .status;
}

QString TestAccountPage::status(const char *name) const
{
    auto *label = m_page->findChild<QLabel *>(QLatin1String(name));
    // A missing label turns into a readable mismatch instead of a crash.
    return label ? label->text() : QStringLiteral("<no label>");
}

// "sent" tells whether the server is asked at all, "changed" whether the password is a new one
// afterwards. An empty "shown" means that only the start of the text is compared.
void TestAccountPage::changePassword_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("fresh");
    QTest::addColumn<QString>("repeat");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<bool>("changed");

    QTest::newRow("taken")
        << QStringLiteral("password1") << QStringLiteral("chosen-one")
        << QStringLiteral("chosen-one")
        << QStringLiteral(
               "Password changed. Other computers signed in to this account are signed out.")
        << true << true;
    // This row and the next two are turned down by the page itself, before any request.
    QTest::newRow("repeat differs")
        << QStringLiteral("password1") << QStringLiteral("chosen-one")
        << QStringLiteral("chosen-two") << QStringLiteral("The new passwords do not match.")
        << false << false;
    QTest::newRow("no current") << QStringLiteral("") << QStringLiteral("chosen-one")
                                << QStringLiteral("chosen-one")
                                << QStringLiteral("Enter your current password.") << false << false;
    QTest::newRow("no new") << QStringLiteral("password1") << QStringLiteral("")
                            << QStringLiteral("") << QStringLiteral("Enter a new password.")
                            << false << false;
    // The page cannot know that this password is wrong, so the request goes out and the server
    // refuses it.
    QTest::newRow("wrong current")
        << QStringLiteral("password9") << QStringLiteral("chosen-one")
        << QStringLiteral("chosen-one") << QStringLiteral("The current password is wrong.") << true
        << false;
    // The server's own reason for a password it does not take.
    QTest::newRow("too short") << QStringLiteral("password1") << QStringLiteral("short")
                               << QStringLiteral("short") << QString() << true << false;
}

void TestAccountPage::changePassword()
{
    QFETCH(QString, current);
    QFETCH(QString, fresh);
    QFETCH(QString, repeat);
    QFETCH(QString, shown);
    QFETCH(bool, sent);
    QFETCH(bool, changed);
    // Accounts stay on the server between rows, so each row needs a new name: Pia_1, Pia_2 and so
    // on.
    static int round = 0;
    const QString name = QStringLiteral("Pia_%1").arg(++round);
    signIn(name);
    const QString token = m_session->token();
    m_page->findChild<QLineEdit *>(QStringLiteral("currentPassword"))->setText(current);
    m_page->findChild<QLineEdit *>(QStringLiteral("newPassword"))->setText(fresh);
    m_page->findChild<QLineEdit *>(QStringLiteral("repeatPassword"))->setText(repeat);
    // Set up before the click, so an answer cannot slip past it.
    QSignalSpy answered(m_auth, &AuthClient::passwordChanged);
    m_page->findChild<QPushButton *>(QStringLiteral("changePassword"))->click();
    // Despite its name the signal also comes with a refusal, so the rows "wrong current" and "too
    // short" wait for it as well.
    if (sent)
        QVERIFY(answered.wait(20000));
    else
        QCOMPARE(answered.count(), 0);
    if (shown.isEmpty())
        QVERIFY2(status("passwordStatus").startsWith(QLatin1String("Password must be at least")),
            qPrintable(status("passwordStatus")));
    else
        QCOMPARE(status("passwordStatus"), shown);
    // The page's own session stays either way.
    QCOMPARE(m_session->token(), token);
    // The page could hold on to a token the server has dropped, so the server is asked too.
    QCOMPARE(m_server.request("GET", QStringLiteral("/auth/validate"), {}, token.toLatin1()).status,
        200);
    // After a change the old password must fail with 401; after a refusal it must still work.
    QCOMPARE(login(name, QStringLiteral("password1")), changed ? 401 : 200);
    if (changed) {
        // The new password has to work, and the page must not keep the old one in its field.
        QCOMPARE(login(name, fresh), 200);
        QVERIFY(
            m_page->findChild<QLineEdit *>(QStringLiteral("currentPassword"))->text().isEmpty());
    }
}

void TestAccountPage::deleteAccount_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("deleted");
    QTest::addColumn<QString>("shown");

    QTest::newRow("confirmed") << QStringLiteral("password1") << true
                               << QStringLiteral("The account was deleted.");
    // An empty answer stands for declining: no request and no message.
    QTest::newRow("declined") << QStringLiteral("") << false << QStringLiteral("");
    QTest::newRow("wrong password")
        << QStringLiteral("password9") << false << QStringLiteral("The current password is wrong.");
}

void TestAccountPage::deleteAccount()
{
    QFETCH(QString, answer);
    QFETCH(bool, deleted);
    QFETCH(QString, shown);
    // Counts up for the same reason as in changePassword(): the accounts of the other rows remain.
    static int round = 0;
    const QString name = QStringLiteral("Ole_%1").arg(++round);
    signIn(name);
    m_page->answer = answer;
    QSignalSpy answered(m_auth, &AuthClient::accountDeleted);
    QSignalSpy signedOut(m_session, &AccountSession::loggedOut);
    m_page->findChild<QPushButton *>(QStringLiteral("deleteAccount"))->click();
    // The page asks once and names the account, even when the answer is to decline.
    QCOMPARE(m_page->asked, QStringList { name });
    // Declining sends nothing, so waiting for an answer would only run into the time-out.
    if (!answer.isEmpty())
        QVERIFY(answered.wait(20000));
    QCOMPARE(status("deleteStatus"), shown);
    // Signal, session, store and server must agree. After a deletion the user is signed out, the
    // stored token is gone and a login gets 401; a wrong password or a refusal to confirm leaves
    // all four as they were.
    QCOMPARE(signedOut.count(), deleted ? 1 : 0);
    QCOMPARE(m_session->isSignedIn(), !deleted);
    QCOMPARE(SessionStore::get().token().isEmpty(), deleted);
    QCOMPARE(login(name, QStringLiteral("password1")), deleted ? 401 : 200);
}

TARNWICK_TEST_MAIN(TestAccountPage)
#include "tst_accountpage.moc"
