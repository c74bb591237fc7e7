#include "base/game/gamelauncher.h"
#include "base/runtime/runtimemanager.h"
#include "base/settings/settings.h"
#include "base/versions/manifeststore.h"
#include "base/versions/versioninstaller.h"
#include "installstate.h"
#include "testenv.h"
#include "testfiles.h"
#include "testserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

using TestFiles::listTree;
using TestFiles::randomBytes;
using TestFiles::readFile;
using TestFiles::writeFile;

const QString CHECKSUM_ERROR = QStringLiteral("Checksum mismatch — download corrupted");

const QByteArray CACHED = R"({"versions":[{"id":"cached","url":"http://127.0.0.1:9/c.jar"}]})";

QStringList ids(const QList<GameVersion> &versions)
{
    QStringList out;
    for (const GameVersion &version : versions)
        out << version.id;
    return out;
}

qulonglong freeBlocks(const QString &dir)
{
    struct statvfs st = {};
    return ::statvfs(QFile::encodeName(dir).constData(), &st) == 0 ? st.f_bfree : 0;
}

QByteArray httpAnswer(const QByteArray &body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

}

class TestFaults : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void diskFillsDuringJarDownload_data();
    void diskFillsDuringJarDownload();
    void diskFullKeepsManifestCache();
    void serverResetsConnection_data();
    void serverResetsConnection();
    void serverStallsMidBody_data();
    void serverStallsMidBody();
    void gameDirIsAFile();
    void endlessManifest();
    void hostileJarAnswers_data();
    void hostileJarAnswers();
    void linkedPartOrJar_data();
    void linkedPartOrJar();

private:
    // Mounts a 1 MB tmpfs at m_disk; skips the test where that is not possible.
    bool mountSmallDisk(QString *why);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_gameDir;
    QString m_disk;
    bool m_mounted = false;
};

void TestFaults::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_gameDir = m_dir->filePath(QStringLiteral("game"));
    Settings::get().setGameDir(m_gameDir);
}

void TestFaults::cleanup()
{
    if (m_mounted) {
        QProcess umount;
        umount.start(QStringLiteral("umount"), { m_disk });
        QVERIFY(umount.waitForFinished(30000));
        QCOMPARE(umount.exitCode(), 0);
        m_mounted = false;
    }
    m_dir.reset();
}

bool TestFaults::mountSmallDisk(QString *why)
{
    if (::geteuid() != 0) {
        *why = QStringLiteral("mounting a small tmpfs needs root");
        return false;
    }
    m_disk = m_dir->filePath(QStringLiteral("disk"));
    QDir().mkpath(m_disk);
    QProcess mount;
    mount.start(QStringLiteral("mount"),
        { QStringLiteral("-t"),
            QStringLiteral("tmpfs"),
            QStringLiteral("-o"),
            QStringLiteral("size=1m"),
            QStringLiteral("tmpfs"),
            m_disk });
    if (!mount.waitForFinished(30000) || mount.exitStatus() != QProcess::NormalExit
        || mount.exitCode() != 0) {
        *why = QStringLiteral("cannot mount a tmpfs here: ")
            + QString::fromLocal8Bit(mount.readAllStandardError()).trimmed();
        return false;
    }
    m_mounted = true;
    m_gameDir = m_disk + QStringLiteral("/game");
    Settings::get().setGameDir(m_gameDir);
    return true;
}

void TestFaults::diskFillsDuringJarDownload_data()
{
    QTest::addColumn<bool>("olderJar");
    // Without a length the disk fills midway; with one the free space is known beforehand.
    QTest::addColumn<bool>("announced");
    QTest::newRow("first install") << false << false;
    QTest::newRow("update over an older jar") << true << false;
    QTest::newRow("first install, length announced") << false << true;
    QTest::newRow("update over an older jar, length announced") << true << true;
}

