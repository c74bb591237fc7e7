/*
 * Runs RuntimeManager's install from end to end against a local server that imitates the runtime
 * service, then checks both the signals that came out and the files left on disk. An install test
 * writes an archive with writeArchive(), lets publish() set up the redirects, the file and its
 * checksum, and runs the event loop until a signal or a condition ends the wait. The game folder
 * and the service address reach the manager through the shared Settings object, so init() sets
 * both before every test row. Tests that need a broken transfer call publish() first and then put
 * another answer on STORAGE_PATH.
 */
#include "base/runtime/runtimemanager.h"

#include "base/crypto/sha256.h"
#include "base/runtime/runtimeunpacker.h"
#include "base/settings/settings.h"
#include "testarchive.h"
#include "testenv.h"
#include "testfiles.h"
#include "testserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

using TestArchive::Entry;
using TestArchive::Format;

// QTest::addColumn and QFETCH carry values through Qt's metatype system, so an enum used as a test
// column has to be declared to it.
Q_DECLARE_METATYPE(TestArchive::Format)

namespace {

// Has to equal the path RuntimeManager asks for below the address stored under apiUrlKey(),
// because the routes and the request counts are looked up by this string.
const QString BINARY_PATH =
    QStringLiteral("/v3/binary/latest/11/ga/linux/x64/jre/hotspot/normal/eclipse");
const QString ASSETS_PATH = QStringLiteral("/v3/assets/latest/11/hotspot");
// Where the service's binary address leads, as on the real service: a release file, which
// in turn redirects to an opaque storage address.
const QString RELEASE_DIR =
    QStringLiteral("/adoptium/temurin11-binaries/releases/download/jdk-11.0.25+9/");
// The same folder as RELEASE_DIR with the plus sign percent-encoded. publish() hands out links in
// this form and registers its routes in the decoded one, so a request for jdk-11.0.25%2B9 is meant
// to meet the route for jdk-11.0.25+9. A new version number has to go into both.
const QString RELEASE_DIR_ENCODED =
    QStringLiteral("/adoptium/temurin11-binaries/releases/download/jdk-11.0.25%2B9/");
// Routes and request counts use this bare path, although the redirect that leads here adds the
// query "?sig=abc".
const QString STORAGE_PATH = QStringLiteral("/storage/release-asset/4711");

// Where the service publishes the checksum of the archive it serves.
enum class Published {
    // The file beside the archive then answers 404, so the assets list is the sole source.
    InAssets,
    // The assets list then has no "checksum" key at all, rather than an empty one.
    InSidecar,
    Nowhere,
};

// Lists the names directly inside a folder in a fixed order, so that a test can compare the whole
// content and notice leftovers. A folder that does not exist gives an empty list, the same as an
// empty folder.
QStringList entries(const QString &dir)
{
    // Hidden brings in names that begin with a dot, and System brings in broken links on Unix;
    // without them such leftovers would go unnoticed.
    QStringList names =
        QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

// Everything but Zip gets the .tar.gz name, plain Tar included. The tests that serve an
// uncompressed tar therefore publish it under a name that says otherwise.
QString archiveName(Format format)
{
    return format == Format::Zip
        ? QStringLiteral("OpenJDK11U-jre_x64_linux_hotspot_11.0.25_9.zip")
        : QStringLiteral("OpenJDK11U-jre_x64_linux_hotspot_11.0.25_9.tar.gz");
}

}

// Placed after the unnamed namespace has closed, since the macro specialises a Qt template and
// must be used at global scope.
Q_DECLARE_METATYPE(Published)

// How the archive reaches the unpack.
enum class Served {
    AsPublished,
    Truncated, // damaged after its checksum was published
    Tampered, // another checksum published than the file's
    CancelledMidway, // the install is cancelled once unpacking has begun
    CancelledWhenDone, // cancelled once the unpack is through, before its result is handled
};

Q_DECLARE_METATYPE(Served)

class TestRuntimeManager : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test does not run init(), cleanup() or the _data slots as tests. For each test it calls
    // the _data slot once, and then init(), the test and cleanup() for every row, so a _data slot
    // cannot use m_tmp or m_server.
    void init();
    void cleanup();

    void staticsFollowGameDir();
    void isInstalledForAnyEntry_data();
    void isInstalledForAnyEntry();

    void installsVerifiedRuntime_data();
    void installsVerifiedRuntime();
    void refusesUnverifiedArchive_data();
    void refusesUnverifiedArchive();
    void downloadErrors_data();
    void downloadErrors();
    void archiveCannotBeWritten_data();
    void archiveCannotBeWritten();
    void stalledDownloadEnds();
    void refusesRedirectToPlainHttp();
    void unpackOutcomes_data();
    void unpackOutcomes();
    void secondInstallWhileBusy();

    void eventLoopRunsWhileUnpacking();
    void destroyedWhileUnpacking();
    void destroyedWhileDownloading();

private:
    // Serves `file` the way the runtime service does, with its checksum published as asked.
    void publish(
        const QString &file, const QString &name, Published where, const QString &checksum);
    // Returns an empty string if the archive could not be written, which callers check before they
    // publish the file.
    QString writeArchive(Format format, const QList<Entry> &entries);
    QString root() const { return m_game + QStringLiteral("/runtime"); }
    // The download is expected under this one name whichever format is served, so the .zip ending
    // says nothing about the content.
    QString archive() const { return root() + QStringLiteral("/jre-download.zip"); }

