#include "testenv.h"
#include "base/sha256.h"
#include "selfsignedcert.h"

#include <QBuffer>
#include <QDir>
#include <QEventLoop>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>

namespace {

struct Answer
{
    int status = 0;
    QByteArray body;
    QUrl redirect;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

QByteArray pngOfSize(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::darkGreen);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

QByteArray model(const QJsonArray &elements, bool boxUv = true)
{
    return QJsonDocument(QJsonObject { { QStringLiteral("meta"),
                                           QJsonObject { { QStringLiteral("box_uv"), boxUv } } },
                             { QStringLiteral("elements"), elements } })
        .toJson();
}

QJsonObject cube()
{
    return QJsonObject { { QStringLiteral("from"), QJsonArray { 0, 0, 0 } },
        { QStringLiteral("to"), QJsonArray { 8, 8, 8 } } };
}

}

class TestServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void manifestAndJars();
    void registerAndLogin();
    void badRegistrations_data();
    void badRegistrations();
    void sessions();
    void rename();
    void uploads_data();
    void uploads();
    void fetchNeverLeavesTheStore_data();
    void fetchNeverLeavesTheStore();
    void runtimeStandIn();
    void accountsSurviveRestart();
    void https();

private:
    bool startServer(const QStringList &extra = {});
    void stopServer();
    Answer request(const QByteArray &method,
        const QString &path,
        const QByteArray &body = {},
        const QByteArray &token = {},
        const QByteArray &contentType = "application/json");
    QJsonObject registerUser(
        const QString &name, const QString &password = QStringLiteral("password1"));

    QTemporaryDir m_dir;
    QProcess m_server;
    QString m_base;
    QByteArray m_jar;
    QNetworkAccessManager m_net;
};

bool TestServer::startServer(const QStringList &extra)
{
    m_server.setProgram(QStringLiteral(TARNWICK_SERVER_BIN));
    m_server.setArguments(QStringList { QStringLiteral("--port"),
                              QStringLiteral("0"),
                              QStringLiteral("--data"),
                              m_dir.filePath(QStringLiteral("data")),
                              QStringLiteral("--content"),
                              m_dir.filePath(QStringLiteral("content")) }
        + extra);
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server.start();
    if (!m_server.waitForStarted())
        return false;
    while (!m_server.canReadLine()) {
        if (!m_server.waitForReadyRead(10000))
            return false;
    }
    const QByteArray line = m_server.readLine().trimmed();
    if (!line.startsWith("Listening on "))
        return false;
    m_base = QString::fromUtf8(line.mid(13));
    return true;
}

void TestServer::stopServer()
{
    m_server.terminate();
    QVERIFY(m_server.waitForFinished(10000));
    QCOMPARE(m_server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_server.exitCode(), 0);
}

void TestServer::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QDir content(m_dir.filePath(QStringLiteral("content")));
    QVERIFY(content.mkpath(QStringLiteral("versions")));
    QVERIFY(content.mkpath(QStringLiteral("runtime")));
    m_jar = QByteArray(300000, 'j');
    for (const char *id : { "1.0", "1.1" }) {
        QFile jar(content.filePath(QStringLiteral("versions/%1.jar").arg(QLatin1String(id))));
        QVERIFY(jar.open(QIODevice::WriteOnly));
        jar.write(m_jar + id);
    }
    QFile config(content.filePath(QStringLiteral("content.json")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(
        R"({"versions": [{"id": "1.0", "released": "2026-01-01"}, {"id": "missing"}, {"id": "1.1"}],
                     "news": [{"title": "Hello", "date": "2026-12-01", "body": "First <b>news</b>"}]})");
    config.close();
    QFile runtime(content.filePath(QStringLiteral("runtime/jdk-11.0.25+9-jre.tar.gz")));
    QVERIFY(runtime.open(QIODevice::WriteOnly));
    runtime.write("not really an archive");
    runtime.close();
    QVERIFY(startServer());
}

void TestServer::cleanupTestCase()
{
    stopServer();
}

Answer TestServer::request(const QByteArray &method,
    const QString &path,
    const QByteArray &body,
    const QByteArray &token,
    const QByteArray &contentType)
{
    QNetworkRequest req(QUrl(m_base + path));
    req.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!body.isEmpty())
        req.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    if (!token.isEmpty())
        req.setRawHeader("Authorization", "Bearer " + token);
    QNetworkReply *reply = m_net.sendCustomRequest(req, method, body);
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    answer.redirect = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    reply->deleteLater();
    return answer;
}

