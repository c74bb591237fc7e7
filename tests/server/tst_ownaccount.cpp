/*
 * Tests over HTTP how a signed-in player changes a password or deletes the account, and what
 * becomes of sessions, launch tokens, uploads and the name afterwards. One server, started in
 * initTestCase() on SQLite or PostgreSQL, serves all tests but the last, which starts its own with
 * a short cool-down. Because accounts stay in that store between tests, each test registers names
 * of its own. Single requests go through ServerProcess and wait for their answer, while requests
 * that must overlap are sent through m_net and collected by together().
 */
#include "postgresinstance.h"
#include "serverprocess.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The body that registration and login take, and the base of the one for /auth/change-password.
QByteArray credentials(const QString &name, const QString &password)
{
    return json({ { QStringLiteral("username"), name }, { QStringLiteral("password"), password } });
}

// The body for /auth/password. It names no account, because the session token sent with it does.
QByteArray passwords(const QString &password, const QString &newPassword)
{
    return json({ { QStringLiteral("password"), password },
        { QStringLiteral("newPassword"), newPassword } });
}

// A valid 64 by 64 PNG made in memory, so the upload needs no file on disk.
QByteArray skin()
{
    QImage image(64, 64, QImage::Format_ARGB32);
    // A new QImage has undefined pixels until it is filled.
    image.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

}

// A player's own account through its session: a new password, and the account deleted with
// all it owns, on the store the run picks (SQLite, or PostgreSQL), including requests that
// meet each other.
class TestOwnAccount : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void changePassword();
    void refusals_data();
    void refusals();
    void wrongPasswordsCountAsFailedLogins();
    void changesAtOnce();
    void deleteAccount();
    void loginsDuringDeletion();
    void nameFreeAfterCoolDown();

private:
    // What a registration hands back: the session token that authorises later requests, and the id
    // under which the skin and the model are served.
    struct Account
    {
        QByteArray token;
        QString uuid;
    };
    QStringList storeOptions() const;
    Account registerUser(
        const QString &name, const QString &password = QStringLiteral("password1"));
    ServerProcess::Answer login(const QString &name, const QString &password);
    int validate(const QByteArray &token);
    // Sends every request at once and waits for all answers.
    QList<ServerProcess::Answer> together(const QList<QNetworkRequest> &requests,
        const QByteArray &method,
        const QList<QByteArray> &bodies);
    QNetworkRequest request(const QString &path, const QByteArray &token = {}) const;

    QTemporaryDir m_dir;
    // Stays null when the run uses SQLite.
    std::unique_ptr<PostgresInstance> m_postgres;
    // Empty means SQLite. storeOptions() and the tests that depend on the kind of store decide by
    // this.
    QString m_database;
    ServerProcess m_server;
    // Sends requests without waiting for them, which m_server.request() cannot do as it returns a
    // finished answer.
    QNetworkAccessManager m_net;
};

void TestOwnAccount::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(ServerProcess::writeContent(m_dir.filePath(QStringLiteral("content"))));
    // Any other value, or none, leaves m_database empty and the run on SQLite.
    if (qgetenv("TARNWICK_SERVER_STORE") == "postgresql") {
        // Skipping here, in initTestCase(), skips all the tests of the class.
        if (!PostgresInstance::available())
            QSKIP("PostgreSQL is not installed");
        m_postgres = std::make_unique<PostgresInstance>();
        QString error;
        QVERIFY2(m_postgres->start(&error), qPrintable(error));
        m_database = m_postgres->createDatabase(QStringLiteral("own"), &error);
        QVERIFY2(!m_database.isEmpty(), qPrintable(error));
    }
    // All requests come from one address, so the high --address-failures keeps the wrong passwords
    // of one test from locking out the tests after it. The count per account is left as it is, and
    // wrongPasswordsCountAsFailedLogins() relies on that.
    QVERIFY(m_server.start(m_dir.filePath(QStringLiteral("data")),
        m_dir.filePath(QStringLiteral("content")),
        storeOptions()
            + QStringList { QStringLiteral("--hash-memory"),
                QStringLiteral("8"),
                QStringLiteral("--hash-threads"),
                QStringLiteral("4"),
                QStringLiteral("--address-failures"),
                QStringLiteral("100000") }));
}

void TestOwnAccount::cleanupTestCase()
{
    // The server goes first, as it is still using the database until it has stopped.
    QVERIFY(m_server.stop());
    if (m_postgres)
        m_postgres->stop();
}

