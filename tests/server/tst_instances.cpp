/*
 * Starts two server processes on one PostgreSQL database and checks that what a client does at one
 * of them holds at the other. The test class owns the database, the servers and a turn counter;
 * requests go to whichever server is next in turn, or to a pair taken by two turns in a row.
 * Accounts, sessions, launch tokens, skins and failed logins are each written through one process
 * and read back through the other, so state kept in one process's memory would show as a wrong
 * status. The last test stops both servers and starts them again with a data folder each, so the
 * order of the tests matters.
 */
#include "base/crypto/sha256.h"
#include "postgresinstance.h"
#include "serverprocess.h"
#include "testenv.h"

#include <QBuffer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <array>
#include <memory>

namespace {

QByteArray credentials(const QString &name, const QString &password)
{
    // Compact form, for example {"password":"password1","username":"Kira_1"}; it is the body for
    // both register and login.
    return QJsonDocument(QJsonObject { { QStringLiteral("username"), name },
                             { QStringLiteral("password"), password } })
        .toJson(QJsonDocument::Compact);
}

QByteArray skin(Qt::GlobalColor colour)
{
    // One flat colour, 64 by 64, so two skins differ in every pixel and a mix-up between them
    // can't pass the comparison.
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

QImage imageOf(const QByteArray &png)
{
    // QImage counts two images as different when their formats differ, even with equal pixels.
    // Both sides of a comparison go through this conversion so that only the pixels decide. Bytes
    // that are no PNG give a null image, which equals no decoded one.
    return QImage::fromData(png, "PNG").convertToFormat(QImage::Format_ARGB32);
}

}

// Two server instances on one PostgreSQL database and nothing else, behind a client that
// takes turns between them as a load balancer would.
class TestInstances : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void sameManifest();
    void accountsAcrossInstances();
    void launchTokensAcrossInstances();
    void uploadsAcrossInstances();
    void throttleCountedAcrossInstances();
    // Qt Test runs the slots in the order they are declared. This one replaces both server
    // processes, so it comes after the tests that use the pair from initTestCase.
    void earlierDataFolderTakenInOnce();

private:
    // The next instance in turn.
    ServerProcess &next() { return *m_servers[m_turn++ % m_servers.size()]; }
    // A list shorter than the number of servers leaves the rest with an empty folder name.
    bool startBoth(const QStringList &dataFolders = {});
    bool stopBoth();

    // Members are destroyed in reverse order, so this folder with the servers' content outlives
    // the server processes below.
    QTemporaryDir m_dir;
    std::unique_ptr<PostgresInstance> m_postgres;
    // What createDatabase returned, handed to both servers as --database. Empty means the database
    // could not be made.
    QString m_database;
    std::array<std::unique_ptr<ServerProcess>, 2> m_servers;
    // Never reset, so a test may begin with either server. Two calls of next() in a row still give
    // two different ones.
    size_t m_turn = 0;
};

void TestInstances::initTestCase()
{
    // Skipping here leaves m_postgres and both entries of m_servers null, which the clean-up has
    // to cope with.
    if (!PostgresInstance::available())
        QSKIP("PostgreSQL is not installed");
    QVERIFY(m_dir.isValid());
    QVERIFY(ServerProcess::writeContent(m_dir.filePath(QStringLiteral("content"))));
    m_postgres = std::make_unique<PostgresInstance>();
    QString error;
    QVERIFY2(m_postgres->start(&error), qPrintable(error));
    m_database = m_postgres->createDatabase(QStringLiteral("shared"), &error);
    QVERIFY2(!m_database.isEmpty(), qPrintable(error));
    QVERIFY(startBoth());
}

void TestInstances::cleanupTestCase()
{
    // The servers are stopped first, while the database they are connected to still runs.
    QVERIFY(stopBoth());
    if (m_postgres)
        m_postgres->stop();
}

// Started at the same time; without data folders they share nothing but the database.
bool TestInstances::startBoth(const QStringList &dataFolders)
{
    // All are launched before any is waited for, so their start-ups overlap. Waiting inside this
    // loop would let the first finish its start-up work before the second began, and the data
    // folder test would no longer test a race.
    for (size_t i = 0; i < m_servers.size(); ++i) {
        m_servers[i] = std::make_unique<ServerProcess>();
        // QStringList::value gives an empty string past the end of the list, so the default
        // argument starts both servers without a folder.
        if (!m_servers[i]->launch(dataFolders.value(static_cast<int>(i)),
                m_dir.filePath(QStringLiteral("content")),
                { QStringLiteral("--database"),
                    m_database,
                    QStringLiteral("--hash-memory"),
                    QStringLiteral("8") }))
            return false;
    }
    // A server that fails to come up ends the wait early. The processes stay in m_servers, where
    // stopBoth() finds them.
    for (const std::unique_ptr<ServerProcess> &server : m_servers) {
        if (!server->waitUntilListening())
            return false;
    }
    return true;
}

bool TestInstances::stopBoth()
{
    bool stopped = true;
    for (std::unique_ptr<ServerProcess> &server : m_servers) {
        // Entries are null if start-up was skipped or broke off. stop() stands on the left of &&
        // so that it runs even after an earlier failure; the other way round, one failed stop
        // would leave the next server running.
        if (server)
            stopped = server->stop() && stopped;
        server.reset();
    }
    return stopped;
}