void TestFaults::diskFillsDuringJarDownload()
{
    QFETCH(bool, olderJar);
    QFETCH(bool, announced);
    QString why;
    if (!mountSmallDisk(&why))
        QSKIP(qPrintable(why));

    const QByteArray jar = randomBytes(3 * 1024 * 1024, 7);
    TestServer server;
    QVERIFY(server.listen());
    TestServer::Response answer = TestServer::Response::json(jar);
    answer.contentLength = announced;
    server.route("GET", "/game.jar", answer);
    VersionInstaller installer;
    const GameVersion version { QStringLiteral("1.0"),
        server.url("/game.jar").toString(),
        VersionInstaller::sha256Hex(jar),
        QString() };
    const QString path = installer.jarPath(version.id);
    const QByteArray older = randomBytes(200 * 1024, 3);
    if (olderJar)
        QVERIFY(writeFile(path, older));
    const QStringList before = listTree(m_disk);
    const qulonglong freeBefore = freeBlocks(m_disk);

    QSignalSpy finished(&installer, &VersionInstaller::installFinished);
    QSignalSpy failed(&installer, &VersionInstaller::installFailed);
    installer.install(version);
    QVERIFY(failed.wait(20000));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).at(0).toString(),
        announced ? QStringLiteral("Not enough free disk space for the game version (3 MB needed)")
                  : QStringLiteral("Cannot write ") + path);
    QCOMPARE(finished.size(), 0);

    // The part that fitted is gone again and nothing else changed.
    QCOMPARE(listTree(m_disk), before);
    QCOMPARE(freeBlocks(m_disk), freeBefore);
    if (olderJar) {
        QCOMPARE(readFile(path), older);
        QCOMPARE(settledNeedsInstall(installer, version), std::optional<bool>(true));
    }
}

void TestFaults::diskFullKeepsManifestCache()
{
    QString why;
    if (!mountSmallDisk(&why))
        QSKIP(qPrintable(why));

    ManifestStore store;
    QVERIFY(writeFile(store.manifestCachePath(), CACHED));
    // Fill what is left, so the new copy of the manifest cannot be written.
    {
        QFile filler(m_disk + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) { }
    }
    QByteArray manifest =
        R"({"versions":[{"id":"fresh","url":"http://127.0.0.1:9/f.jar"}],"news":[{"title":")";
    manifest += QByteArray(64 * 1024, 'n') + R"("}]})";
    TestServer server;
    QVERIFY(server.listen());
    server.route("GET", "/manifest.json", TestServer::Response::json(manifest));
    Settings::get().setManifestUrl(server.url("/manifest.json").toString());

    QSignalSpy ready(&store, &ManifestStore::manifestReady);
    store.refreshManifest();
    QVERIFY(ready.wait(10000));
    QCOMPARE(ready.at(0).at(0).toBool(), false);
    QCOMPARE(ids(store.versions()), QStringList { QStringLiteral("fresh") });
    // The last good copy survives a write that could not finish.
    QCOMPARE(readFile(store.manifestCachePath()), CACHED);
    QCOMPARE(listTree(m_gameDir), QStringList { QStringLiteral("versions_manifest.json") });
}

void TestFaults::serverResetsConnection_data()
{
    QTest::addColumn<bool>("jar");
    QTest::addColumn<int>("sent"); // bytes of the answer before the reset; -1: all headers

    for (bool jar : { false, true }) {
        const char *what = jar ? "jar" : "manifest";
        QTest::newRow(qPrintable(QStringLiteral("%1, before answering").arg(QLatin1String(what))))
            << jar << 0;
        QTest::newRow(qPrintable(QStringLiteral("%1, inside the headers").arg(QLatin1String(what))))
            << jar << 20;
        QTest::newRow(qPrintable(QStringLiteral("%1, after the headers").arg(QLatin1String(what))))
            << jar << -1;
        QTest::newRow(qPrintable(QStringLiteral("%1, mid-body").arg(QLatin1String(what))))
            << jar << 40000;
    }
}