    // Held by pointer so that every row can get a new folder and a new server.
    std::unique_ptr<QTemporaryDir> m_tmp;
    std::unique_ptr<TestServer> m_server;
    QString m_game;
};

// Gives each row an empty temporary folder and a server without routes. The game folder is only
// named here, not made, so a test can tell whether an install created the runtime folder. If a
// check fails, Qt Test skips the test itself.
void TestRuntimeManager::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    m_game = m_tmp->filePath(QStringLiteral("game"));
    m_server = std::make_unique<TestServer>();
    QVERIFY(m_server->listen());
    // Settings outlives the single test, and some tests change the game folder or the service
    // address. Setting both again here keeps such a change from reaching the next row.
    Settings::get().setGameDir(m_game);
    Settings::get().setValue(RuntimeManager::apiUrlKey(), m_server->url().toString());
}

void TestRuntimeManager::cleanup()
{
    // The server goes before the folder, as its routes were made from files in there.
    m_server.reset();
    m_tmp.reset();
}

// The path depends on the format alone, so a second call with the same format in one test writes
// to the same file. The "served-" file lies beside the game folder, not in it, which keeps it out
// of the checks on that folder's content.
QString TestRuntimeManager::writeArchive(Format format, const QList<Entry> &entries)
{
    const QString path = m_tmp->filePath(QStringLiteral("served-") + archiveName(format));
    return TestArchive::write(path, format, entries) ? path : QString();
}

// Lays out the whole chain: the binary address answers 307 to the release file, that answers 302
// to storage, and storage gives the file. The file must already be in its final state, as its size
// is read here and callers pass a digest they have computed. An invalid checksum is published as
// it stands, which is how the refusal rows work.
void TestRuntimeManager::publish(
    const QString &file, const QString &name, Published where, const QString &checksum)
{
    // One encoded address serves as redirect target, as the link in the assets list and as the
    // stem of the checksum link, so the three cannot drift apart.
    const QUrl release = m_server->url(RELEASE_DIR_ENCODED + name);
    m_server->route("GET", BINARY_PATH, TestServer::Response::redirect(release, 307));
    m_server->route("GET",
        RELEASE_DIR + name,
        TestServer::Response::redirect(
            m_server->url(STORAGE_PATH + QStringLiteral("?sig=abc")), 302));
    m_server->route("GET", STORAGE_PATH, TestServer::Response::file(file));

    // The assets list always names the build; only where asked does it carry the checksum
    // of the file served.
    QJsonObject package { { QStringLiteral("name"), name },
        { QStringLiteral("link"), release.toString() },
        { QStringLiteral("size"), QFileInfo(file).size() },
        { QStringLiteral("checksum_link"),
            QString(release.toString() + QStringLiteral(".sha256.txt")) } };
    if (where == Published::InAssets)
        package.insert(QStringLiteral("checksum"), checksum);
    const QJsonObject binary { { QStringLiteral("architecture"), QStringLiteral("x64") },
        { QStringLiteral("heap_size"), QStringLiteral("normal") },
        { QStringLiteral("image_type"), QStringLiteral("jre") },
        { QStringLiteral("jvm_impl"), QStringLiteral("hotspot") },
        { QStringLiteral("os"), QStringLiteral("linux") },
        { QStringLiteral("package"), package } };
    const QJsonArray assets { QJsonObject { { QStringLiteral("binary"), binary },
        { QStringLiteral("release_name"), QStringLiteral("jdk-11.0.25+9") },
        { QStringLiteral("vendor"), QStringLiteral("eclipse") } } };
    m_server->route("GET", ASSETS_PATH, TestServer::Response::json(QJsonDocument(assets).toJson()));

    TestServer::Response sidecar;
    if (where == Published::InSidecar) {
        // The line has the form sha256sum writes: digest, two spaces, file name, newline. The
        // manager has to pick the digest out of it, and cannot take the whole body as the
        // checksum.
        sidecar.body = checksum.toUtf8() + "  " + name.toUtf8() + '\n';
    } else {
        // Also used when the checksum is in the assets list. A row with an unusable checksum there
        // thus finds no second one to fall back on.
        sidecar.status = 404;
        sidecar.body = "Not Found";
    }
    m_server->route("GET", RELEASE_DIR + name + QStringLiteral(".sha256.txt"), sidecar);
}

// Calls the static functions without any manager object, to show that they work from the current
// setting each time and keep no path from an earlier call.
void TestRuntimeManager::staticsFollowGameDir()
{
    const QString first = m_tmp->filePath(QStringLiteral("first"));
    const QString second = m_tmp->filePath(QStringLiteral("second"));
    QVERIFY(QDir().mkpath(first + QStringLiteral("/runtime/jre-11/bin")));
    QVERIFY(
        TestFiles::writeFile(first + QStringLiteral("/runtime/jre-11/bin/java"), "#!/bin/sh\n"));

    Settings::get().setGameDir(first);
    QCOMPARE(RuntimeManager::runtimeDir(), first + QStringLiteral("/runtime/jre-11"));
    QCOMPARE(RuntimeManager::javaExe(), first + QStringLiteral("/runtime/jre-11/bin/java"));
    QVERIFY(RuntimeManager::isInstalled());

    // Nothing was made under the second folder, so a result remembered from the first one would
    // show up here as an installed runtime.
    Settings::get().setGameDir(second);
    QCOMPARE(RuntimeManager::runtimeDir(), second + QStringLiteral("/runtime/jre-11"));
    QCOMPARE(RuntimeManager::javaExe(), second + QStringLiteral("/runtime/jre-11/bin/java"));
    QVERIFY(!RuntimeManager::isInstalled());
}

