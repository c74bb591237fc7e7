/*
 * Runs the server binary's admin subcommands as separate processes against the store that a
 * running server has open, then checks their effect over HTTP. One server, started once before the
 * tests, is shared by them, and its accounts stay in the store from test to test, so each test
 * registers names of its own. The admin process and the server must be given the same data folder
 * and database, or a command would act on accounts the server does not know. Tests about start-up
 * options launch further server processes of their own.
 */
#include "postgresinstance.h"
#include "selfsignedcert.h"
#include "serverprocess.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>
#include <unistd.h>

namespace {

// What one admin process left behind. The code stays -1 when the process timed out or crashed,
// which matches none of the exit codes the tests expect (0, 1 and 2), so a hang shows up as a
// failed comparison.
struct Run
{
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// The JSON body that registering and logging in share. The password change test parses it back and
// adds a field to it.
QByteArray credentials(const QString &name, const QString &password)
{
    return QJsonDocument(QJsonObject { { QStringLiteral("username"), name },
                             { QStringLiteral("password"), password } })
        .toJson(QJsonDocument::Compact);
}

}

// The operator's side: admin subcommands against the store a running server uses, closed
// registration, what start-up says, and a TLS key the server cannot read.
class TestAdministration : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void listAndFind();
    void fromTheConfigFile();
    void disableAndEnable();
    void oneTimePassword();
    void passwordFromStandardInput();
    void deleteAccount();
    void throttle();
    void wrongUse_data();
    void wrongUse();
    void registrationClosed();
    void startUpSaysWhere();
    void unreadableKey();

private:
    // Empty unless a PostgreSQL database was created; the store is then chosen by the data folder
    // alone.
    QStringList storeOptions() const;
    Run admin(const QStringList &args, const QByteArray &input = {});
    // A new account: its session token and id.
    QPair<QByteArray, QString> registerUser(const QString &name);
    ServerProcess::Answer login(const QString &name, const QString &password);

    // Declared first and so destroyed last: the server and the database are gone before the folder
    // is removed.
    QTemporaryDir m_dir;
    std::unique_ptr<PostgresInstance> m_postgres;
    // Empty when the tests run without PostgreSQL. It is set before the server starts, because the
    // server's own options are built from it.
    QString m_database;
    ServerProcess m_server;
};

void TestAdministration::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(ServerProcess::writeContent(m_dir.filePath(QStringLiteral("content"))));
    // The environment picks the store, so the same tests can run against either one. A skip here
    // skips every test of the class.
    if (qgetenv("TARNWICK_SERVER_STORE") == "postgresql") {
        if (!PostgresInstance::available())
            QSKIP("PostgreSQL is not installed");
        m_postgres = std::make_unique<PostgresInstance>();
        QString error;
        QVERIFY2(m_postgres->start(&error), qPrintable(error));
        m_database = m_postgres->createDatabase(QStringLiteral("admin"), &error);
        QVERIFY2(!m_database.isEmpty(), qPrintable(error));
    }
    // The last step, since storeOptions() reads the database name set above. The hashing option
    // has the same value here as in admin().
    QVERIFY(m_server.start(m_dir.filePath(QStringLiteral("data")),
        m_dir.filePath(QStringLiteral("content")),
        storeOptions() + QStringList { QStringLiteral("--hash-memory"), QStringLiteral("8") }));
}

void TestAdministration::cleanupTestCase()
{
    // The server goes first, while the database it is connected to still runs.
    QVERIFY(m_server.stop());
    if (m_postgres)
        m_postgres->stop();
}

QStringList TestAdministration::storeOptions() const
{
    if (m_database.isEmpty())
        return {};
    return { QStringLiteral("--database"), m_database };
}