// With no database the list is empty, and the server keeps its store in the data folder it was
// started with.
QStringList TestOwnAccount::storeOptions() const
{
    if (m_database.isEmpty())
        return {};
    return { QStringLiteral("--database"), m_database };
}

// Does not check the status. An answer without a token or uuid gives empty strings, so a caller
// that depends on success tests the token.
TestOwnAccount::Account TestOwnAccount::registerUser(const QString &name, const QString &password)
{
    const ServerProcess::Answer answer =
        m_server.request("POST", QStringLiteral("/auth/register"), credentials(name, password));
    return { answer.json().value(QLatin1String("token")).toString().toLatin1(),
        answer.json().value(QLatin1String("uuid")).toString() };
}

ServerProcess::Answer TestOwnAccount::login(const QString &name, const QString &password)
{
    return m_server.request("POST", QStringLiteral("/auth/login"), credentials(name, password));
}

// Gives 200 while the token is good and 401 once it has ended, for sessions and launch tokens
// alike.
int TestOwnAccount::validate(const QByteArray &token)
{
    return m_server.request("GET", QStringLiteral("/auth/validate"), {}, token).status;
}

// Builds on the server's base address, so the server must be running. With an empty token no
// Authorization header is sent at all.
QNetworkRequest TestOwnAccount::request(const QString &path, const QByteArray &token) const
{
    QNetworkRequest req(QUrl(m_server.base() + path));
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    if (!token.isEmpty())
        req.setRawHeader("Authorization", "Bearer " + token);
    return req;
}

// Needs a body for every request, at the same index. The answers come back in the order of the
// requests, not of their arrival, so an index still tells which request won.
QList<ServerProcess::Answer> TestOwnAccount::together(const QList<QNetworkRequest> &requests,
    const QByteArray &method,
    const QList<QByteArray> &bodies)
{
    QList<QNetworkReply *> replies;
    // All are sent before the first wait. Qt runs up to six HTTP requests to one host in parallel,
    // so the four or five in use here can really overlap.
    for (int i = 0; i < requests.size(); ++i)
        replies << m_net.sendCustomRequest(requests.at(i), method, bodies.at(i));
    QList<ServerProcess::Answer> answers;
    for (QNetworkReply *reply : replies) {
        // Waiting for one reply runs the event loop, in which others may finish too. A spy set on
        // a finished reply would miss the signal and wait out the full 30 seconds.
        if (!reply->isFinished())
            QSignalSpy(reply, &QNetworkReply::finished).wait(30000);
        // A reply that got no answer has no status attribute and counts as 0, which matches none
        // of the statuses expected.
        answers.append({ reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
            reply->readAll() });
        reply->deleteLater();
    }
    return answers;
}

// The calling session stays; every other session and every launch token end.
void TestOwnAccount::changePassword()
{
    const Account ann = registerUser(QStringLiteral("Ann_pw"));
    // A second session of the same account, which the change must end while the first one lives
    // on.
    const QByteArray other = login(QStringLiteral("Ann_pw"), QStringLiteral("password1"))
                                 .json()
                                 .value(QLatin1String("token"))
                                 .toString()
                                 .toLatin1();
    QVERIFY(!other.isEmpty());
    const QByteArray launchToken =
        m_server.request("POST", QStringLiteral("/auth/launch-token"), {}, ann.token)
            .json()
            .value(QLatin1String("token"))
            .toString()
            .toLatin1();
    QVERIFY(!launchToken.isEmpty());
    // Checked while it still works, so that the 401 after the change can only mean that the change
    // ended it.
    QCOMPARE(validate(launchToken), 200);

    const ServerProcess::Answer changed = m_server.request("POST",
        QStringLiteral("/auth/password"),
        passwords(QStringLiteral("password1"), QStringLiteral("chosen-by-ann")),
        ann.token);
    QCOMPARE(changed.status, 200);
    QCOMPARE(changed.json().value(QLatin1String("uuid")).toString(), ann.uuid);
    QCOMPARE(validate(ann.token), 200);
    QCOMPARE(validate(other), 401);
    QCOMPARE(validate(launchToken), 401);
    QCOMPARE(login(QStringLiteral("Ann_pw"), QStringLiteral("password1")).status, 401);
    // The name is in lower case here, as logins do not tell letter case apart.
    QCOMPARE(login(QStringLiteral("ann_pw"), QStringLiteral("chosen-by-ann")).status, 200);
    // The endpoint for one-time passwords still takes the new one.
    QJsonObject again = QJsonDocument::fromJson(
        credentials(QStringLiteral("Ann_pw"), QStringLiteral("chosen-by-ann")))
                            .object();
    // Unlike /auth/password, this endpoint gets no session: the name and current password in the
    // body say whose password changes.
    again.insert(QStringLiteral("newPassword"), QStringLiteral("third-for-ann"));
    QCOMPARE(
        m_server.request("POST", QStringLiteral("/auth/change-password"), json(again)).status, 200);
    QCOMPARE(login(QStringLiteral("Ann_pw"), QStringLiteral("third-for-ann")).status, 200);
}