void TestRuntimeManager::isInstalledForAnyEntry_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("installed");
    QTest::newRow("nothing") << QString() << false;
    QTest::newRow("directory") << QStringLiteral("dir") << true;
    QTest::newRow("plain file") << QStringLiteral("file") << true;
}

// Pins down that isInstalled() asks only whether something exists at the java path: a folder
// counts, and so does a file that could not be started.
void TestRuntimeManager::isInstalledForAnyEntry()
{
    QFETCH(QString, what);
    QFETCH(bool, installed);
    const QString java = RuntimeManager::javaExe();
    // Made in every row, so the "nothing" row has a bin folder without java in it and shows that
    // the folder alone is not enough.
    QVERIFY(QDir().mkpath(QFileInfo(java).absolutePath()));
    if (what == QLatin1String("dir"))
        QVERIFY(QDir().mkpath(java));
    if (what == QLatin1String("file"))
        QVERIFY(TestFiles::writeFile(java, "not a program"));
    QCOMPARE(RuntimeManager::isInstalled(), installed);
}

// Crosses both archive formats with both places for the checksum, four rows in all.
void TestRuntimeManager::installsVerifiedRuntime_data()
{
    QTest::addColumn<Format>("format");
    QTest::addColumn<Published>("where");
    QTest::newRow("tar.gz, checksum in assets") << Format::TarGz << Published::InAssets;
    QTest::newRow("tar.gz, checksum beside it") << Format::TarGz << Published::InSidecar;
    QTest::newRow("zip, checksum in assets") << Format::Zip << Published::InAssets;
    QTest::newRow("zip, checksum beside it") << Format::Zip << Published::InSidecar;
}

void TestRuntimeManager::installsVerifiedRuntime()
{
    QFETCH(Format, format);
    QFETCH(Published, where);
    const QString file =
        writeArchive(format, TestArchive::runtimeTree("jdk-11.0.25+9-jre", 256 * 1024));
    QVERIFY(!file.isEmpty());
    // Digests from outside may come in capitals.
    publish(file, archiveName(format), where, Sha256::fileHex(file).toUpper());

    RuntimeManager manager;
    QSignalSpy finished(&manager, &RuntimeManager::installFinished);
    QSignalSpy failed(&manager, &RuntimeManager::installFailed);
    QSignalSpy progress(&manager, &RuntimeManager::downloadProgress);
    manager.install();
    // The manager reports through the event loop, which wait() runs. The spies are connected
    // before install() so that no earlier signal is missed.
    QVERIFY(finished.wait(30000));
    QCOMPARE(failed.count(), 0);
    QCOMPARE(finished.count(), 1);

    QVERIFY(RuntimeManager::isInstalled());
    // One name left means that the downloaded archive and the folder used for unpacking have both
    // been removed.
    QCOMPARE(entries(root()), TestArchive::strings({ "jre-11" }));
    // The permission bits have to survive the unpack, from a zip as well as from a tar.
    QVERIFY(QFileInfo(RuntimeManager::javaExe()).isExecutable());
    QVERIFY(!progress.isEmpty());
    // The last report has to give the full size of the archive as bytes received; counting
    // redirect answers in, or leaving out the final chunk, would break this.
    QCOMPARE(progress.last().at(0).toLongLong(), QFileInfo(file).size());

    // Comes after the checks on files and signals, so those have run even where the row ends up
    // reported as skipped.
    if (TestArchive::hostJava().isEmpty())
        QSKIP("no java on this machine for the runtime's bin/java to start");
#ifdef __SANITIZE_THREAD__
    QSKIP("ThreadSanitizer cannot follow a fork from a process with threads");
#endif
    QProcess java;
    java.start(RuntimeManager::javaExe(), { QStringLiteral("-version") });
    // False if the process did not start or did not end in time, so the exit code is read only
    // from a process that has finished.
    QVERIFY(java.waitForFinished(60000));
    QCOMPARE(java.exitCode(), 0);
}

// An empty checksum column stands for the true digest of the file as first written. Tampered rows
// then exchange the file, while the others publish the text in the column.
void TestRuntimeManager::refusesUnverifiedArchive_data()
{
    QTest::addColumn<Published>("where");
    QTest::addColumn<QString>("checksum");
    QTest::addColumn<bool>("tamper");
    QTest::addColumn<QString>("reason");
    const QString noChecksum = QStringLiteral("no published checksum for the runtime archive");
    const QString mismatch = QStringLiteral("the archive does not match its published checksum");
    QTest::newRow("tampered, checksum in assets")
        << Published::InAssets << QString() << true << mismatch;
    QTest::newRow("tampered, checksum beside it")
        << Published::InSidecar << QString() << true << mismatch;
    // Sixty-four hexadecimal digits are a well-formed SHA-256, so this row must fail in the
    // comparison. "abc123" and "sha256:unknown" do not have that form and have to be treated as no
    // checksum at all, which gives the other message.
    QTest::newRow("other digest in assets")
        << Published::InAssets << QString(64, QLatin1Char('a')) << false << mismatch;
    // The test fills the empty column with the true digest here too, but publish() puts it
    // nowhere.
    QTest::newRow("no checksum anywhere") << Published::Nowhere << QString() << false << noChecksum;
    QTest::newRow("malformed checksum beside it")
        << Published::InSidecar << QStringLiteral("sha256:unknown") << false << noChecksum;
    QTest::newRow("short checksum in assets and none beside it")
        << Published::InAssets << QStringLiteral("abc123") << false << noChecksum;
}