QJsonObject TestServer::registerUser(const QString &name, const QString &password)
{
    const QByteArray body = QJsonDocument(
        QJsonObject { { QStringLiteral("username"), name },
            { QStringLiteral("password"),
                password } }).toJson(QJsonDocument::Compact);
    const Answer answer = request("POST", QStringLiteral("/auth/register"), body);
    return answer.status == 200 ? answer.json() : QJsonObject();
}

void TestServer::manifestAndJars()
{
    const Answer manifest = request("GET", QStringLiteral("/manifest.json"));
    QCOMPARE(manifest.status, 200);
    const QJsonObject doc = manifest.json();
    const QJsonArray versions = doc.value(QLatin1String("versions")).toArray();
    // Listed order, and a listed version without a jar is left out.
    QCOMPARE(versions.size(), 2);
    QCOMPARE(versions[0].toObject().value(QLatin1String("id")).toString(), QStringLiteral("1.0"));
    QCOMPARE(versions[0].toObject().value(QLatin1String("released")).toString(),
        QStringLiteral("2026-01-01"));
    QCOMPARE(versions[1].toObject().value(QLatin1String("id")).toString(), QStringLiteral("1.1"));
    QCOMPARE(doc.value(QLatin1String("news")).toArray().size(), 1);

    for (const QJsonValue &value : versions) {
        const QJsonObject version = value.toObject();
        const QUrl url(version.value(QLatin1String("url")).toString());
        const Answer jar = request("GET", url.path());
        QCOMPARE(jar.status, 200);
        QCOMPARE(jar.body, m_jar + version.value(QLatin1String("id")).toString().toLatin1());
        QCOMPARE(Sha256::hex(jar.body), version.value(QLatin1String("sha256")).toString());
    }
    QCOMPARE(request("GET", QStringLiteral("/versions/missing.jar")).status, 404);
}

void TestServer::registerAndLogin()
{
    const QJsonObject session = registerUser(QStringLiteral("Ann_1"));
    QCOMPARE(session.value(QLatin1String("username")).toString(), QStringLiteral("Ann_1"));
    QVERIFY(!session.value(QLatin1String("uuid")).toString().isEmpty());
    QCOMPARE(session.value(QLatin1String("token")).toString().size(), 64);

    const QByteArray good = R"({"username":"Ann_1","password":"password1"})";
    const Answer login = request("POST", QStringLiteral("/auth/login"), good);
    QCOMPARE(login.status, 200);
    QCOMPARE(login.json().value(QLatin1String("uuid")), session.value(QLatin1String("uuid")));
    // Each login is a session of its own.
    QVERIFY(login.json().value(QLatin1String("token")) != session.value(QLatin1String("token")));

    const Answer wrong = request(
        "POST", QStringLiteral("/auth/login"), R"({"username":"Ann_1","password":"password2"})");
    QCOMPARE(wrong.status, 401);
    QCOMPARE(wrong.json().value(QLatin1String("error")).toString(),
        QStringLiteral("Wrong username or password"));
    const Answer unknown = request(
        "POST", QStringLiteral("/auth/login"), R"({"username":"Nobody","password":"password1"})");
    QCOMPARE(unknown.status, 401);
    QCOMPARE(unknown.body, wrong.body);

    const Answer taken = request(
        "POST", QStringLiteral("/auth/register"), R"({"username":"ann_1","password":"password1"})");
    QCOMPARE(taken.status, 409);
    QCOMPARE(taken.json().value(QLatin1String("error")).toString(),
        QStringLiteral("That username is already taken"));
}

void TestServer::badRegistrations_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("reasons");
    QTest::newRow("not json") << QByteArray("username=a") << 0;
    QTest::newRow("password missing") << QByteArray(R"({"username":"Bob_2"})") << 0;
    QTest::newRow("short name") << QByteArray(R"({"username":"ab","password":"password1"})") << 1;
    QTest::newRow("long name") << QByteArray(
        R"({"username":"abcdefghijklmnopq","password":"password1"})")
                               << 1;
    QTest::newRow("bad characters")
        << QByteArray(R"({"username":"bob/../x","password":"password1"})") << 1;
    QTest::newRow("short password")
        << QByteArray(R"({"username":"Bob_2","password":"short"})") << 1;
    QTest::newRow("both") << QByteArray(R"({"username":"b b","password":"short"})") << 2;
}

void TestServer::badRegistrations()
{
    QFETCH(QByteArray, body);
    QFETCH(int, reasons);
    const Answer answer = request("POST", QStringLiteral("/auth/register"), body);
    QCOMPARE(answer.status, 400);
    QVERIFY(!answer.json().value(QLatin1String("error")).toString().isEmpty());
    QCOMPARE(answer.json().value(QLatin1String("reasons")).toArray().size(), reasons);
}