void TestInstances::sameManifest()
{
    const QJsonObject first = next().request("GET", QStringLiteral("/manifest.json")).json();
    const QJsonObject second = next().request("GET", QStringLiteral("/manifest.json")).json();
    // A missing serial reads as 0. Without this check two answers that both lack the fields would
    // compare equal and pass.
    QVERIFY(first.value(QLatin1String("serial")).toInteger() > 0);
    QCOMPARE(first.value(QLatin1String("serial")), second.value(QLatin1String("serial")));
    QCOMPARE(first.value(QLatin1String("news")), second.value(QLatin1String("news")));
}

void TestInstances::accountsAcrossInstances()
{
    // Two turns in a row, so a and b are different processes.
    ServerProcess &a = next();
    ServerProcess &b = next();
    const ServerProcess::Answer registered = a.request("POST",
        QStringLiteral("/auth/register"),
        credentials(QStringLiteral("Kira_1"), QStringLiteral("password1")));
    QCOMPARE(registered.status, 200);
    // Registered as Kira_1 and logged in as kira_1: names match whatever their case, and the same
    // uuid shows that it is the same account.
    const ServerProcess::Answer login = b.request("POST",
        QStringLiteral("/auth/login"),
        credentials(QStringLiteral("kira_1"), QStringLiteral("password1")));
    QCOMPARE(login.status, 200);
    QCOMPARE(
        login.json().value(QLatin1String("uuid")), registered.json().value(QLatin1String("uuid")));
    const QByteArray token = login.json().value(QLatin1String("token")).toString().toLatin1();
    // Four turns, so each server checks the token twice, though only b issued it.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(next().request("GET", QStringLiteral("/auth/validate"), {}, token).status, 200);
    // The name is taken on both.
    QCOMPARE(b.request("POST",
                  QStringLiteral("/auth/register"),
                  credentials(QStringLiteral("KIRA_1"), QStringLiteral("password1")))
                 .status,
        409);
    QCOMPARE(a.request("POST", QStringLiteral("/auth/logout"), {}, token).status, 200);
    // The token was valid at b a moment ago, so a server that remembered its own good answers
    // would fail here.
    QCOMPARE(b.request("GET", QStringLiteral("/auth/validate"), {}, token).status, 401);
}

void TestInstances::launchTokensAcrossInstances()
{
    ServerProcess &a = next();
    ServerProcess &b = next();
    const QByteArray session = a.registerUser(QStringLiteral("Lars_1"));
    QVERIFY(!session.isEmpty());
    // Takes the server as an argument because the same session must get tokens from both. A
    // refused request has no token field and gives an empty result.
    const auto issue = [&session](ServerProcess &server) {
        return server.request("POST", QStringLiteral("/auth/launch-token"), {}, session)
            .json()
            .value(QLatin1String("token"))
            .toString()
            .toLatin1();
    };
    const QByteArray fromA = issue(a);
    QVERIFY(!fromA.isEmpty());
    const ServerProcess::Answer checked =
        b.request("GET", QStringLiteral("/auth/validate"), {}, fromA);
    QCOMPARE(checked.status, 200);
    QCOMPARE(checked.json().value(QLatin1String("username")).toString(), QStringLiteral("Lars_1"));
    // Revoked on one, ended on the other.
    QCOMPARE(b.request("POST", QStringLiteral("/auth/launch-token/revoke"), {}, fromA).status, 204);
    QCOMPARE(a.request("GET", QStringLiteral("/auth/validate"), {}, fromA).status, 401);

    // The first token is already revoked, so a new one is needed to show the other way to end it:
    // logging out its session.
    const QByteArray fromB = issue(b);
    QCOMPARE(a.request("GET", QStringLiteral("/auth/validate"), {}, fromB).status, 200);
    QCOMPARE(a.request("POST", QStringLiteral("/auth/logout"), {}, session).status, 200);
    QCOMPARE(b.request("GET", QStringLiteral("/auth/validate"), {}, fromB).status, 401);
}