void TestRuntimeManager::refusesUnverifiedArchive()
{
    QFETCH(Published, where);
    QFETCH(QString, checksum);
    QFETCH(bool, tamper);
    QFETCH(QString, reason);
    const QString file =
        writeArchive(Format::TarGz, TestArchive::runtimeTree("jdk-11.0.25+9-jre", 64 * 1024));
    QVERIFY(!file.isEmpty());
    // Has to be computed before the file is exchanged below; afterwards it would match the
    // tampered archive and the install would succeed.
    if (checksum.isEmpty())
        checksum = Sha256::fileHex(file);
    if (tamper) {
        // A different runtime in the served file than the one the checksum was made of.
        QVERIFY(TestArchive::write(
            file, Format::TarGz, TestArchive::runtimeTree("jdk-11.0.25+9-jre", 64 * 1024)));
        // Makes sure the second archive really differs from the first, since otherwise the row
        // would test nothing.
        QVERIFY(Sha256::fileHex(file) != checksum);
    }
    publish(file, archiveName(Format::TarGz), where, checksum);

    RuntimeManager manager;
    QSignalSpy finished(&manager, &RuntimeManager::installFinished);
    QSignalSpy failed(&manager, &RuntimeManager::installFailed);
    manager.install();
    QVERIFY(failed.wait(30000));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(
        failed.first().first().toString(), QStringLiteral("Runtime download failed: ") + reason);

    // Nothing unpacked, and the archive is gone.
    QCOMPARE(entries(root()), QStringList());
    QVERIFY(!RuntimeManager::isInstalled());
}

void TestRuntimeManager::downloadErrors_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("chunked");
    // Also tells the test whether the transfer is cut: zero or more is the number of body bytes
    // sent before the connection closes. The -1 of the status rows never reaches the server, as
    // those rows build a new response.
    QTest::addColumn<qint64>("closeAfter");
    QTest::newRow("404") << 404 << false << qint64(-1);
    QTest::newRow("500") << 500 << false << qint64(-1);
    QTest::newRow("closed mid-body") << 200 << false << qint64(20000);
    QTest::newRow("closed mid-body, chunked") << 200 << true << qint64(20000);
}

void TestRuntimeManager::downloadErrors()
{
    QFETCH(int, status);
    QFETCH(bool, chunked);
    QFETCH(qint64, closeAfter);
    const QString file =
        writeArchive(Format::TarGz, TestArchive::runtimeTree("jdk-11", 256 * 1024));
    QVERIFY(!file.isEmpty());
    publish(file, archiveName(Format::TarGz), Published::InAssets, Sha256::fileHex(file));
    TestServer::Response response = TestServer::Response::file(file);
    response.chunked = chunked;
    response.closeAfter = closeAfter;
    // Starting from a new Response drops the chunked and closeAfter values, so the error page
    // arrives whole and only its status is wrong.
    if (status != 200) {
        response = TestServer::Response();
        response.status = status;
        response.body = "<html>error page, not an archive</html>";
    }
    // Takes the place of the good file that publish() put on this path, so it must come after that
    // call. The redirects leading here stay as they were.
    m_server->route("GET", STORAGE_PATH, response);

    RuntimeManager manager;
    // Three pauses mean three further attempts after the first, 1 + 3 = 4 requests in all. The
    // small values keep the failing rows short.
    manager.setRetryPauses({ 20, 40, 60 });
    QSignalSpy failed(&manager, &RuntimeManager::installFailed);
    QSignalSpy finished(&manager, &RuntimeManager::installFinished);
    manager.install();
    QVERIFY(failed.wait(30000));
    QCOMPARE(finished.count(), 0);
    const QString error = failed.first().first().toString();
    QVERIFY2(error.startsWith(QStringLiteral("Runtime download failed: ")), qPrintable(error));
    // A 5xx or a lost connection is tried three more times; a 404 is final.
    // Qt itself may send a request again once when the connection dies early. A chunked body
    // cut short ends without an error in Qt; only the checksum catches that one.
    if (status == 404)
        QCOMPARE(m_server->requests(STORAGE_PATH).size(), 1);
    else if (!chunked)
        QVERIFY(m_server->requests(STORAGE_PATH).size() >= 4);
    if (closeAfter >= 0 && !chunked)
        QCOMPARE(
            error, QStringLiteral("Runtime download failed: connection lost after 4 attempts"));

    if (status != 200) {
        // The text Qt itself gives for the answer.
        QNetworkAccessManager net;
        // Asks for the same address the redirects end at, query included, because Qt puts the
        // address into its error text. This adds a request to STORAGE_PATH, which is why the
        // request counts are checked further up.
        QNetworkReply *reply =
            net.get(QNetworkRequest(m_server->url(STORAGE_PATH + QStringLiteral("?sig=abc"))));
        QSignalSpy done(reply, &QNetworkReply::finished);
        QVERIFY(done.wait(10000));
        QCOMPARE(error, QStringLiteral("Runtime download failed: ") + reply->errorString());
        delete reply;
        // Not even the runtime folder was made, and no checksum was asked for.
        QVERIFY(!QFileInfo::exists(root()));
        QCOMPARE(m_server->requests(ASSETS_PATH).size(), 0);
    }
    // Holds for the cut transfers as well, where part of the archive had arrived.
    QVERIFY(!QFileInfo::exists(archive()));
    QVERIFY(!RuntimeManager::isInstalled());
}

