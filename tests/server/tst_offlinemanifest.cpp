/*
 * Runs the tarnwick-server program as a separate process to check a manifest that is built and
 * signed ahead of time and then handed to a server with --manifest. initTestCase() lays out one
 * content folder and one key pair in a temporary folder, and the tests build on these. Where a
 * server is started, its answers over HTTP are compared with the files on disk, and a start that
 * must fail is judged by its exit code and log. A test that changes the shared content has to put
 * it back, because later tests build from the same folder.
 */
#include "base/crypto/manifestsignature.h"
#include "serverprocess.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTemporaryDir>

namespace {

// Runs tarnwick-server with args to its end: exit code and standard output.
QPair<int, QByteArray> run(const QStringList &args)
{
    // Standard error is forwarded to the test's own, so the returned bytes hold standard output
    // alone. That matters because build() saves them as the manifest and initTestCase() parses
    // them as a key.
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(TARNWICK_SERVER_BIN), args);
    // A program that does not start, crashes or runs longer than 30 seconds gives -1, which
    // differs from the exit codes 0, 1 and 2 that the tests expect.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return { -1, {} };
    return { process.exitCode(), process.readAllStandardOutput() };
}

// A file that cannot be opened reads as empty, the same as a file with nothing in it.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces whatever the file held. The folder must already exist, and true means that the whole of
// data was accepted.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Listening on port 0 lets the system pick an unused port, which is released again when probe goes
// out of scope. The result is 0 if listening fails.
quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

}

// The offline route: the manifest built and signed where the key lives, and served exactly as
// given by a machine that holds no key.
class TestOfflineManifest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void buildsWhatTheServerServes();
    void servesSignedManifestAsGiven();
    void manifestNamingMissingJarRefused();
    void reloadsTheGivenFile();
    void unsignedWithoutSignatureFile();
    void notWithASigningKey();
    void buildNeedsThePublicAddress();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // build-manifest for the content, into `file`; the process's exit code.
    int build(const QString &file, const QString &publicUrl);

    // Holds the content, the server data, the key and every manifest, and is deleted with the test
    // object.
    QTemporaryDir m_dir;
    QString m_key;
    // The public half of m_key as keygen printed it, used to check signatures the way a client
    // would.
    QList<QByteArray> m_publicKeys;
};

void TestOfflineManifest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(ServerProcess::writeContent(path(QStringLiteral("content"))));
    // writeFile() makes no folders, so this relies on writeContent() having made content/versions.
    // The 1.0 jar that content.json also names comes from there too.
    QVERIFY(writeFile(path(QStringLiteral("content/versions/1.1.jar")), "jar 1.1"));
    QVERIFY(QDir(path(QStringLiteral("content"))).mkpath(QStringLiteral("launcher")));
    QVERIFY(writeFile(path(QStringLiteral("content/launcher/tarnwick-launcher")), "build"));
    const QByteArray config =
        R"({"versions": [{"id": "1.1"}, {"id": "1.0"}], "news": [{"title": "Hello"}], "launcher": {"version": "2.0", "file": "tarnwick-launcher"}})";
    // The order of the versions counts: 1.1 is listed first, and buildsWhatTheServerServes() looks
    // for it at index 0.
    QVERIFY(writeFile(path(QStringLiteral("content/content.json")), config));
    m_key = path(QStringLiteral("offline.key"));
    // keygen puts the private key in the file named and prints the public one, whose line end is
    // trimmed before parsing.
    const auto [code, out] = run({ QStringLiteral("keygen"), m_key });
    QCOMPARE(code, 0);
    m_publicKeys = ManifestSignature::parseKeys(QString::fromLatin1(out.trimmed()));
    QCOMPARE(m_publicKeys.size(), 1);
}

int TestOfflineManifest::build(const QString &file, const QString &publicUrl)
{
    const auto [code, out] = run({ QStringLiteral("build-manifest"),
        QStringLiteral("--content"),
        path(QStringLiteral("content")),
        QStringLiteral("--public-url"),
        publicUrl });
    // The file is written only if the process succeeded. An exit code of 2 comes back as 2, while
    // a successful build whose output cannot be saved comes back as -1.
    return code == 0 && writeFile(file, out) ? 0 : (code ? code : -1);
}