void TestServer::sessions()
{
    const QByteArray token =
        registerUser(QStringLiteral("Cara")).value(QLatin1String("token")).toString().toLatin1();
    QVERIFY(!token.isEmpty());
    const Answer valid = request("GET", QStringLiteral("/auth/validate"), {}, token);
    QCOMPARE(valid.status, 200);
    QCOMPARE(valid.json().value(QLatin1String("username")).toString(), QStringLiteral("Cara"));
    QCOMPARE(request("GET", QStringLiteral("/auth/validate")).status, 401);
    QCOMPARE(request("GET", QStringLiteral("/auth/validate"), {}, "0123").status, 401);

    QCOMPARE(request("POST", QStringLiteral("/auth/logout"), {}, token).status, 200);
    QCOMPARE(request("GET", QStringLiteral("/auth/validate"), {}, token).status, 401);
}

void TestServer::rename()
{
    const QJsonObject session = registerUser(QStringLiteral("Dana"));
    const QByteArray token = session.value(QLatin1String("token")).toString().toLatin1();
    registerUser(QStringLiteral("Eve_1"));

    QCOMPARE(request("POST", QStringLiteral("/auth/rename"), R"({"username":"Dina"})").status, 401);
    QCOMPARE(
        request("POST", QStringLiteral("/auth/rename"), R"({"username":"EVE_1"})", token).status,
        409);
    QCOMPARE(
        request("POST", QStringLiteral("/auth/rename"), R"({"username":"no"})", token).status, 400);
    QCOMPARE(
        request("POST", QStringLiteral("/auth/rename"), "{\n    \"username\": \"Dina\"\n}\n", token)
            .status,
        200);

    // The session stays valid and follows the new name; the uuid never changes.
    const Answer valid = request("GET", QStringLiteral("/auth/validate"), {}, token);
    QCOMPARE(valid.json().value(QLatin1String("username")).toString(), QStringLiteral("Dina"));
    QCOMPARE(valid.json().value(QLatin1String("uuid")), session.value(QLatin1String("uuid")));
    QCOMPARE(
        request(
            "POST", QStringLiteral("/auth/login"), R"({"username":"Dina","password":"password1"})")
            .status,
        200);
    QCOMPARE(
        request(
            "POST", QStringLiteral("/auth/login"), R"({"username":"Dana","password":"password1"})")
            .status,
        401);
}

void TestServer::uploads_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("reasons");
    const QString skin = QStringLiteral("/skins/upload");
    const QString models = QStringLiteral("/models/upload");
    QTest::newRow("skin 64") << skin << pngOfSize(64, 64) << 200 << 0;
    QTest::newRow("skin 128") << skin << pngOfSize(128, 128) << 200 << 0;
    QTest::newRow("skin 64x32") << skin << pngOfSize(64, 32) << 400 << 1;
    QTest::newRow("skin not png") << skin << QByteArray("GIF89a......................") << 400 << 1;
    QTest::newRow("model") << models << model({ cube(), cube(), cube() }) << 200 << 0;
    QTest::newRow("model per-face uv") << models << model({ cube() }, false) << 400 << 1;
    QTest::newRow("model not json") << models << QByteArray("{elements") << 400 << 1;
    QJsonObject mesh = cube();
    mesh.insert(QStringLiteral("type"), QStringLiteral("mesh"));
    QTest::newRow("model with mesh") << models << model({ cube(), mesh }) << 400 << 1;
    QTest::newRow("model bad cube")
        << models << model({ QJsonObject { { QStringLiteral("from"), 1 } } }) << 400 << 1;
    QJsonArray many;
    for (int i = 0; i < 513; ++i)
        many.append(cube());
    QTest::newRow("model too many cubes") << models << model(many) << 400 << 1;
}

void TestServer::uploads()
{
    QFETCH(QString, endpoint);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(int, reasons);
    static int counter = 0;
    const QJsonObject session = registerUser(QStringLiteral("Up_%1").arg(++counter));
    const QByteArray token = session.value(QLatin1String("token")).toString().toLatin1();
    const QString uuid = session.value(QLatin1String("uuid")).toString();
    const bool skin = endpoint.startsWith(QLatin1String("/skins"));
    const QString fetchPath = skin ? QStringLiteral("/skins/%1.png").arg(uuid)
                                   : QStringLiteral("/models/%1.json").arg(uuid);
    const QByteArray type = skin ? "image/png" : "application/json";

    QCOMPARE(request("GET", fetchPath).status, 404);
    QCOMPARE(request("POST", endpoint, body, {}, type).status, 401);

    const Answer answer = request("POST", endpoint, body, token, type);
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.json().value(QLatin1String("reasons")).toArray().size(), reasons);
    const Answer fetched = request("GET", fetchPath);
    if (status == 200) {
        QCOMPARE(fetched.status, 200);
        QCOMPARE(fetched.body, body);
    } else {
        QVERIFY(!answer.json().value(QLatin1String("error")).toString().isEmpty());
        QCOMPARE(fetched.status, 404);
    }
}