void TestRuntimeManager::archiveCannotBeWritten_data()
{
    // Relative to the temporary folder, which does not exist yet when the rows are built. The
    // values repeat what root() and archive() add to "game".
    QTest::addColumn<QString>("blocker");
    // Something already in the way of the archive file, or of the runtime folder.
    QTest::newRow("folder at the archive's name")
        << QStringLiteral("game/runtime/jre-download.zip");
    QTest::newRow("file at the runtime folder's name") << QStringLiteral("game/runtime");
}

void TestRuntimeManager::archiveCannotBeWritten()
{
    QFETCH(QString, blocker);
    const QString path = m_tmp->filePath(blocker);
    // The row's path decides what blocks the install. With the .zip name, a folder sits where the
    // archive file should be opened; otherwise "game" is made and a plain file takes the name
    // "runtime", so the runtime folder cannot be created.
    if (blocker.endsWith(QLatin1String(".zip"))) {
        QVERIFY(QDir().mkpath(path));
    } else {
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QVERIFY(TestFiles::writeFile(path, "in the way"));
    }
    const QString file = writeArchive(Format::TarGz, TestArchive::runtimeTree("jdk-11"));
    QVERIFY(!file.isEmpty());
    publish(file, archiveName(Format::TarGz), Published::InAssets, Sha256::fileHex(file));

    RuntimeManager manager;
    QSignalSpy failed(&manager, &RuntimeManager::installFailed);
    manager.install();
    QVERIFY(failed.wait(30000));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().first().toString(), QStringLiteral("Cannot write ") + archive());
    QVERIFY(!RuntimeManager::isInstalled());
    // The manager has to give up at the write error, before it asks for a checksum.
    QCOMPARE(m_server->requests(ASSETS_PATH).size(), 0);
}

void TestRuntimeManager::stalledDownloadEnds()
{
    const QString file =
        writeArchive(Format::TarGz, TestArchive::runtimeTree("jdk-11", 256 * 1024));
    QVERIFY(!file.isEmpty());
    publish(file, archiveName(Format::TarGz), Published::InAssets, Sha256::fileHex(file));
    TestServer::Response response = TestServer::Response::file(file);
    // The server sends 10000 bytes and then nothing more, so it is the manager's own timeout that
    // has to end the attempt.
    response.stallAfter = 10000;
    m_server->route("GET", STORAGE_PATH, response);

    RuntimeManager manager;
    // In milliseconds: 400 appears as "0.4 seconds" in the message expected below.
    manager.setStallTimeout(400);
    manager.setRetryPauses({ 20, 40, 60 });
    QSignalSpy failed(&manager, &RuntimeManager::installFailed);
    QSignalSpy retries(&manager, &RuntimeManager::retrying);
    manager.install();
    QVERIFY(failed.wait(30000));
    // The same words as a stalled jar.
    QCOMPARE(failed.first().first().toString(),
        QStringLiteral("Download failed: no data received for 0.4 seconds"));
    // One signal for each repeat and none for the first attempt, so three signals go with four
    // requests.
    QCOMPARE(retries.size(), 3);
    QCOMPARE(m_server->requests(STORAGE_PATH).size(), 4);
    QVERIFY(!QFileInfo::exists(archive()));
}

// The first address is HTTPS and redirects to a plain HTTP address where a good archive is ready.
// The install has to fail without following that redirect.
void TestRuntimeManager::refusesRedirectToPlainHttp()
{
#ifdef __SANITIZE_THREAD__
    QSKIP("the HTTPS test server starts a process, which ThreadSanitizer cannot follow here");
#endif
    TestServer secure(TestServer::Mode::Https);
    QVERIFY(secure.listen());
    // Without this the TLS connection itself would fail, with the same start of the message, and
    // the redirect would never be reached.
    secure.trustCertificate();
    const QString file = writeArchive(Format::TarGz, TestArchive::runtimeTree("jdk-11"));
    QVERIFY(!file.isEmpty());
    publish(file, archiveName(Format::TarGz), Published::InAssets, Sha256::fileHex(file));
    secure.route(
        "GET", BINARY_PATH, TestServer::Response::redirect(m_server->url(STORAGE_PATH), 307));
    // Replaces the plain address that init() stored; the next init() puts its own back.
    Settings::get().setValue(RuntimeManager::apiUrlKey(), secure.url().toString());

    RuntimeManager manager;
    QSignalSpy failed(&manager, &RuntimeManager::installFailed);
    manager.install();
    QVERIFY(failed.wait(30000));
    QVERIFY(
        failed.first().first().toString().startsWith(QStringLiteral("Runtime download failed: ")));
    // The two counts together show the reason for the failure: the secure server was reached and
    // gave its redirect, and the plain one was never asked for the file.
    QCOMPARE(secure.requests(BINARY_PATH).size(), 1);
    QCOMPARE(m_server->requests(STORAGE_PATH).size(), 0);
    QVERIFY(!QFileInfo::exists(archive()));
}