void TestFaults::serverResetsConnection()
{
    QFETCH(bool, jar);
    QFETCH(int, sent);

    const QByteArray body = jar ? randomBytes(256 * 1024, 11)
                                : R"({"versions":[{"id":"new","url":"http://127.0.0.1:9/n.jar"}]})"
            + QByteArray(100000, ' ');
    const QByteArray answer = httpAnswer(body);
    // The answer as written bytes, so the reset may fall inside the head as well.
    TestServer server;
    QVERIFY(server.listen());
    TestServer::Response resetting;
    resetting.raw = answer;
    resetting.resetAfter = sent < 0 ? answer.indexOf("\r\n\r\n") + 4 : sent;
    server.route("*", jar ? "/game.jar" : "/manifest.json", resetting);

    ManifestStore store;
    VersionInstaller installer(nullptr, &store);
    if (!jar) {
        QVERIFY(writeFile(store.manifestCachePath(), CACHED));
        Settings::get().setManifestUrl(server.url("/manifest.json").toString());
        QSignalSpy ready(&store, &ManifestStore::manifestReady);
        QSignalSpy failed(&store, &ManifestStore::manifestFailed);
        store.refreshManifest();
        QVERIFY(ready.wait(10000));
        QCOMPARE(failed.size(), 0);
        // A broken answer is never taken for the manifest: the cached copy stands in.
        QCOMPARE(ready.at(0).at(0).toBool(), true);
        QCOMPARE(ids(store.versions()), QStringList { QStringLiteral("cached") });
        QCOMPARE(readFile(store.manifestCachePath()), CACHED);
        QVERIFY(server.requests().size() >= 1);
        return;
    }

    const GameVersion version { QStringLiteral("1.0"),
        server.url("/game.jar").toString(),
        VersionInstaller::sha256Hex(body),
        QString() };
    const QString path = installer.jarPath(version.id);
    const QByteArray older = randomBytes(4096, 5);
    QVERIFY(writeFile(path, older));
    installer.setRetryPauses({ 20, 40, 60 });
    QSignalSpy finished(&installer, &VersionInstaller::installFinished);
    QSignalSpy failed(&installer, &VersionInstaller::installFailed);
    QSignalSpy retries(&installer, &VersionInstaller::installRetrying);
    installer.install(version);
    QVERIFY(failed.wait(10000));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(finished.size(), 0);
    const QString error = failed.at(0).at(0).toString();
    QVERIFY(!error.isEmpty());
    // A lost connection is tried three more times before the install gives up.
    QCOMPARE(retries.size(), 3);
    // Qt itself may send a request again once when the connection dies before the answer.
    QVERIFY(server.requests().size() >= 4);
    QCOMPARE(error, QStringLiteral("connection lost after 4 attempts"));
    // Before the headers are complete a reset is a network failure. Later Qt may take it for
    // the body's end and report success; the digest then stops the short jar all the same.
    if (sent >= 0 && sent < int(answer.indexOf("\r\n\r\n")) + 4)
        QVERIFY2(error != CHECKSUM_ERROR, qPrintable(error));
    QCOMPARE(readFile(path), older);
    QCOMPARE(listTree(QFileInfo(path).path()), QStringList { QFileInfo(path).fileName() });
    QVERIFY(server.requests().size() >= 1);
}

void TestFaults::serverStallsMidBody_data()
{
    QTest::addColumn<bool>("jar");
    QTest::addColumn<qint64>("stallAfter");
    QTest::newRow("manifest, after the headers") << false << qint64(0);
    QTest::newRow("manifest, mid-body") << false << qint64(30);
    QTest::newRow("jar, after the headers") << true << qint64(0);
    QTest::newRow("jar, mid-body") << true << qint64(100 * 1024);
}

void TestFaults::serverStallsMidBody()
{
    QFETCH(bool, jar);
    QFETCH(qint64, stallAfter);
    constexpr int TIMEOUT = 400;

    const QByteArray body = jar
        ? randomBytes(512 * 1024, 13)
        : QByteArray(R"({"versions":[{"id":"new","url":"http://127.0.0.1:9/n.jar"}]})");
    TestServer server;
    QVERIFY(server.listen());
    TestServer::Response response = TestServer::Response::json(body);
    response.stallAfter = stallAfter;
    server.route("GET", "/data", response);

    ManifestStore store;
    VersionInstaller installer(nullptr, &store);
    store.setTransferTimeout(TIMEOUT);
    installer.setTransferTimeout(TIMEOUT);
    QElapsedTimer clock;
    if (!jar) {
        QVERIFY(writeFile(store.manifestCachePath(), CACHED));
        Settings::get().setManifestUrl(server.url("/data").toString());
        QSignalSpy ready(&store, &ManifestStore::manifestReady);
        clock.start();
        store.refreshManifest();
        QVERIFY(ready.wait(10000));
        // Qt's coarse timers may fire a little early.
        QVERIFY(clock.elapsed() >= TIMEOUT * 3 / 4);
        QCOMPARE(ready.at(0).at(0).toBool(), true);
        QCOMPARE(ids(store.versions()), QStringList { QStringLiteral("cached") });
        QCOMPARE(readFile(store.manifestCachePath()), CACHED);
        return;
    }

    const GameVersion version { QStringLiteral("1.0"),
        server.url("/data").toString(),
        VersionInstaller::sha256Hex(body),
        QString() };
    installer.setRetryPauses({ 20, 40, 60 });
    QSignalSpy failed(&installer, &VersionInstaller::installFailed);
    QSignalSpy finished(&installer, &VersionInstaller::installFinished);
    clock.start();
    installer.install(version);
    QVERIFY(failed.wait(10000));
    // Each of the four attempts waited for the limit.
    QVERIFY(clock.elapsed() >= 4 * TIMEOUT * 3 / 4);
    QCOMPARE(finished.size(), 0);
    QCOMPARE(server.requests("/data").size(), 4);
    // The limit is named, never Qt's "Operation canceled".
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("no data received for 0.4 seconds"));
    // Nothing of the half transfer is left, not even the folders made for it.
    QVERIFY(!QFileInfo::exists(m_gameDir));
}