// build-manifest prints, byte for byte, what a server on the same content would build.
void TestOfflineManifest::buildsWhatTheServerServes()
{
    // The address ends in a slash on purpose: the jar's URL expected below has a single slash
    // before "versions".
    const QString publicUrl = QStringLiteral("https://play.example/");
    const QString file = path(QStringLiteral("built.json"));
    QCOMPARE(build(file, publicUrl), 0);
    ServerProcess server;
    QVERIFY(server.start(path(QStringLiteral("data")),
        path(QStringLiteral("content")),
        { QStringLiteral("--public-url"), publicUrl }));
    const ServerProcess::Answer served = server.request("GET", QStringLiteral("/manifest.json"));
    QVERIFY(server.stop());
    QCOMPARE(served.status, 200);
    // The comparison takes in the serial, so two separate runs over unchanged content must arrive
    // at the same one.
    QCOMPARE(readFile(file), served.body);
    const QJsonObject manifest = QJsonDocument::fromJson(served.body).object();
    QCOMPARE(manifest.value(QLatin1String("versions"))
                 .toArray()
                 .at(0)
                 .toObject()
                 .value(QLatin1String("url")),
        QJsonValue(QStringLiteral("https://play.example/versions/1.1.jar")));
    // toInteger() gives 0 for a value that is absent or no number, so this also shows that the
    // serial is there.
    QVERIFY(manifest.value(QLatin1String("serial")).toInteger() > 0);
}

// Built and signed on the build machine; the serving machine never sees the key and serves
// both files exactly as they are, with the jars and launcher build they name.
void TestOfflineManifest::servesSignedManifestAsGiven()
{
    // The port has to be known before the build, because it becomes part of every URL in the
    // manifest. The server is then told to listen on that same port.
    const quint16 port = freePort();
    const QString publicUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);
    const QString file = path(QStringLiteral("signed.json"));
    QCOMPARE(build(file, publicUrl), 0);
    // Hand-edited after the build, as an operator may: served as it is all the same.
    QVERIFY(writeFile(file, readFile(file).replace("\"Hello\"", "\"Hello, edited\"")));
    // Signing comes after the edit, since the signature covers the file's exact bytes. The other
    // way round, verifies() below would fail.
    QCOMPARE(run({ QStringLiteral("sign"), m_key, file }).first, 0);

    ServerProcess server;
    QVERIFY(server.start(path(QStringLiteral("data")),
        path(QStringLiteral("content")),
        { QStringLiteral("--manifest"), file, QStringLiteral("--port"), QString::number(port) }));
    QVERIFY(server.output().contains(QByteArray("read from " + file.toUtf8())));
    const ServerProcess::Answer manifest = server.request("GET", QStringLiteral("/manifest.json"));
    const ServerProcess::Answer signature =
        server.request("GET", QStringLiteral("/manifest.json.sig"));
    QCOMPARE(manifest.body, readFile(file));
    // sign leaves the signature beside the manifest under the same name with .sig added, and the
    // server picks it up without being told of it.
    QCOMPARE(signature.body, readFile(file + QStringLiteral(".sig")));
    QVERIFY(ManifestSignature(m_publicKeys).verifies(manifest.body, signature.body));
    const QJsonObject doc = QJsonDocument::fromJson(manifest.body).object();
    for (const QJsonValue &value : doc.value(QLatin1String("versions")).toArray()) {
        const QUrl url(value.toObject().value(QLatin1String("url")).toString());
        QCOMPARE(server.request("GET", url.path()).status, 200);
    }
    const ServerProcess::Answer launcher = server.request("GET",
        QUrl(doc.value(QLatin1String("launcher")).toObject().value(QLatin1String("url")).toString())
            .path());
    QCOMPARE(launcher.body, QByteArray("build"));
    QVERIFY(server.stop());
}

void TestOfflineManifest::manifestNamingMissingJarRefused()
{
    const QString publicUrl = QStringLiteral("https://play.example");
    const QString file = path(QStringLiteral("missing.json"));
    const QByteArray local = R"({"id": "1.0", "url": "https://play.example/versions/1.0.jar"})";
    const QByteArray missing = R"({"id": "9.9", "url": "https://play.example/versions/9.9.jar"})";
    const QByteArray elsewhere = R"({"id": "9.9", "url": "https://cdn.example/versions/9.9.jar"})";
    QVERIFY(writeFile(file, "{\"versions\": [" + local + ", " + missing + "]}"));
    ServerProcess server;
    // The URL of 9.9 lies under the server's own public address, so the server would have to serve
    // that jar itself. Its content has none, and the start must fail.
    QVERIFY(!server.start(path(QStringLiteral("data")),
        path(QStringLiteral("content")),
        { QStringLiteral("--manifest"), file, QStringLiteral("--public-url"), publicUrl }));
    QCOMPARE(server.exitCode(), 1);
    QVERIFY2(server.log().contains("9.9"), server.log().constData());
    QVERIFY(server.log().contains("versions/9.9.jar"));

    // Jars the manifest has served from elsewhere are none of this server's business.
    QVERIFY(writeFile(file, "{\"versions\": [" + local + ", " + elsewhere + "]}"));
    QVERIFY(server.start(path(QStringLiteral("data")),
        path(QStringLiteral("content")),
        { QStringLiteral("--manifest"), file, QStringLiteral("--public-url"), publicUrl }));
    QCOMPARE(server.request("GET", QStringLiteral("/versions/1.0.jar")).status, 200);
    // The server starts with 9.9 hosted elsewhere, but it does not stand in for the other host:
    // its own path for that jar is still not found.
    QCOMPARE(server.request("GET", QStringLiteral("/versions/9.9.jar")).status, 404);
    QVERIFY(server.stop());
}