void TestRuntimeManager::unpackOutcomes_data()
{
    QTest::addColumn<QList<Entry>>("content");
    QTest::addColumn<Served>("served");
    QTest::addColumn<QString>("error"); // empty: installed, or no word at all once cancelled
    const auto tree = TestArchive::runtimeTree("jdk-11.0.25+9-jre", 1 << 20);
    const QString extract = QStringLiteral("Could not extract Java runtime");

    // The top folder is found whatever the case of its name. The "openjdk" rows below show the
    // limit: containing "jdk" further along in the name is not enough.
    QTest::newRow("capital JDK") << TestArchive::runtimeTree("JDK-11.0.25") << Served::AsPublished
                                 << QString();
    // Every refusal leaves the runtime folder as it was: nothing of what was unpacked before
    // the damage, the refused entry or the bound stays.
    QTest::newRow("damaged") << tree << Served::Truncated << extract;
    // Unpacked in a staging folder inside the runtime folder, the two steps up from jdk-11 would
    // put the file directly into the runtime folder, where the comparison of snapshots would find
    // it.
    QTest::newRow("path escape") << QList<Entry> { Entry::dir("jdk-11"),
        Entry::file("jdk-11/../../escaped", "evil") }
                                 << Served::AsPublished << extract;
    QTest::newRow("absolute path")
        << QList<Entry> { Entry::dir("jdk-11"), Entry::file("/tmp/tarnwick-escaped", "evil") }
        << Served::AsPublished << extract;
    // Counted from jdk-11 in the staging folder, three steps up lead past the staging folder and
    // the runtime folder to the game folder.
    QTest::newRow("link out of the runtime")
        << QList<Entry> { Entry::dir("jdk-11"), Entry::symlink("jdk-11/out", "../../..") }
        << Served::AsPublished << extract;
    QTest::newRow("no jdk directory") << TestArchive::runtimeTree("openjdk") << Served::AsPublished
                                      << QStringLiteral("Runtime archive had unexpected layout");
    QList<Entry> locked = TestArchive::runtimeTree("openjdk");
    // Mode 0500 forbids adding or removing entries in a folder, and mode 0 forbids even listing
    // it. Clearing away the refused unpack has to cope with both.
    locked.append(Entry::dir("openjdk/locked", 0500));
    locked.append(Entry::dir("sealed", 0));
    QTest::newRow("no jdk directory, folders without write permission")
        << locked << Served::AsPublished << QStringLiteral("Runtime archive had unexpected layout");
    // The jdk folder is there, so the layout check passes and the install has to fail at the later
    // step, with a message of its own.
    QTest::newRow("no bin/java") << QList<Entry> {
        Entry::dir("jdk-11"), Entry::file("jdk-11/release", "11")
    } << Served::AsPublished << QStringLiteral("Could not finalize runtime install");
    QList<Entry> crowded = TestArchive::runtimeTree("jdk-11");
    // The loop includes its upper bound, so it adds MAX_ENTRIES + 1 files. With a limit of 3 it
    // would add n0 to n3, four files, which is over the limit even without the entries of the tree
    // itself.
    for (qint64 i = 0; i <= RuntimeUnpacker::MAX_ENTRIES; ++i)
        crowded.append(Entry::file("jdk-11/legal/n" + QByteArray::number(i), "x"));
    QTest::newRow("more entries than a runtime has")
        << crowded << Served::AsPublished
        << QStringLiteral("Runtime archive refused: it unpacks to more than a Java runtime holds");
    QTest::newRow("checksum") << tree << Served::Tampered
                              << QStringLiteral("Runtime download failed: the archive does not "
                                                "match its published checksum");
    // 64 << 20 is 67108864 bytes, enough for a one-millisecond timer to find the unpack still
    // running.
    QTest::newRow("cancelled while unpacking") << TestArchive::runtimeTree("jdk-11.0.25+9-jre",
        64 << 20) << Served::CancelledMidway << QString();
    QTest::newRow("cancelled once unpacked")
        << TestArchive::runtimeTree("jdk-11.0.25+9-jre", 64 << 20) << Served::CancelledWhenDone
        << QString();
}