void TestInstances::uploadsAcrossInstances()
{
    ServerProcess &a = next();
    ServerProcess &b = next();
    const ServerProcess::Answer registered = a.request("POST",
        QStringLiteral("/auth/register"),
        credentials(QStringLiteral("Mira_1"), QStringLiteral("password1")));
    // Registering also answers with a session token, so no login is needed before the upload.
    const QByteArray token = registered.json().value(QLatin1String("token")).toString().toLatin1();
    const QString path = QStringLiteral("/skins/%1.png")
                             .arg(registered.json().value(QLatin1String("uuid")).toString());
    const QByteArray green = skin(Qt::darkGreen);
    QCOMPARE(a.request("POST", QStringLiteral("/skins/upload"), green, token).status, 200);
    // Stored as its pixels, the same bytes from either instance.
    const QByteArray served = b.request("GET", path).body;
    QCOMPARE(imageOf(served), imageOf(green));
    QCOMPARE(a.request("GET", path).body, served);

    // A conditional request needs its own header and the ETag of the answer, so these requests are
    // made directly.
    QNetworkAccessManager net;
    const auto fetch = [&net, &path](ServerProcess &server, const QByteArray &etag) {
        QNetworkRequest req(QUrl(server.base() + path));
        if (!etag.isEmpty())
            req.setRawHeader("If-None-Match", etag);
        QNetworkReply *reply = net.get(req);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // get() returns at once. The local loop blocks until the reply has finished, which can't
        // be missed because it is only delivered from the event loop.
        loop.exec();
        // The deletion waits for a later run of an event loop, so the reply can still be read
        // below.
        reply->deleteLater();
        return qMakePair(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
            reply->rawHeader("ETag"));
    };
    const auto [status, etag] = fetch(a, {});
    QCOMPARE(status, 200);
    // The ETag is the quoted SHA-256 of the served bytes. It depends on nothing but the content,
    // which is why b can answer 304 to a tag that came from a.
    QCOMPARE(etag, QByteArray('"' + Sha256::hex(served).toLatin1() + '"'));
    QCOMPARE(fetch(b, etag).first, 304);

    // Replaced through the other instance: both serve the new one.
    const QByteArray blue = skin(Qt::darkBlue);
    QCOMPARE(b.request("POST", QStringLiteral("/skins/upload"), blue, token).status, 200);
    // The old tag no longer matches at a, although the new skin was uploaded at b.
    QCOMPARE(fetch(a, etag).first, 200);
    QCOMPARE(imageOf(a.request("GET", path).body), imageOf(blue));
}

void TestInstances::throttleCountedAcrossInstances()
{
    QVERIFY(!next().registerUser(QStringLiteral("Nora_1")).isEmpty());
    // Six wrong passwords, three to each server, and all still answered 401.
    for (int i = 0; i < 6; ++i)
        QCOMPARE(next()
                     .request("POST",
                         QStringLiteral("/auth/login"),
                         credentials(QStringLiteral("Nora_1"), QStringLiteral("guess-%1").arg(i)))
                     .status,
            401);
    // Now even the right password gets 429, once from each server. Neither saw more than three of
    // the failures itself, so the count must be shared.
    for (int i = 0; i < 2; ++i)
        QCOMPARE(next()
                     .request("POST",
                         QStringLiteral("/auth/login"),
                         credentials(QStringLiteral("Nora_1"), QStringLiteral("password1")))
                     .status,
            429);
}

// Uploads an earlier build kept in the data folder go into the database once, even when both
// instances start at the same time with a copy of the folder each.
void TestInstances::earlierDataFolderTakenInOnce()
{
    QList<QPair<QString, QByteArray>> uploads;
    for (int i = 0; i < 20; ++i) {
        const ServerProcess::Answer registered = next().request("POST",
            QStringLiteral("/auth/register"),
            credentials(QStringLiteral("Old_%1").arg(i), QStringLiteral("password1")));
        QCOMPARE(registered.status, 200);
        // Only two colours, so the number after the PNG data makes each of the twenty files
        // unique: upload 3 is a red skin followed by "3". A skin served for the wrong account
        // would not match.
        uploads << qMakePair(registered.json().value(QLatin1String("uuid")).toString(),
            skin(i % 2 ? Qt::red : Qt::yellow) + QByteArray::number(i));
    }
    // The accounts stay in the database; the servers have to be down so that they find the folders
    // when they start.
    QVERIFY(stopBoth());
    QStringList folders;
    for (const char *name : { "old-a", "old-b" }) {
        folders << m_dir.filePath(QLatin1String(name));
        QVERIFY(QDir(folders.last()).mkpath(QStringLiteral("skins")));
        for (const auto &[uuid, data] : std::as_const(uploads)) {
            QFile file(QDir(folders.last()).filePath(QStringLiteral("skins/%1.png").arg(uuid)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(data);
        }
    }
    // Both begin before either has taken anything in.
    QVERIFY(startBoth(folders));
    // The sum over both servers must be 20, split in any way, such as 12 and 8 or 20 and 0. If
    // each took in its own copy it would be 40.
    int taken = 0;
    static const QRegularExpression tookIn(QStringLiteral("Took in (\\d+) uploads"));
    for (const std::unique_ptr<ServerProcess> &server : m_servers) {
        // A server that took in nothing may print no such line, and then counts as zero.
        const QRegularExpressionMatch match = tookIn.match(QString::fromUtf8(server->output()));
        taken += match.hasMatch() ? match.captured(1).toInt() : 0;
    }
    QCOMPARE(taken, uploads.size());
    for (const auto &[uuid, data] : std::as_const(uploads)) {
        // Asked twice in a row, so each server serves each upload once. The bytes must be equal,
        // trailing number included, so these files are kept as they were and not encoded again.
        QCOMPARE(next().request("GET", QStringLiteral("/skins/%1.png").arg(uuid)).body, data);
        QCOMPARE(next().request("GET", QStringLiteral("/skins/%1.png").arg(uuid)).body, data);
    }
}

TARNWICK_TEST_GUILESS_MAIN(TestInstances)
#include "tst_instances.moc"