void TestFaults::gameDirIsAFile()
{
    QVERIFY(writeFile(m_gameDir, "not a folder"));
    const QByteArray manifest = R"({"versions":[{"id":"1.0","url":"URL","sha256":"SHA"}]})";
    const QByteArray jar = randomBytes(8192, 17);
    TestServer server;
    QVERIFY(server.listen());
    QByteArray filled = manifest;
    filled.replace("URL", server.url("/game.jar").toEncoded());
    filled.replace("SHA", VersionInstaller::sha256Hex(jar).toLatin1());
    server.route("GET", "/manifest.json", TestServer::Response::json(filled));
    server.route("GET", "/game.jar", TestServer::Response::json(jar));
    server.route("GET",
        "/v3/binary/latest/11/ga/linux/x64/jre/hotspot/normal/eclipse",
        TestServer::Response::json(randomBytes(8192, 19)));
    Settings::get().setManifestUrl(server.url("/manifest.json").toString());
    Settings::get().setValue(RuntimeManager::apiUrlKey(), server.url().toString());

    // The manifest still arrives; only its cache copy cannot be kept.
    ManifestStore store;
    VersionInstaller installer(nullptr, &store);
    GameLauncher launcher;
    QSignalSpy ready(&store, &ManifestStore::manifestReady);
    store.refreshManifest();
    QVERIFY(ready.wait(10000));
    QCOMPARE(ready.at(0).at(0).toBool(), false);
    QCOMPARE(ids(store.versions()), QStringList { QStringLiteral("1.0") });

    QSignalSpy failed(&installer, &VersionInstaller::installFailed);
    installer.install(store.versions().first());
    QVERIFY(failed.wait(10000));
    QCOMPARE(failed.at(0).at(0).toString(),
        QStringLiteral("Cannot write ") + installer.jarPath(QStringLiteral("1.0")));
    QVERIFY(!installer.isInstalled(QStringLiteral("1.0")));

    QString error;
    QVERIFY(!launcher.launch(QStringLiteral("1.0"), &error, {}));
    QCOMPARE(error, QStringLiteral("Version not installed"));

    RuntimeManager runtime;
    QSignalSpy runtimeFailed(&runtime, &RuntimeManager::installFailed);
    QSignalSpy runtimeFinished(&runtime, &RuntimeManager::installFinished);
    runtime.install();
    QVERIFY(runtimeFailed.wait(10000));
    QVERIFY2(
        runtimeFailed.at(0).at(0).toString().contains(QStringLiteral("Cannot write ") + m_gameDir),
        qPrintable(runtimeFailed.at(0).at(0).toString()));
    QCOMPARE(runtimeFinished.size(), 0);
    QVERIFY(!RuntimeManager::isInstalled());

    // Whatever was tried, the file the user has there is left alone.
    QVERIFY(QFileInfo(m_gameDir).isFile());
    QCOMPARE(readFile(m_gameDir), QByteArray("not a folder"));
}

void TestFaults::endlessManifest()
{
    TestServer server;
    QVERIFY(server.listen());
    TestServer::Response endless;
    endless.endless = true;
    endless.body = R"({"versions":[)";
    server.route("GET", "/manifest.json", endless);
    Settings::get().setManifestUrl(server.url("/manifest.json").toString());

    ManifestStore store;
    QSignalSpy failed(&store, &ManifestStore::manifestFailed);
    store.refreshManifest();
    QVERIFY(failed.wait(60000));
    QCOMPARE(failed.first().first().toString(),
        QStringLiteral("Manifest download failed: the server's answer is too large"));
    QVERIFY(!QFileInfo::exists(store.manifestCachePath()));
}