// Starts each row with an earlier runtime and a foreign file in place, then checks that an install
// either replaces the runtime completely or leaves the folder exactly as it was.
void TestRuntimeManager::unpackOutcomes()
{
    QFETCH(QList<Entry>, content);
    QFETCH(Served, served);
    QFETCH(QString, error);
    const QString file = writeArchive(
        served == Served::CancelledMidway || served == Served::CancelledWhenDone ? Format::Tar
                                                                                 : Format::TarGz,
        content);
    QVERIFY(!file.isEmpty());
    // The file is cut in half before publish() is called, so the published digest is that of the
    // damaged file. The checksum passes, and the failure has to come from the unpack.
    if (served == Served::Truncated) {
        QByteArray bytes = TestFiles::readFile(file);
        bytes.truncate(bytes.size() / 2);
        QVERIFY(TestFiles::writeFile(file, bytes));
    }
    // The service vouches for exactly the file it serves, or for another one.
    publish(file,
        archiveName(Format::TarGz),
        Published::InAssets,
        served == Served::Tampered ? QString(64, QLatin1Char('a')) : Sha256::fileHex(file));
    // An earlier runtime, which only a complete install may replace, and a file of the player's.
    const QString previous = root() + QStringLiteral("/jre-11");
    QVERIFY(QDir().mkpath(previous + QStringLiteral("/bin")));
    QVERIFY(TestFiles::writeFile(previous + QStringLiteral("/bin/java"), "previous"));
    QVERIFY(TestFiles::writeFile(previous + QStringLiteral("/lib/modules"), "modules"));
    QVERIFY(TestFiles::writeFile(root() + QStringLiteral("/notes.txt"), "mine"));
    // Taken before the manager exists; refused and cancelled installs must lead back to exactly
    // this state.
    const QStringList before = TestFiles::snapshotTree(root());

    RuntimeManager manager;
    QSignalSpy finished(&manager, &RuntimeManager::installFinished);
    QSignalSpy failed(&manager, &RuntimeManager::installFailed);
    // The names that may be there before unpacking begins, including the archive still to be
    // downloaded. Any further name must come from the unpack, so the test need not know what the
    // staging folder is called.
    const QStringList present = entries(root()) + QStringList { QFileInfo(archive()).fileName() };
    bool cancelled = false;
    QTimer timer;
    timer.setInterval(1);
    connect(&timer, &QTimer::timeout, this, [&] {
        // Mid-way: the archive still there and the unpack begun beside it.
        const QStringList now = entries(root());
        // Requiring !cancelled makes sure that cancel() is called once, even if the timer fires
        // again before it is stopped.
        const bool begun = !cancelled && QFileInfo::exists(archive())
            && std::any_of(now.cbegin(), now.cend(), [&](const QString &name) {
                   return !present.contains(name);
               });
        if (served == Served::CancelledMidway && begun) {
            manager.cancel();
            cancelled = true;
        }
        if (served == Served::CancelledWhenDone && begun) {
            // Held here, so the worker's result waits for the event loop: the new runtime in
            // place and nothing else left of the unpack.
            QDeadlineTimer deadline(30000);
            // Blocks the thread that would deliver the worker's result. If the deadline passes,
            // cancel() is called all the same and the checks at the end of the test fail the row.
            while (!deadline.hasExpired()
                && !(entries(root()) == TestArchive::strings({ "jre-11", "notes.txt" })
                    && TestFiles::readFile(RuntimeManager::javaExe()) != "previous"))
                QThread::yieldCurrentThread();
            manager.cancel();
            cancelled = true;
        }
    });
    timer.start();
    manager.install();
    // Runs the event loop until the timer has cancelled the install or exactly one of the two
    // signals has come.
    QTRY_VERIFY_WITH_TIMEOUT(cancelled || finished.count() + failed.count() == 1, 60000);
    timer.stop();

    if (served == Served::CancelledWhenDone) {
        QVERIFY(cancelled);
        // Gives a result that was already queued when cancel() was called the chance to arrive, so
        // that the count of zero below means something.
        QCoreApplication::processEvents();
        QCOMPARE(finished.count() + failed.count(), 0);
        // Too late to undo: the new runtime stays.
        QVERIFY(TestFiles::readFile(RuntimeManager::javaExe()) != "previous");
        QCOMPARE(entries(root()), TestArchive::strings({ "jre-11", "notes.txt" }));
    } else if (served == Served::CancelledMidway) {
        QVERIFY(cancelled);
        QCoreApplication::processEvents();
        QCOMPARE(finished.count() + failed.count(), 0);
        // Checked after a single pass through the event loop, so the cancelled unpack has to have
        // been cleared away by then.
        QCOMPARE(TestFiles::snapshotTree(root()), before);
    } else if (error.isEmpty()) {
        QCOMPARE(failed.count(), 0);
        QVERIFY(TestFiles::readFile(RuntimeManager::javaExe()) != "previous");
        QCOMPARE(entries(root()), TestArchive::strings({ "jre-11", "notes.txt" }));
    } else {
        QCOMPARE(finished.count(), 0);
        QCOMPARE(failed.first().first().toString(), error);
        QCOMPARE(TestFiles::snapshotTree(root()), before);
    }
    // Nothing outside the runtime folder.
    QCOMPARE(entries(m_game), TestArchive::strings({ "runtime" }));
    // Catches entries that climbed further up than the game folder: only that folder and the
    // served archive may be here.
    QCOMPARE(entries(m_tmp->path()),
        TestArchive::strings({ "game", qPrintable(QFileInfo(file).fileName()) }));
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/tarnwick-escaped")));
}