void TestOwnAccount::refusals_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    // Whether the request carries the account's token.
    QTest::addColumn<bool>("session");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    // The machine-readable code expected in the answer; where it is empty, refusals() does not
    // check it.
    QTest::addColumn<QString>("code");

    // Every account is registered with password1, so password2 in the rows below is a wrong
    // password.
    const QString password = QStringLiteral("/auth/password");
    const QString account = QStringLiteral("/auth/account");
    QTest::newRow("password without session")
        << QByteArray("POST") << password << false
        << passwords(QStringLiteral("password1"), QStringLiteral("new-password")) << 401
        << QString();
    // A wrong password in a good session is 403, which keeps it apart from the 401 of a missing
    // session.
    QTest::newRow("password wrong")
        << QByteArray("POST") << password << true
        << passwords(QStringLiteral("password2"), QStringLiteral("new-password")) << 403
        << QStringLiteral("wrong_password");
    // The current password is right, so only the length of the new one can cause the refusal.
    QTest::newRow("new password too short")
        << QByteArray("POST") << password << true
        << passwords(QStringLiteral("password1"), QStringLiteral("short")) << 400 << QString();
    QTest::newRow("no new password")
        << QByteArray("POST") << password << true
        << json({ { QStringLiteral("password"), QStringLiteral("password1") } }) << 400
        << QString();
    QTest::newRow("not json") << QByteArray("POST") << password << true << QByteArray("password1")
                              << 400 << QString();
    QTest::newRow("delete without session")
        << QByteArray("DELETE") << account << false
        << json({ { QStringLiteral("password"), QStringLiteral("password1") } }) << 401
        << QString();
    QTest::newRow("delete wrong password")
        << QByteArray("DELETE") << account << true
        << json({ { QStringLiteral("password"), QStringLiteral("password2") } }) << 403
        << QStringLiteral("wrong_password");
    // An empty object is valid JSON, so this is refused for the missing password and not for its
    // form.
    QTest::newRow("delete without password")
        << QByteArray("DELETE") << account << true << json({}) << 400 << QString();
}

// Refused requests change nothing: the session and the password still hold.
void TestOwnAccount::refusals()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(bool, session);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, code);
    // The function runs once for each row, and the static counter gives each run a fresh name,
    // Refused_1 to Refused_8. A repeated name would be refused as taken.
    static int round = 0;
    const QString name = QStringLiteral("Refused_%1").arg(++round);
    const Account account = registerUser(name);
    QVERIFY(!account.token.isEmpty());
    // The account exists even in rows that send no token, so the checks at the end can show that
    // it was left alone.
    const ServerProcess::Answer answer =
        m_server.request(method, path, body, session ? account.token : QByteArray());
    QCOMPARE(answer.status, status);
    QVERIFY(!answer.json().value(QLatin1String("error")).toString().isEmpty());
    if (!code.isEmpty())
        QCOMPARE(answer.json().value(QLatin1String("code")).toString(), code);
    QCOMPARE(validate(account.token), 200);
    QCOMPARE(login(name, QStringLiteral("password1")).status, 200);
}