// Runs one subcommand to its end and collects what it printed. The common options come before the
// subcommand and its arguments.
Run TestAdministration::admin(const QStringList &args, const QByteArray &input)
{
    QProcess process;
    process.start(QStringLiteral(TARNWICK_SERVER_BIN),
        QStringList { QStringLiteral("admin"),
            QStringLiteral("--data"),
            m_dir.filePath(QStringLiteral("data")),
            QStringLiteral("--hash-memory"),
            QStringLiteral("8") }
            + storeOptions() + args);
    process.write(input);
    // Ends the input once everything is written, so a command that reads standard input sees its
    // end instead of waiting until the timeout.
    process.closeWriteChannel();
    Run run;
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.code = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// Registers on the shared server with the fixed password "password1", which later logins rely on.
// The status is not checked: a refused registration gives an empty token and id, which the caller
// has to notice.
QPair<QByteArray, QString> TestAdministration::registerUser(const QString &name)
{
    const ServerProcess::Answer answer = m_server.request(
        "POST", QStringLiteral("/auth/register"), credentials(name, QStringLiteral("password1")));
    return { answer.json().value(QLatin1String("token")).toString().toLatin1(),
        answer.json().value(QLatin1String("uuid")).toString() };
}

ServerProcess::Answer TestAdministration::login(const QString &name, const QString &password)
{
    return m_server.request("POST", QStringLiteral("/auth/login"), credentials(name, password));
}

void TestAdministration::listAndFind()
{
    QMap<QString, QString> ids;
    // Registered in an order that is neither the expected one nor byte order. Sorting by bytes
    // would give Bob_1, Cleo_1, ada_1, as capitals come before small letters, so only a comparison
    // that ignores case passes below.
    for (const char *name : { "Cleo_1", "ada_1", "Bob_1" })
        ids.insert(QLatin1String(name), registerUser(QLatin1String(name)).second);
    const Run list = admin({ QStringLiteral("list") });
    QCOMPARE(list.code, 0);
    const QList<QByteArray> lines = list.out.trimmed().split('\n');
    QStringList names;
    for (const QByteArray &line : lines) {
        // A line holds the id, the name and the state, with runs of spaces between them. Lines of
        // accounts not registered here are passed over, and value() gives an empty string for a
        // field that a short line lacks.
        const QStringList fields =
            QString::fromUtf8(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (ids.contains(fields.value(1))) {
            names << fields.value(1);
            QCOMPARE(fields.value(0), ids.value(fields.value(1)));
            QCOMPARE(fields.value(2), QStringLiteral("active"));
        }
    }
    // In name order, whatever the letter case.
    QCOMPARE(names,
        QStringList(
            { QStringLiteral("ada_1"), QStringLiteral("Bob_1"), QStringLiteral("Cleo_1") }));

    // Matches inside the name and in either letter case: "OB_" is found in "Bob_1". No line break
    // after trimming means at most one line, and the id check then proves there is one.
    const Run bob = admin({ QStringLiteral("find"), QStringLiteral("OB_") });
    QCOMPARE(bob.code, 0);
    QCOMPARE(bob.out.trimmed().count('\n'), 0);
    QVERIFY(bob.out.contains(ids.value(QStringLiteral("Bob_1")).toLatin1()));
    const Run byId = admin({ QStringLiteral("find"), ids.value(QStringLiteral("Cleo_1")) });
    QVERIFY(byId.out.contains("Cleo_1"));
    QCOMPARE(byId.out.trimmed().count('\n'), 0);
    // Wildcards are taken as they are.
    for (const char *pattern : { "%", "_%", "\\\\" }) {
        // In an SQL LIKE pattern "%" would match every name and "_%" every name that is not empty.
        // Taken literally they match nothing, since no name registered here has a percent sign or
        // a backslash. Finding nothing is exit code 1 with nothing on standard output.
        const Run none = admin({ QStringLiteral("find"), QLatin1String(pattern) });
        QCOMPARE(none.code, 1);
        QVERIFY(none.out.isEmpty());
    }
}

// Starts the process itself rather than through admin(), which would pass the data folder and
// database as options and hide whether the file was read. Finding an account just registered on
// the running server proves that the file led to the same store.
void TestAdministration::fromTheConfigFile()
{
    const QString config = m_dir.filePath(QStringLiteral("server.ini"));
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("data=" + m_dir.filePath(QStringLiteral("data")).toUtf8() + "\n");
    if (!m_database.isEmpty())
        file.write("database=" + m_database.toUtf8() + "\n");
    file.write("hash-memory=8\n");
    // Closing flushes the file; the process started below must find all of it on disk.
    file.close();
    const QString uuid = registerUser(QStringLiteral("Config_1")).second;
    QProcess process;
    process.start(QStringLiteral(TARNWICK_SERVER_BIN),
        { QStringLiteral("admin"),
            QStringLiteral("--config"),
            config,
            QStringLiteral("find"),
            QStringLiteral("Config_") });
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(process.readAllStandardOutput().contains(uuid.toLatin1()));
}

// A disabled account's sessions and launch tokens end at once on the running server, and a
// login with the right password says why it is refused; a wrong one learns nothing.
void TestAdministration::disableAndEnable()
{
    // The session and the launch token are both obtained before the account is disabled, so that
    // the checks below show them being ended and not merely never issued.
    const auto [token, uuid] = registerUser(QStringLiteral("Dora_1"));
    const ServerProcess::Answer launch =
        m_server.request("POST", QStringLiteral("/auth/launch-token"), {}, token);
    const QByteArray launchToken =
        launch.json().value(QLatin1String("token")).toString().toLatin1();
    QVERIFY(!launchToken.isEmpty());

    // Given in small letters, while the message has the name as it was registered.
    const Run disabled = admin({ QStringLiteral("disable"), QStringLiteral("dora_1") });
    QCOMPARE(disabled.code, 0);
    // One session, although a launch token was issued too: launch tokens are not in this count.
    QVERIFY2(disabled.err.contains(
                 QByteArray("disabled Dora_1 (" + uuid.toLatin1() + "); 1 session ended")),
        disabled.err.constData());
    QCOMPARE(m_server.request("GET", QStringLiteral("/auth/validate"), {}, token).status, 401);
    QCOMPARE(
        m_server.request("GET", QStringLiteral("/auth/validate"), {}, launchToken).status, 401);
    const ServerProcess::Answer refused =
        login(QStringLiteral("Dora_1"), QStringLiteral("password1"));
    QCOMPARE(refused.status, 403);
    QCOMPARE(
        refused.json().value(QLatin1String("code")).toString(), QStringLiteral("account_disabled"));
    QVERIFY(!refused.json().value(QLatin1String("error")).toString().isEmpty());
    QCOMPARE(login(QStringLiteral("Dora_1"), QStringLiteral("password2")).status, 401);
    QVERIFY(admin({ QStringLiteral("find"), QStringLiteral("Dora_1") }).out.contains("disabled"));

    // By id this time, where disabling went by name. The login that follows shows that the old
    // password outlived the disabling.
    const Run enabled = admin({ QStringLiteral("enable"), uuid });
    QCOMPARE(enabled.code, 0);
    QVERIFY(enabled.err.contains("enabled Dora_1"));
    QCOMPARE(login(QStringLiteral("Dora_1"), QStringLiteral("password1")).status, 200);
}

// The printed password works once, only to choose a new one; the old one is gone.
void TestAdministration::oneTimePassword()
{
    const auto [token, uuid] = registerUser(QStringLiteral("Elsa_1"));
    const Run reset = admin({ QStringLiteral("reset-password"), QStringLiteral("Elsa_1") });
    QCOMPARE(reset.code, 0);
    // Standard output holds the password and nothing else, so it can be piped on; the message for
    // the operator goes to standard error and must not repeat the password.
    const QString once = QString::fromLatin1(reset.out.trimmed());
    // Sixteen characters out of a to z and 2 to 9, so the digits 0 and 1 never appear.
    QVERIFY2(QRegularExpression(QStringLiteral("^[a-z2-9]{16}$")).match(once).hasMatch(),
        reset.out.constData());
    QVERIFY(reset.err.contains("one-time password for Elsa_1"));
    QVERIFY(!reset.err.contains(once.toLatin1()));
    // The reset also ends the sessions the account already had.
    QCOMPARE(m_server.request("GET", QStringLiteral("/auth/validate"), {}, token).status, 401);
    QCOMPARE(login(QStringLiteral("Elsa_1"), QStringLiteral("password1")).status, 401);
    // The right one-time password gets 403 with a code that a client can act on, where the old
    // password gets a plain 401.
    const ServerProcess::Answer mustChange = login(QStringLiteral("Elsa_1"), once);
    QCOMPARE(mustChange.status, 403);
    QCOMPARE(mustChange.json().value(QLatin1String("code")).toString(),
        QStringLiteral("password_change_required"));
    QVERIFY(admin({ QStringLiteral("find"), QStringLiteral("Elsa_1") })
                .out.contains("must change password"));

    // Sends the current password in the body and no session token, because an account in this
    // state cannot log in to get one.
    const auto change = [this](const QString &password, const QString &newPassword) {
        QJsonObject body =
            QJsonDocument::fromJson(credentials(QStringLiteral("Elsa_1"), password)).object();
        body.insert(QStringLiteral("newPassword"), newPassword);
        return m_server.request(
            "POST", QStringLiteral("/auth/change-password"), QJsonDocument(body).toJson());
    };
    // The order matters: the one-time password must survive both a new password that is too short
    // (400) and an attempt with a wrong current one (401), since the third call still uses it.
    QCOMPARE(change(once, QStringLiteral("short")).status, 400);
    QCOMPARE(change(QStringLiteral("wrong-one"), QStringLiteral("chosen-by-elsa")).status, 401);
    const ServerProcess::Answer changed = change(once, QStringLiteral("chosen-by-elsa"));
    QCOMPARE(changed.status, 200);
    // The answer to the change carries a session token that is valid at once, without another
    // login.
    QCOMPARE(m_server
                 .request("GET",
                     QStringLiteral("/auth/validate"),
                     {},
                     changed.json().value(QLatin1String("token")).toString().toLatin1())
                 .status,
        200);
    // Now 401 and no longer 403: once used, it is just a wrong password.
    QCOMPARE(login(QStringLiteral("Elsa_1"), once).status, 401);
    QCOMPARE(login(QStringLiteral("Elsa_1"), QStringLiteral("chosen-by-elsa")).status, 200);
}

void TestAdministration::passwordFromStandardInput()
{
    registerUser(QStringLiteral("Finn_1"));
    // A refused password must leave the account as it was, which the login with the old one
    // confirms.
    const Run tooShort = admin(
        { QStringLiteral("reset-password"), QStringLiteral("Finn_1"), QStringLiteral("--stdin") },
        "short\n");
    QCOMPARE(tooShort.code, 1);
    QCOMPARE(login(QStringLiteral("Finn_1"), QStringLiteral("password1")).status, 200);
    // The line break that ends the input is not part of the password, while the spaces inside it
    // are: the login below sends the same text without the break.
    const Run set = admin(
        { QStringLiteral("reset-password"), QStringLiteral("Finn_1"), QStringLiteral("--stdin") },
        "given by the operator\n");
    QCOMPARE(set.code, 0);
    // Nothing was generated, so there is nothing to print on standard output.
    QVERIFY(set.out.isEmpty());
    QVERIFY(set.err.contains("set a new password for Finn_1"));
    QCOMPARE(login(QStringLiteral("Finn_1"), QStringLiteral("password1")).status, 401);
    // 200 and not 403: a password the operator supplies does not have to be changed first, unlike
    // a generated one.
    QCOMPARE(login(QStringLiteral("Finn_1"), QStringLiteral("given by the operator")).status, 200);
}

void TestAdministration::deleteAccount()
{
    const auto [token, uuid] = registerUser(QStringLiteral("Gwen_1"));
    // Gives the account a stored model, so that the test can see its files go along with it. The
    // model is served under the account's id, without a token.
    QCOMPARE(m_server
                 .request("POST",
                     QStringLiteral("/models/upload"),
                     R"({"meta":{"box_uv":true},"elements":[]})",
                     token)
                 .status,
        200);
    QCOMPARE(m_server.request("GET", QStringLiteral("/models/%1.json").arg(uuid)).status, 200);
    const Run removed = admin({ QStringLiteral("delete"), QStringLiteral("Gwen_1") });
    QCOMPARE(removed.code, 0);
    QVERIFY(removed.err.contains(QByteArray("deleted Gwen_1 (" + uuid.toLatin1() + ")")));
    QCOMPARE(m_server.request("GET", QStringLiteral("/auth/validate"), {}, token).status, 401);
    QCOMPARE(m_server.request("GET", QStringLiteral("/models/%1.json").arg(uuid)).status, 404);
    QCOMPARE(login(QStringLiteral("Gwen_1"), QStringLiteral("password1")).status, 401);
    // A second deletion finds no account and exits with 1, so a script can tell the two apart.
    QCOMPARE(admin({ QStringLiteral("delete"), QStringLiteral("Gwen_1") }).code, 1);
    // The name is free again; the new account is another.
    const QString again = registerUser(QStringLiteral("Gwen_1")).second;
    QVERIFY(!again.isEmpty() && again != uuid);
}

void TestAdministration::throttle()
{
    registerUser(QStringLiteral("Hugo_1"));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(login(QStringLiteral("Hugo_1"), QStringLiteral("guess-%1").arg(i)).status, 401);
    // Failures made as "Hugo_1" are found under "hugo_1": changing the letter case does not start
    // a new count.
    Run shown = admin({ QStringLiteral("throttle"), QStringLiteral("hugo_1") });
    QCOMPARE(shown.code, 0);
    QVERIFY2(shown.out.contains("name hugo_1: 3 failed logins counted, not locked"),
        shown.out.constData());
    // Guesses 3, 4 and 5 bring the total to six. Three failures do not lock the name and six do,
    // so the lock sets in somewhere along this loop, and the single answers are not compared.
    for (int i = 3; i < 6; ++i)
        login(QStringLiteral("Hugo_1"), QStringLiteral("guess-%1").arg(i));
    shown = admin({ QStringLiteral("throttle"), QStringLiteral("Hugo_1") });
    QVERIFY2(shown.out.contains("6 failed logins counted, locked for "), shown.out.constData());
    // An argument that is an address is looked up as one. Other tests log in wrongly from the same
    // address, so the count depends on which of them ran and any number is accepted.
    const Run address = admin({ QStringLiteral("throttle"), QStringLiteral("127.0.0.1") });
    QVERIFY2(QRegularExpression(QStringLiteral("^address 127.0.0.1: \\d+ failed logins counted"))
                 .match(QString::fromLatin1(address.out))
                 .hasMatch(),
        address.out.constData());
    // An address that has sent nothing reports zero rather than an error.
    QVERIFY(admin({ QStringLiteral("throttle"), QStringLiteral("192.0.2.99") })
                .out.contains(": 0 failed logins counted, not locked"));
}

// Exit code 2 stands for a command line that makes no sense, and 1 for a well-formed command whose
// account does not exist.
void TestAdministration::wrongUse_data()
{
    // The column names must be the ones that wrongUse() fetches.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::newRow("no command") << QStringList() << 2;
    QTest::newRow("unknown command")
        << QStringList { QStringLiteral("frobnicate"), QStringLiteral("x") } << 2;
    QTest::newRow("missing account") << QStringList { QStringLiteral("disable") } << 2;
    QTest::newRow("two accounts") << QStringList {
        QStringLiteral("delete"), QStringLiteral("a"), QStringLiteral("b")
    } << 2;
    QTest::newRow("no such account")
        << QStringList { QStringLiteral("disable"), QStringLiteral("Nobody_1") } << 1;
    QTest::newRow("no such id") << QStringList { QStringLiteral("enable"),
        QStringLiteral("0badc0de-0000-4000-8000-000000000000") }
                                << 1;
}

void TestAdministration::wrongUse()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    const Run run = admin(args);
    QCOMPARE(run.code, code);
    // The reason goes to standard error in each of these cases.
    QVERIFY(!run.err.isEmpty());
}

void TestAdministration::registrationClosed()
{
    // A second server on the same data folder and store, running beside the shared one and
    // differing in that it takes no registrations.
    ServerProcess closed;
    QVERIFY(closed.start(m_dir.filePath(QStringLiteral("data")),
        m_dir.filePath(QStringLiteral("content")),
        storeOptions()
            + QStringList { QStringLiteral("--registration"),
                QStringLiteral("closed"),
                QStringLiteral("--hash-memory"),
                QStringLiteral("8") }));
    const ServerProcess::Answer refused = closed.request("POST",
        QStringLiteral("/auth/register"),
        credentials(QStringLiteral("Ivan_1"), QStringLiteral("password1")));
    QCOMPARE(refused.status, 403);
    QCOMPARE(refused.json().value(QLatin1String("code")).toString(),
        QStringLiteral("registration_closed"));
    QCOMPARE(refused.json().value(QLatin1String("error")).toString(),
        QStringLiteral("Registration is closed on this server"));
    // Registered through the shared server, which is still open. The login on the closed one then
    // shows both that the store is common to them and that closing registration leaves existing
    // accounts alone.
    registerUser(QStringLiteral("Jana_1"));
    QCOMPARE(closed
                 .request("POST",
                     QStringLiteral("/auth/login"),
                     credentials(QStringLiteral("Jana_1"), QStringLiteral("password1")))
                 .status,
        200);
    QVERIFY(closed.stop());

    // An unknown value must stop the server from starting at all, with the same exit code as a
    // wrong admin command line.
    ServerProcess wrong;
    QVERIFY(!wrong.start(m_dir.filePath(QStringLiteral("data")),
        m_dir.filePath(QStringLiteral("content")),
        { QStringLiteral("--registration"), QStringLiteral("invite-only") }));
    QCOMPARE(wrong.exitCode(), 2);
}

// With --port 0 the port actually bound, and the public address apart from it.
void TestAdministration::startUpSaysWhere()
{
    QProcess process;
    process.start(QStringLiteral(TARNWICK_SERVER_BIN),
        QStringList { QStringLiteral("--port"),
            QStringLiteral("0"),
            QStringLiteral("--data"),
            m_dir.filePath(QStringLiteral("data")),
            QStringLiteral("--content"),
            m_dir.filePath(QStringLiteral("content")),
            QStringLiteral("--public-url"),
            QStringLiteral("https://play.example/"),
            QStringLiteral("--operations-listen"),
            QStringLiteral("127.0.0.1:0") }
            + storeOptions());
    QVERIFY(process.waitForStarted());
    QByteArray out;
    // The output may arrive in pieces, so it is gathered until three whole lines are there. The
    // loop also ends when nothing comes for ten seconds or the process exits; value() below then
    // gives empty lines and the checks fail with the output shown.
    while (out.count('\n') < 3 && process.waitForReadyRead(10000))
        out += process.readAllStandardOutput();
    const QList<QByteArray> lines = out.split('\n');
    const QRegularExpression listening(
        QStringLiteral("^Listening on http://127\\.0\\.0\\.1:(\\d+)$"));
    const QRegularExpressionMatch match = listening.match(QString::fromLatin1(lines.value(0)));
    QVERIFY2(match.hasMatch(), out.constData());
    // Port 0 asks the system for a free port; the line must name the one received, not the 0 that
    // was asked for.
    QVERIFY(match.captured(1).toInt() > 0);
    QCOMPARE(lines.value(1), QByteArray("Public URL https://play.example"));
    // Health and metrics apart, on the port bound for them.
    const QRegularExpression operations(
        QStringLiteral("^Operations on http://127\\.0\\.0\\.1:(\\d+)$"));
    const QRegularExpressionMatch operationsMatch =
        operations.match(QString::fromLatin1(lines.value(2)));
    QVERIFY2(operationsMatch.hasMatch(), out.constData());
    QVERIFY(operationsMatch.captured(1) != match.captured(1));

    // A request to terminate must lead to an orderly end with code 0, not to death by the signal.
    process.terminate();
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 0);
}