// A new file and signature are taken at a reload; one that names a jar the content lacks is
// refused until the manifest is built again, and the old one served meanwhile.
void TestOfflineManifest::reloadsTheGivenFile()
{
    const QString publicUrl = QStringLiteral("https://play.example");
    const QString file = path(QStringLiteral("reloaded.json"));
    QCOMPARE(build(file, publicUrl), 0);
    QCOMPARE(run({ QStringLiteral("sign"), m_key, file }).first, 0);
    ServerProcess server;
    QVERIFY(server.start(path(QStringLiteral("data")),
        path(QStringLiteral("content")),
        { QStringLiteral("--manifest"), file, QStringLiteral("--public-url"), publicUrl }));
    const QByteArray first = readFile(file);
    // The reload command finds the running server by its process id, and its exit code tells
    // whether the server took the new files.
    const QString pid = QString::number(server.pid());

    // Moving the jar away makes the unchanged manifest name something the content lacks, so the
    // reload below is refused with 1.
    QVERIFY(QFile::rename(
        path(QStringLiteral("content/versions/1.1.jar")), path(QStringLiteral("1.1.jar.away"))));
    QCOMPARE(run({ QStringLiteral("reload"), pid }).first, 1);
    QTRY_VERIFY(server.log().contains("versions/1.1.jar is not there"));
    QCOMPARE(server.request("GET", QStringLiteral("/manifest.json")).body, first);

    // content.json still lists 1.1, yet the build succeeds without its jar. The new file must be
    // signed again, as the old signature belongs to the old bytes.
    QCOMPARE(build(file, publicUrl), 0);
    QCOMPARE(run({ QStringLiteral("sign"), m_key, file }).first, 0);
    QCOMPARE(run({ QStringLiteral("reload"), pid }).first, 0);
    const ServerProcess::Answer manifest = server.request("GET", QStringLiteral("/manifest.json"));
    QCOMPARE(manifest.body, readFile(file));
    // Shows that the rebuilt manifest really differs, so the match with the file cannot come from
    // the old one still being served.
    QVERIFY(manifest.body != first);
    QVERIFY(ManifestSignature(m_publicKeys)
                .verifies(manifest.body,
                    server.request("GET", QStringLiteral("/manifest.json.sig")).body));
    QVERIFY(server.stop());
    // Puts the jar back for the tests that run after this one.
    QVERIFY(QFile::rename(
        path(QStringLiteral("1.1.jar.away")), path(QStringLiteral("content/versions/1.1.jar"))));
}

void TestOfflineManifest::unsignedWithoutSignatureFile()
{
    const QString file = path(QStringLiteral("unsigned.json"));
    QCOMPARE(build(file, QStringLiteral("https://play.example")), 0);
    // The result is ignored, because normally there is no such file to remove.
    QFile::remove(file + QStringLiteral(".sig"));
    ServerProcess server;
    QVERIFY(server.start(path(QStringLiteral("data")),
        path(QStringLiteral("content")),
        { QStringLiteral("--manifest"), file }));
    QVERIFY(server.output().contains("goes out unsigned"));
    QCOMPARE(server.request("GET", QStringLiteral("/manifest.json")).body, readFile(file));
    QCOMPARE(server.request("GET", QStringLiteral("/manifest.json.sig")).status, 404);
    QVERIFY(server.stop());
}

void TestOfflineManifest::notWithASigningKey()
{
    const QString file = path(QStringLiteral("both.json"));
    QCOMPARE(build(file, QStringLiteral("https://play.example")), 0);
    ServerProcess server;
    // A ready-made manifest and a key to sign with exclude each other, so the server exits and its
    // log names the option.
    QVERIFY(!server.start(path(QStringLiteral("data")),
        path(QStringLiteral("content")),
        { QStringLiteral("--manifest"), file, QStringLiteral("--signing-key"), m_key }));
    QCOMPARE(server.exitCode(), 1);
    QVERIFY(server.log().contains("--signing-key"));
}

void TestOfflineManifest::buildNeedsThePublicAddress()
{
    // Leaving out --public-url is an error in the command line and exits with 2. A content folder
    // that does not exist, below, is a failure of the work itself and exits with 1.
    QCOMPARE(run({ QStringLiteral("build-manifest"),
                     QStringLiteral("--content"),
                     path(QStringLiteral("content")) })
                 .first,
        2);
    QCOMPARE(run({ QStringLiteral("build-manifest"),
                     QStringLiteral("--content"),
                     path(QStringLiteral("no-such-folder")),
                     QStringLiteral("--public-url"),
                     QStringLiteral("https://play.example") })
                 .first,
        1);
}

TARNWICK_TEST_GUILESS_MAIN(TestOfflineManifest)
#include "tst_offlinemanifest.moc"