void TestOwnAccount::wrongPasswordsCountAsFailedLogins()
{
    const Account bea = registerUser(QStringLiteral("Bea_pw"));
    int status = 0;
    // Stops at the first 429 and gives up after ten guesses, so the test does not depend on
    // exactly how many are free.
    for (int i = 0; i < 10 && status != 429; ++i) {
        status =
            m_server
                .request("POST",
                    QStringLiteral("/auth/password"),
                    passwords(QStringLiteral("guess-%1").arg(i), QStringLiteral("new-password")),
                    bea.token)
                .status;
        QVERIFY(status == 403 || status == 429);
    }
    QCOMPARE(status, 429);
    // The right password is turned away as well: guesses made through the session lock the account
    // for logins, and for the deletion below.
    QCOMPARE(login(QStringLiteral("Bea_pw"), QStringLiteral("password1")).status, 429);
    QCOMPARE(m_server
                 .request("DELETE",
                     QStringLiteral("/auth/account"),
                     json({ { QStringLiteral("password"), QStringLiteral("password1") } }),
                     bea.token)
                 .status,
        429);
    // The lock bars only the checking of passwords; a session that is already open goes on.
    QCOMPARE(validate(bea.token), 200);
}

// Of changes sent at once with the same current password, one holds; only its password
// logs in afterwards.
void TestOwnAccount::changesAtOnce()
{
    const Account cid = registerUser(QStringLiteral("Cid_pw"));
    QList<QNetworkRequest> requests;
    QList<QByteArray> bodies;
    for (int i = 0; i < 4; ++i) {
        requests << request(QStringLiteral("/auth/password"), cid.token);
        bodies << passwords(QStringLiteral("password1"), QStringLiteral("racing-%1").arg(i));
    }
    // All four give password1 as the current password. Once one change has taken hold, password1
    // is wrong for the other three, hence their 403.
    const QList<ServerProcess::Answer> answers = together(requests, "POST", bodies);
    int winner = -1;
    for (int i = 0; i < answers.size(); ++i) {
        if (answers.at(i).status == 200) {
            // Fails on a second success, because winner then already holds an index.
            QCOMPARE(winner, -1);
            winner = i;
        } else {
            QCOMPARE(answers.at(i).status, 403);
        }
    }
    QVERIFY(winner >= 0);
    // The winner first: its login clears the failures the others counted.
    QCOMPARE(login(QStringLiteral("Cid_pw"), QStringLiteral("racing-%1").arg(winner)).status, 200);
    // The three losing passwords add three failures to a count just cleared, few enough that each
    // is answered with 401 and not with 429.
    for (int i = 0; i < answers.size(); ++i) {
        if (i != winner)
            QCOMPARE(
                login(QStringLiteral("Cid_pw"), QStringLiteral("racing-%1").arg(i)).status, 401);
    }
    QCOMPARE(validate(cid.token), 200);
}

void TestOwnAccount::deleteAccount()
{
    const Account dan = registerUser(QStringLiteral("Dan_del"));
    // Deletion has to end this session too, not only the one that asks for it.
    const QByteArray other = login(QStringLiteral("Dan_del"), QStringLiteral("password1"))
                                 .json()
                                 .value(QLatin1String("token"))
                                 .toString()
                                 .toLatin1();
    // The skin and the model give the deletion something to remove besides the account itself.
    QCOMPARE(
        m_server.request("POST", QStringLiteral("/skins/upload"), skin(), dan.token).status, 200);
    QCOMPARE(m_server
                 .request("POST",
                     QStringLiteral("/models/upload"),
                     R"({"meta":{"box_uv":true},"elements":[]})",
                     dan.token)
                 .status,
        200);
    // The skin is served before the deletion, so the 404 afterwards shows that it was removed.
    QCOMPARE(m_server.request("GET", QStringLiteral("/skins/%1.png").arg(dan.uuid)).status, 200);
    const ServerProcess::Answer removed = m_server.request("DELETE",
        QStringLiteral("/auth/account"),
        json({ { QStringLiteral("password"), QStringLiteral("password1") } }),
        dan.token);
    QCOMPARE(removed.status, 200);
    QCOMPARE(validate(dan.token), 401);
    QCOMPARE(validate(other), 401);
    QCOMPARE(m_server.request("GET", QStringLiteral("/skins/%1.png").arg(dan.uuid)).status, 404);
    QCOMPARE(m_server.request("GET", QStringLiteral("/models/%1.json").arg(dan.uuid)).status, 404);
    // On SQLite uploads are files in the data folder, so the disk is checked as well as the
    // answers. With PostgreSQL only the answers are checked.
    if (m_database.isEmpty()) {
        const QDir data(m_dir.filePath(QStringLiteral("data")));
        QVERIFY(!QFile::exists(data.filePath(QStringLiteral("skins/%1.png").arg(dan.uuid))));
        QVERIFY(!QFile::exists(data.filePath(QStringLiteral("models/%1.json").arg(dan.uuid))));
    }
    QCOMPARE(login(QStringLiteral("Dan_del"), QStringLiteral("password1")).status, 401);
    // The name stays taken, in any letter case, for registration and renaming alike.
    QCOMPARE(m_server
                 .request("POST",
                     QStringLiteral("/auth/register"),
                     credentials(QStringLiteral("dan_DEL"), QStringLiteral("password1")))
                 .status,
        409);
    // Renaming needs a living account, so another player tries to take the name.
    const Account eve = registerUser(QStringLiteral("Eve_del"));
    QCOMPARE(m_server
                 .request("POST",
                     QStringLiteral("/auth/rename"),
                     json({ { QStringLiteral("username"), QStringLiteral("Dan_del") } }),
                     eve.token)
                 .status,
        409);
}