void TestServer::fetchNeverLeavesTheStore_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("dot dot") << "/skins/..%2Faccounts.db%00.png";
    QTest::newRow("encoded slash") << "/models/..%2F..%2Fcontent%2Fcontent.json";
    QTest::newRow("not a uuid") << "/skins/accounts.png";
}

void TestServer::fetchNeverLeavesTheStore()
{
    QFETCH(QString, path);
    const Answer answer = request("GET", path);
    QCOMPARE(answer.status, 404);
    QVERIFY(!answer.body.contains("SQLite"));
    QVERIFY(!answer.body.contains("versions"));
}

void TestServer::runtimeStandIn()
{
    const Answer binary = request(
        "GET", QStringLiteral("/v3/binary/latest/11/ga/linux/x64/jre/hotspot/normal/eclipse"));
    QCOMPARE(binary.status, 307);
    QCOMPARE(binary.redirect.path(), QStringLiteral("/runtime/jdk-11.0.25+9-jre.tar.gz"));
    const Answer archive = request("GET", binary.redirect.path());
    QCOMPARE(archive.body, QByteArray("not really an archive"));
    const QString digest = Sha256::hex(archive.body);
    const Answer checksum = request("GET", binary.redirect.path() + QStringLiteral(".sha256.txt"));
    QCOMPARE(
        checksum.body, QString(digest + QStringLiteral("  jdk-11.0.25+9-jre.tar.gz\n")).toLatin1());
    const Answer assets = request("GET",
        QStringLiteral("/v3/assets/latest/11/"
                       "hotspot?os=linux&architecture=x64&image_type=jre&vendor=eclipse"));
    const QJsonObject package = QJsonDocument::fromJson(assets.body)
                                    .array()
                                    .at(0)
                                    .toObject()
                                    .value(QLatin1String("binary"))
                                    .toObject()
                                    .value(QLatin1String("package"))
                                    .toObject();
    QCOMPARE(package.value(QLatin1String("checksum")).toString(), digest);
    QCOMPARE(QUrl(package.value(QLatin1String("link")).toString()).path(), binary.redirect.path());
}

void TestServer::accountsSurviveRestart()
{
    const QJsonObject session = registerUser(QStringLiteral("Finn"));
    stopServer();
    QVERIFY(startServer());
    const Answer valid = request("GET",
        QStringLiteral("/auth/validate"),
        {},
        session.value(QLatin1String("token")).toString().toLatin1());
    QCOMPARE(valid.status, 200);
    QCOMPARE(
        request(
            "POST", QStringLiteral("/auth/login"), R"({"username":"Finn","password":"password1"})")
            .status,
        200);
    // No password or token is kept in the clear.
    QFile db(m_dir.filePath(QStringLiteral("data/accounts.db")));
    QVERIFY(db.open(QIODevice::ReadOnly));
    const QByteArray raw = db.readAll();
    QVERIFY(!raw.contains("password1"));
    QVERIFY(!raw.contains(session.value(QLatin1String("token")).toString().toLatin1()));
}

void TestServer::https()
{
    const QString cert = SelfSignedCert::certPath(m_dir.path());
    const QString key = SelfSignedCert::keyPath(m_dir.path());
    QVERIFY(SelfSignedCert::write(m_dir.path(), SelfSignedCert::Key::Rsa));

    stopServer();
    QVERIFY(startServer({ QStringLiteral("--cert"), cert, QStringLiteral("--key"), key }));
    QVERIFY(m_base.startsWith(QLatin1String("https://127.0.0.1:")));
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(cert);
    QSslConfiguration::setDefaultConfiguration(config);
    const Answer manifest = request("GET", QStringLiteral("/manifest.json"));
    QCOMPARE(manifest.status, 200);
    QVERIFY(manifest.json()
                .value(QLatin1String("versions"))
                .toArray()
                .at(0)
                .toObject()
                .value(QLatin1String("url"))
                .toString()
                .startsWith(m_base));
}

TARNWICK_TEST_GUILESS_MAIN(TestServer)
#include "tst_server.moc"