// A second install() during the first has to be refused with installFailed, while the first one
// carries on to its normal end. One signal of each kind is therefore the right result.
void TestRuntimeManager::secondInstallWhileBusy()
{
    const QString file = writeArchive(Format::TarGz, TestArchive::runtimeTree("jdk-11"));
    QVERIFY(!file.isEmpty());
    publish(file, archiveName(Format::TarGz), Published::InSidecar, Sha256::fileHex(file));

    RuntimeManager manager;
    QSignalSpy finished(&manager, &RuntimeManager::installFinished);
    QSignalSpy failed(&manager, &RuntimeManager::installFailed);
    manager.install();
    manager.install();
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(failed.count(), 1);
    QVERIFY(
        failed.first().first().toString().startsWith(QStringLiteral("Runtime download failed: ")));
    QVERIFY(RuntimeManager::isInstalled());
}

void TestRuntimeManager::eventLoopRunsWhileUnpacking()
{
    // Large enough that unpacking takes a good many timer intervals.
    const QString file =
        writeArchive(Format::Tar, TestArchive::runtimeTree("jdk-11.0.25+9-jre", 64 << 20));
    QVERIFY(!file.isEmpty());
    publish(file, archiveName(Format::TarGz), Published::InAssets, Sha256::fileHex(file));
    // The top folder of the archive as it appears in the staging folder, so its existence shows
    // that at least the first entries have been unpacked.
    const QString unpacking = root() + QLatin1Char('/') + RuntimeUnpacker::stagingName()
        + QStringLiteral("/jdk-11.0.25+9-jre");

    RuntimeManager manager;
    QSignalSpy finished(&manager, &RuntimeManager::installFinished);
    // The archive is removed only once unpacking has ended, so a tick that sees both the
    // archive and the unpacked directory ran while the worker was busy.
    int ticksWhileUnpacking = 0;
    QTimer timer;
    timer.setInterval(1);
    connect(&timer, &QTimer::timeout, this, [&] {
        if (QFileInfo::exists(unpacking) && QFileInfo::exists(archive()))
            ++ticksWhileUnpacking;
    });
    timer.start();
    manager.install();
    QVERIFY(finished.wait(60000));
    timer.stop();
    QVERIFY(RuntimeManager::isInstalled());
    QVERIFY2(ticksWhileUnpacking > 0, "the event loop stood still while the archive was unpacked");
}

void TestRuntimeManager::destroyedWhileUnpacking()
{
    const QString file =
        writeArchive(Format::Tar, TestArchive::runtimeTree("jdk-11.0.25+9-jre", 64 << 20));
    QVERIFY(!file.isEmpty());
    publish(file, archiveName(Format::TarGz), Published::InAssets, Sha256::fileHex(file));
    const QString unpacking = root() + QLatin1Char('/') + RuntimeUnpacker::stagingName()
        + QStringLiteral("/jdk-11.0.25+9-jre");

    // A receiver apart from the manager, so that a late report would still have somewhere to
    // arrive and be counted.
    QObject receiver;
    int reports = 0;
    // Becomes null when the manager is deleted, which keeps later timer ticks from deleting it
    // again.
    QPointer<RuntimeManager> manager = new RuntimeManager;
    connect(manager, &RuntimeManager::installFinished, &receiver, [&reports] {
        ++reports;
    });
    connect(manager, &RuntimeManager::installFailed, &receiver, [&reports] {
        ++reports;
    });
    // Deleted from a timer tick that finds the worker mid-way: the archive still there and
    // the unpacked directory already begun.
    bool deletedWhileUnpacking = false;
    QTimer timer;
    timer.setInterval(1);
    connect(&timer, &QTimer::timeout, this, [&] {
        if (manager && QFileInfo::exists(unpacking) && QFileInfo::exists(archive())) {
            delete manager;
            deletedWhileUnpacking = true;
        }
    });
    timer.start();
    manager->install();
    // Also stops on a report, so a run where the unpack ended before any tick caught it fails at
    // the next check and does not wait out the full minute.
    QTRY_VERIFY_WITH_TIMEOUT(deletedWhileUnpacking || reports > 0, 60000);
    timer.stop();
    QVERIFY(deletedWhileUnpacking);

    // Whatever the worker had left to report must not arrive anywhere.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(reports, 0);
    // The worker has ended and cleaned up before the manager was gone.
    QVERIFY(!QFileInfo::exists(archive()));
    // No earlier runtime was put in place here, so this folder would exist only if the interrupted
    // unpack had been moved to its final place.
    QVERIFY(!QFileInfo::exists(RuntimeManager::runtimeDir()));
}

void TestRuntimeManager::destroyedWhileDownloading()
{
    const QString file = writeArchive(Format::TarGz, TestArchive::runtimeTree("jdk-11", 1 << 20));
    QVERIFY(!file.isEmpty());
    publish(file, archiveName(Format::TarGz), Published::InAssets, Sha256::fileHex(file));
    TestServer::Response response = TestServer::Response::file(file);
    response.stallAfter = 100000;
    m_server->route("GET", STORAGE_PATH, response);

    auto *manager = new RuntimeManager;
    manager->install();
    // Waits until the bytes sent before the stall are on disk, so the manager is deleted with a
    // partial file present. A file that does not exist yet has size 0 and keeps the wait going.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(archive()).size() >= 100000, 30000);
    delete manager;
    // A partial archive is of no use to anyone.
    QVERIFY(!QFileInfo::exists(archive()));
}

// The moc file is included after this because the class with Q_OBJECT is defined in a .cpp file,
// and its generated code needs to see the full class.
TARNWICK_TEST_GUILESS_MAIN(TestRuntimeManager)
#include "tst_runtimemanager.moc"