// A login that meets a deletion either comes first, and its session ends with the account,
// or is refused as a login to an account that is gone: never a failure of the server, and
// no session outlives the account.
void TestOwnAccount::loginsDuringDeletion()
{
    // Which request comes first varies from run to run, so the race is repeated. Each round needs
    // a new name, as a deleted one stays taken.
    for (int round = 0; round < 5; ++round) {
        const QString name = QStringLiteral("Fay_del_%1").arg(round);
        const Account fay = registerUser(name);
        QList<QNetworkRequest> requests;
        QList<QByteArray> bodies;
        for (int i = 0; i < 4; ++i) {
            requests << request(QStringLiteral("/auth/login"));
            bodies << credentials(name, QStringLiteral("password1"));
        }
        // Sent without waiting, so it is still under way when together() adds the four logins.
        QNetworkReply *deletion =
            m_net.sendCustomRequest(request(QStringLiteral("/auth/account"), fay.token),
                "DELETE",
                json({ { QStringLiteral("password"), QStringLiteral("password1") } }));
        const QList<ServerProcess::Answer> logins = together(requests, "POST", bodies);
        // The deletion may have finished already while together() was waiting for the logins.
        if (!deletion->isFinished())
            QSignalSpy(deletion, &QNetworkReply::finished).wait(30000);
        QCOMPARE(deletion->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        deletion->deleteLater();
        for (const ServerProcess::Answer &answer : logins) {
            QVERIFY2(answer.status == 200 || answer.status == 401, answer.body.constData());
            // This runs after the deletion has been answered, so even a session opened by a login
            // that came first must have ended by now.
            if (answer.status == 200)
                QCOMPARE(
                    validate(answer.json().value(QLatin1String("token")).toString().toLatin1()),
                    401);
        }
        QCOMPARE(login(name, QStringLiteral("password1")).status, 401);
    }
}

// A server whose operator set a short cool-down frees the name once it has passed.
void TestOwnAccount::nameFreeAfterCoolDown()
{
    // The shared server is still running on its own data folder, so this one gets another. With
    // PostgreSQL both servers use the same database, and no data folder is given.
    QTemporaryDir data;
    QVERIFY(data.isValid());
    ServerProcess server;
    QVERIFY(server.start(m_database.isEmpty() ? data.path() : QString(),
        m_dir.filePath(QStringLiteral("content")),
        storeOptions()
            + QStringList { QStringLiteral("--hash-memory"),
                QStringLiteral("8"),
                QStringLiteral("--name-cooldown"),
                QStringLiteral("2s") }));
    const QByteArray token = server.registerUser(QStringLiteral("Gus_del"));
    QVERIFY(!token.isEmpty());
    QCOMPARE(server
                 .request("DELETE",
                     QStringLiteral("/auth/account"),
                     json({ { QStringLiteral("password"), QStringLiteral("password1") } }),
                     token)
                 .status,
        200);
    // Tried right after the deletion, within the two seconds, so the name is still held and no
    // token comes back.
    QCOMPARE(server.registerUser(QStringLiteral("Gus_del")), QByteArray());
    // The check runs once more after it held: only the first account counts.
    QByteArray again;
    const auto registered = [&] {
        if (again.isEmpty())
            again = server.registerUser(QStringLiteral("Gus_del"));
        return !again.isEmpty();
    };
    // Ten seconds leave ample room for the cool-down of two to pass, even on a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(registered(), 10000);
    QVERIFY(server.stop());
}

QTEST_GUILESS_MAIN(TestOwnAccount)
#include "tst_ownaccount.moc"