void TestFaults::hostileJarAnswers_data()
{
    QTest::addColumn<QString>("url"); // "%1" is the server's address
    QTest::addColumn<QString>("error");
    const QString schemes = QStringLiteral("only http and https addresses are accepted");
    QTest::newRow("local file") << QStringLiteral("file:///etc/hostname") << schemes;
    QTest::newRow("inline data") << QStringLiteral("data:application/octet-stream;base64,UEsDBA==")
                                 << schemes;
    QTest::newRow("redirect to a local file") << QStringLiteral("%1/to-file") << schemes;
    QTest::newRow("announced above the bound")
        << QStringLiteral("%1/huge") << QStringLiteral("the server's answer is too large");
}

void TestFaults::hostileJarAnswers()
{
    QFETCH(QString, url);
    QFETCH(QString, error);
    TestServer server;
    QVERIFY(server.listen());
    server.route("GET",
        "/to-file",
        TestServer::Response::redirect(QUrl(QStringLiteral("file:///etc/hostname"))));
    const TestServer::Response huge = TestServer::Response::announcing(100000000000LL);
    server.route("GET", "/huge", huge);

    const QByteArray local = readFile(QStringLiteral("/etc/hostname"));
    VersionInstaller installer;
    const GameVersion version { QStringLiteral("1.0"),
        url.arg(server.url().toString()),
        VersionInstaller::sha256Hex(local),
        QString() };
    QSignalSpy finished(&installer, &VersionInstaller::installFinished);
    QSignalSpy failed(&installer, &VersionInstaller::installFailed);
    installer.install(version);
    QVERIFY(failed.wait(30000));
    QCOMPARE(finished.size(), 0);
    QCOMPARE(failed.first().first().toString(), error);
    // Nothing of the answer, and no local file, became the jar.
    QVERIFY(!QFileInfo::exists(installer.jarPath(version.id)));
    QCOMPARE(listTree(m_gameDir), QStringList());
}

void TestFaults::linkedPartOrJar_data()
{
    QTest::addColumn<QString>("link"); // "part" or "jar": which of them points outside
    QTest::addColumn<bool>("ranges");
    QTest::newRow("part links outside, server resumes") << QStringLiteral("part") << true;
    QTest::newRow("part links outside, server sends the whole jar")
        << QStringLiteral("part") << false;
    QTest::newRow("jar links outside") << QStringLiteral("jar") << true;
}

void TestFaults::linkedPartOrJar()
{
    QFETCH(QString, link);
    QFETCH(bool, ranges);
    const QByteArray jar = randomBytes(3 * 1024 * 1024, 17);
    TestServer server;
    QVERIFY(server.listen());
    TestServer::Response response;
    response.body = jar;
    response.ranges = ranges;
    server.route("GET", "/game.jar", response);
    const GameVersion version { QStringLiteral("1.0"),
        server.url("/game.jar").toString(),
        VersionInstaller::sha256Hex(jar),
        QString() };

    VersionInstaller installer;
    const QString path = installer.jarPath(version.id);
    const QString part = path + QStringLiteral(".part");
    // A file of the player's outside the game folder, and a link to it where the launcher
    // writes: a part with the note that has it resumed, or the installed jar itself.
    const QString outside = m_dir->filePath(QStringLiteral("elsewhere/notes.txt"));
    const QByteArray precious = randomBytes(5000, 18);
    QVERIFY(writeFile(outside, precious));
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    if (link == QLatin1String("part")) {
        QVERIFY(QFile::link(outside, part));
        QVERIFY(writeFile(part + QStringLiteral(".source"),
            version.url.toUtf8() + '\n' + version.sha256.toLatin1()));
    } else {
        QVERIFY(QFile::link(outside, path));
    }

    QSignalSpy finished(&installer, &VersionInstaller::installFinished);
    QSignalSpy failed(&installer, &VersionInstaller::installFailed);
    installer.install(version);
    QVERIFY(finished.wait(20000));
    QCOMPARE(failed.size(), 0);
    QCOMPARE(readFile(outside), precious);
    QVERIFY(!QFileInfo(outside).isSymLink());
    QVERIFY(!QFileInfo(path).isSymLink());
    QVERIFY(QFileInfo(path).isFile());
    QCOMPARE(readFile(path), jar);
    QVERIFY(!QFileInfo(part).exists() && !QFileInfo(part).isSymLink());
    // The link was no part to resume: the jar came whole.
    QCOMPARE(server.requests("/game.jar").constFirst().header("range"), QByteArray());
}

TARNWICK_TEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