// The server's user may not be the one who can read the key: it says so, not that the key
// does not fit the certificate.
void TestAdministration::unreadableKey()
{
    QTemporaryDir tls;
    QVERIFY(tls.isValid());
    QVERIFY(SelfSignedCert::write(tls.path()));
    const QString key = SelfSignedCert::keyPath(tls.path());
    const QString cert = SelfSignedCert::certPath(tls.path());
    // A temporary folder is open to its owner alone. Others must be able to enter it and read the
    // certificate, so that the key is the one file there that fails.
    QVERIFY(QFile::setPermissions(tls.path(),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
            | QFile::ExeOther));
    QVERIFY(QFile::setPermissions(cert, QFile::ReadOwner | QFile::ReadOther));
    QVERIFY(QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner));
    // Another user may not reach the build folder: it runs a copy from the scratch folder.
    QString server = QStringLiteral(TARNWICK_SERVER_BIN);
    // File permissions do not hold root back, so as root the server has to run as another user for
    // the key to be unreadable.
    if (::geteuid() == 0) {
        const QString copy = tls.filePath(QStringLiteral("tarnwick-server"));
        QVERIFY(QFile::copy(server, copy));
        QVERIFY(QFile::setPermissions(copy,
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                | QFile::ExeOther));
        server = copy;
    }
    QStringList command { server,
        QStringLiteral("--port"),
        QStringLiteral("0"),
        QStringLiteral("--data"),
        m_dir.filePath(QStringLiteral("nobody-data")),
        QStringLiteral("--content"),
        m_dir.filePath(QStringLiteral("content")),
        QStringLiteral("--cert"),
        cert,
        QStringLiteral("--key"),
        key };
    // Two ways to the same refusal. As root, the server runs as "nobody", whom the key's
    // owner-only permissions shut out. Otherwise it runs as the current user, who owns the key,
    // and so the key loses all its permissions, the owner's included.
    if (::geteuid() == 0)
        command = QStringList { QStringLiteral("runuser"),
            QStringLiteral("-u"),
            QStringLiteral("nobody"),
            QStringLiteral("--") }
            + command;
    else
        QVERIFY(QFile::setPermissions(key, QFileDevice::Permissions()));
    QProcess process;
    // The list is passed by reference, so start() sees it without its first entry whichever
    // argument is evaluated first.
    process.start(command.takeFirst(), command);
    QVERIFY(process.waitForFinished(30000));
    // Holds in both cases, as runuser passes on the exit code of the command it ran.
    QCOMPARE(process.exitCode(), 1);
    const QByteArray error = process.readAllStandardError();
    QVERIFY2(error.contains(
                 QByteArray("Cannot read the key file " + key.toUtf8() + ": permission denied")),
        error.constData());
    QVERIFY(!error.contains("Cannot use the certificate"));
}

TARNWICK_TEST_GUILESS_MAIN(TestAdministration)
#include "tst_administration.moc"
