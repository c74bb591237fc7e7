/*
 * Runs the real server binary against a temporary content folder and checks the manifest, jar
 * answers, log lines and exit codes it gives as the files change. Each test starts from the folder
 * that init() fills, writes its own files, starts a server with startServer(), edits the files and
 * usually calls reload() before asking again. The server is a separate process, so the tests reach
 * it only over HTTP, by signal or command line, and through its output. Edits have to be on disk
 * before the signal, because the rebuild reads the folder as it finds it.
 */
#include "base/crypto/sha256.h"
#include "serverprocess.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    // WriteOnly truncates, so an existing file is replaced whole. Comparing the sizes catches an
    // error (-1) as well as a short write, and the file is closed on return, which flushes it
    // before the caller signals the server.
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Sets a file's or folder's modification time, in milliseconds since the epoch.
bool setModified(const QString &path, qint64 ms)
{
    // UTIME_OMIT leaves the access time alone. The milliseconds split into seconds and
    // nanoseconds: 1767225607777 becomes 1767225607 s and 777000000 ns. ms must not be negative,
    // as a negative remainder is not a valid nanosecond count.
    const timespec times[2] = { { 0, UTIME_OMIT }, { ms / 1000, (ms % 1000) * 1000000 } };
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// Runs tarnwick-server with args to its end: its exit code.
int run(const QStringList &args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral(TARNWICK_SERVER_BIN), args);
    // A command that doesn't start, runs past 30 seconds or crashes gives -1, which no normal exit
    // on a POSIX system can give, so it never matches an expected 0, 1 or 2.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

QJsonObject manifestOf(ServerProcess &server)
{
    return server.request("GET", QStringLiteral("/manifest.json")).json();
}

qint64 serialOf(ServerProcess &server)
{
    const QJsonValue serial = manifestOf(server).value(QLatin1String("serial"));
    // A missing serial, one that is not a number and one with a fraction all come out as -1, which
    // no test expects.
    return serial.isDouble() ? serial.toInteger(-1) : -1;
}

// Keeps the manifest's order, which the tests compare too. An entry without an id gives an empty
// string instead of being skipped, so the list is as long as the manifest's.
QStringList versionIds(const QJsonObject &manifest)
{
    QStringList ids;
    for (const QJsonValue &version : manifest.value(QLatin1String("versions")).toArray())
        ids << version.toObject().value(QLatin1String("id")).toString();
    return ids;
}

}

// Publishing while serving: the manifest is built again on SIGHUP or `tarnwick-server reload`,
// hashing only what changed, swapped whole, with a serial that never goes down.
class TestPublishing : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around each test function, and around each row of the
    // data-driven ones, so no test sees another's files.
    void init();
    void cleanup();
    void serialFromTheFiles();
    void serialNeverGoesDown();
    void serialFromContentJson();
    void badSerialRefused_data();
    void badSerialRefused();
    void rebuildHashesOnlyWhatChanged();
    void requestsSeeOneWholeManifest();
    void manifestCompressedOnce_data();
    void manifestCompressedOnce();
    void removedJarNotServed();
    void reloadCommand();

private:
    QString content() const { return m_dir->filePath(QStringLiteral("content")); }
    QString jar(const QString &id) const
    {
        return m_dir->filePath(QStringLiteral("content/versions/%1.jar").arg(id));
    }
    bool startServer(ServerProcess &server, const QStringList &extra = {});
    // SIGHUP, then the log line the rebuild wrote.
    QByteArray reload(ServerProcess &server);

    // Replaced for each test. The paths from content() and jar() are built on it, so they can be
    // asked for only between init() and cleanup().
    std::unique_ptr<QTemporaryDir> m_dir;
    // Counts on through the whole run and is raised before use, so two servers in one test get
    // separate data folders, such as data1 and data2, while sharing one content folder.
    int m_data = 0;
};

void TestPublishing::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // mkpath() makes the missing parents too, so this also creates the content folder itself.
    QVERIFY(QDir(content()).mkpath(QStringLiteral("versions")));
    QVERIFY(QDir(content()).mkpath(QStringLiteral("launcher")));
    for (const char *id : { "1.0", "1.1", "1.2" })
        QVERIFY(writeFile(jar(QLatin1String(id)), QByteArray("jar ") + id));
}

void TestPublishing::cleanup()
{
    // Destroying the QTemporaryDir deletes the folder with all that the test and its servers wrote
    // there.
    m_dir.reset();
}

bool TestPublishing::startServer(ServerProcess &server, const QStringList &extra)
{
    return server.start(m_dir->filePath(QStringLiteral("data%1").arg(++m_data)), content(), extra);
}

QByteArray TestPublishing::reload(ServerProcess &server)
{
    // Counted before the signal, so a rebuild that logs at once is still seen as new. Lines of
    // earlier builds may already be in the log, so finding one proves nothing; only a higher count
    // does.
    const int before = server.log().count("tarnwick-server: Manifest ");
    if (::kill(static_cast<pid_t>(server.pid()), SIGHUP) != 0)
        return {};
    // qWaitFor() keeps the event loop running between checks. On a timeout, as on a failed signal,
    // the result is empty, so the caller's contains() check fails.
    if (!QTest::qWaitFor(
            [&] {
                return server.log().count("tarnwick-server: Manifest ") > before;
            },
            10000))
        return {};
    const QList<QByteArray> lines = server.log().split('\n');
    // Searched from the end to get the newest match, since other output may follow it.
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        if (line->startsWith("tarnwick-server: Manifest "))
            return *line;
    }
    return {};
}

// The newest modification time of what the manifest is made of, the same on every instance.
void TestPublishing::serialFromTheFiles()
{
    const qint64 base = 1767225600000; // 2026-01-01
    QVERIFY(
        writeFile(m_dir->filePath(QStringLiteral("content/launcher/tarnwick-launcher")), "build"));
    const QByteArray config = R"({"launcher": {"version": "2.0", "file": "tarnwick-launcher"}})";
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("content/content.json")), config));
    QVERIFY(setModified(jar(QStringLiteral("1.0")), base + 1000));
    // The newest time of all, so the expected serial is base + 7777. It is not a whole second,
    // which shows that the milliseconds are kept.
    QVERIFY(setModified(jar(QStringLiteral("1.1")), base + 7777));
    QVERIFY(setModified(jar(QStringLiteral("1.2")), base + 2000));
    QVERIFY(setModified(
        m_dir->filePath(QStringLiteral("content/launcher/tarnwick-launcher")), base + 3000));
    QVERIFY(setModified(m_dir->filePath(QStringLiteral("content/content.json")), base + 4000));
    // Creating files in a folder sets its time to the present, so both folders are put back after
    // the last write, or they would outweigh the jars. The content folder itself keeps its present
    // time, and the expected serial leaves that out.
    QVERIFY(setModified(m_dir->filePath(QStringLiteral("content/versions")), base + 5000));
    QVERIFY(setModified(m_dir->filePath(QStringLiteral("content/launcher")), base + 6000));

    ServerProcess first;
    ServerProcess second;
    QVERIFY(startServer(first));
    // The second server has its own data folder, so an equal serial can come only from the shared
    // content.
    QVERIFY(startServer(second));
    QCOMPARE(serialOf(first), base + 7777);
    QCOMPARE(serialOf(second), base + 7777);
    QVERIFY(first.output().contains(QByteArray("serial " + QByteArray::number(base + 7777))));

    // A newer launcher build counts as well.
    QVERIFY(setModified(
        m_dir->filePath(QStringLiteral("content/launcher/tarnwick-launcher")), base + 9000));
    QVERIFY(reload(first).contains(QByteArray("serial " + QByteArray::number(base + 9000))));
    QCOMPARE(serialOf(first), base + 9000);
    QVERIFY(first.stop());
    QVERIFY(second.stop());
}

// Adding a jar whose time is older than the rest, or removing the newest, still moves it up:
// the folder's own time changes with what is in it.
void TestPublishing::serialNeverGoesDown()
{
    const qint64 old = 1577836800000; // 2020-01-01
    for (const char *id : { "1.0", "1.1", "1.2" })
        QVERIFY(setModified(jar(QLatin1String(id)), old));
    QVERIFY(setModified(m_dir->filePath(QStringLiteral("content/versions")), old));
    QVERIFY(setModified(m_dir->filePath(QStringLiteral("content/launcher")), old));
    ServerProcess server;
    QVERIFY(startServer(server));
    const qint64 started = serialOf(server);
    QCOMPARE(started, old);

    QVERIFY(writeFile(jar(QStringLiteral("0.9")), "jar 0.9"));
    // One day (86400000 ms) older than the other jars, so no file time can raise the serial.
    // Creating the jar has set the time of the versions folder to the present, and changing the
    // jar's time afterwards leaves that as it is.
    QVERIFY(setModified(jar(QStringLiteral("0.9")), old - 86400000));
    QVERIFY(reload(server).contains("4 versions"));
    const qint64 added = serialOf(server);
    QVERIFY2(added > started, qPrintable(QString::number(added)));
    QVERIFY(QFile::remove(jar(QStringLiteral("1.2"))));
    QVERIFY(reload(server).contains("3 versions"));
    const qint64 removed = serialOf(server);
    // Equal is allowed, because adding and removing may fall within one step of the file system's
    // clock.
    QVERIFY2(removed >= added, qPrintable(QStringLiteral("%1 after %2").arg(removed).arg(added)));
    QVERIFY(server.stop());
}

void TestPublishing::serialFromContentJson()
{
    QVERIFY(
        writeFile(m_dir->filePath(QStringLiteral("content/content.json")), R"({"serial": 42})"));
    ServerProcess server;
    QVERIFY(startServer(server));
    // The jars have just been written, so their times are far above 42: a serial in content.json
    // replaces the one taken from file times.
    QCOMPARE(serialOf(server), 42);
    QVERIFY(
        writeFile(m_dir->filePath(QStringLiteral("content/content.json")), R"({"serial": 43})"));
    QVERIFY(reload(server).contains("serial 43"));
    QCOMPARE(serialOf(server), 43);
    // Launchers that saw 43 would refuse 41: the server keeps what it has.
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("content/content.json")),
        R"({"serial": 41, "news": [{"title": "Lower"}]})"));
    // reload() returns here only because the refusal is logged with the same "Manifest " prefix as
    // a published build.
    const QByteArray line = reload(server);
    QVERIFY2(line.contains("not published") && line.contains("41") && line.contains("43"),
        line.constData());
    QCOMPARE(serialOf(server), 43);
    // The refused build had one news entry; none may show up, so the refusal covers the content
    // and not just the serial.
    QVERIFY(manifestOf(server).value(QLatin1String("news")).toArray().isEmpty());
    QVERIFY(server.stop());
}

void TestPublishing::badSerialRefused_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::newRow("negative") << QByteArray(R"({"serial": -1})");
    QTest::newRow("fraction") << QByteArray(R"({"serial": 1.5})");
    QTest::newRow("text") << QByteArray(R"({"serial": "7"})");
    // Valid JSON, but far beyond what a 64-bit integer holds.
    QTest::newRow("too large") << QByteArray(R"({"serial": 1e300})");
}

void TestPublishing::badSerialRefused()
{
    QFETCH(QByteArray, config);
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("content/content.json")), config));
    ServerProcess server;
    // A bad serial stops the start; the server doesn't fall back on the file times.
    QVERIFY(!startServer(server));
    QCOMPARE(server.exitCode(), 1);
    QVERIFY2(server.log().contains("\"serial\""), server.log().constData());
}

void TestPublishing::rebuildHashesOnlyWhatChanged()
{
    ServerProcess server;
    QVERIFY(startServer(server));
    QVERIFY(server.output().contains("3 versions"));
    QVERIFY(server.request("GET", QStringLiteral("/versions/1.3.jar")).status == 404);

    QVERIFY(writeFile(jar(QStringLiteral("1.3")), "jar 1.3"));
    // The new text also differs in length from the old "jar 1.1", so the change shows in the size
    // as well as the time.
    QVERIFY(writeFile(jar(QStringLiteral("1.1")), "jar 1.1, built again"));
    QByteArray line = reload(server);
    // The two hashed files are the new 1.3 and the rewritten 1.1; the hashes of 1.0 and 1.2 are
    // carried over from the first build.
    QVERIFY2(line.contains("4 versions") && line.contains("hashed 2 of 4 files"), line.constData());
    const QJsonObject manifest = manifestOf(server);
    QCOMPARE(versionIds(manifest),
        QStringList({ QStringLiteral("1.3"),
            QStringLiteral("1.2"),
            QStringLiteral("1.1"),
            QStringLiteral("1.0") }));
    for (const QJsonValue &value : manifest.value(QLatin1String("versions")).toArray()) {
        const QJsonObject version = value.toObject();
        // Only the path of the manifest's URL is used, so the request goes to this server whatever
        // host the URL names. Comparing every body with its hash checks the carried-over hashes
        // too.
        const ServerProcess::Answer served =
            server.request("GET", QUrl(version.value(QLatin1String("url")).toString()).path());
        QCOMPARE(served.status, 200);
        QCOMPARE(Sha256::hex(served.body), version.value(QLatin1String("sha256")).toString());
    }
    // Nothing changed since the last build, so no file is hashed, yet the rebuild still logs its
    // line.
    line = reload(server);
    QVERIFY2(line.contains("hashed 0 of 4 files"), line.constData());
    QVERIFY(server.stop());
}

// Whatever is being built, each answer is one whole manifest, the old or the new.
void TestPublishing::requestsSeeOneWholeManifest()
{
    QJsonArray manyNews;
    for (int i = 0; i < 3000; ++i)
        manyNews.append(
            QJsonObject { { QStringLiteral("title"), QStringLiteral("News %1").arg(i) } });
    const QByteArray small = R"({"news": [{"title": "One"}]})";
    // 3000 entries against one: a mixed or cut answer would fail to parse or give some other
    // count.
    const QByteArray large =
        QJsonDocument(QJsonObject { { QStringLiteral("news"), manyNews } }).toJson();
    const QString config = m_dir->filePath(QStringLiteral("content/content.json"));
    QVERIFY(writeFile(config, small));
    ServerProcess server;
    QVERIFY(startServer(server));

    QNetworkAccessManager net;
    QList<QNetworkReply *> replies;
    int reloads = 0;
    int checked = 0;
    QSet<qsizetype> seen;
    // Keeps six requests open and checks the oldest. After every tenth answer it swaps the config
    // and signals without waiting, so 30 rebuilds are asked for while requests are under way.
    while (checked < 300) {
        while (replies.size() < 6)
            replies << net.get(
                QNetworkRequest(QUrl(server.base() + QStringLiteral("/manifest.json"))));
        QSignalSpy finished(replies.first(), &QNetworkReply::finished);
        // isFinished() comes first because a reply that ended while an earlier one was awaited
        // won't emit finished() again, and the wait would time out.
        QVERIFY(replies.first()->isFinished() || finished.wait(10000));
        QNetworkReply *reply = replies.takeFirst();
        reply->deleteLater();
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
        QVERIFY(doc.isObject());
        const qsizetype news = doc.object().value(QLatin1String("news")).toArray().size();
        QVERIFY2(news == 1 || news == manyNews.size(), qPrintable(QString::number(news)));
        seen.insert(news);
        if (++checked % 10 == 0) {
            // The server starts with the small config, so the first swap, with reloads at 0,
            // writes the large one, and they alternate from there.
            QVERIFY(writeFile(config, reloads % 2 ? small : large));
            QCOMPARE(::kill(static_cast<pid_t>(server.pid()), SIGHUP), 0);
            ++reloads;
        }
    }
    // Five requests are still open when the loop ends; they are waited for so that the server
    // isn't stopped under them.
    for (QNetworkReply *reply : std::as_const(replies)) {
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(reply->isFinished() || finished.wait(10000));
        reply->deleteLater();
    }
    // Without this the test would pass even if no rebuild was ever published.
    QCOMPARE(seen.size(), 2);
    QVERIFY(server.stop());
}

void TestPublishing::manifestCompressedOnce_data()
{
    QTest::addColumn<QByteArray>("accepted");
    QTest::addColumn<bool>("gzip");
    QTest::newRow("gzip") << QByteArray("gzip") << true;
    QTest::newRow("gzip among others") << QByteArray("br, gzip;q=0.8, deflate") << true;
    QTest::newRow("brotli only") << QByteArray("br") << false;
    // In HTTP q=0 means not acceptable, so finding the word gzip in the header is not enough.
    QTest::newRow("gzip refused") << QByteArray("gzip;q=0, br") << false;
    QTest::newRow("nothing") << QByteArray() << false;
}

// Compressed once when built, never again per request, and never twice.
void TestPublishing::manifestCompressedOnce()
{
    QFETCH(QByteArray, accepted);
    QFETCH(bool, gzip);
    QJsonArray news;
    for (int i = 0; i < 500; ++i)
        news.append(QJsonObject { { QStringLiteral("title"), QStringLiteral("News %1").arg(i) } });
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("content/content.json")),
        QJsonDocument(QJsonObject { { QStringLiteral("news"), news } }).toJson()));
    ServerProcess server;
    QVERIFY(startServer(server));
    const QByteArray plain = server.request("GET", QStringLiteral("/manifest.json")).body;
    QVERIFY(plain.size() > 10000);
    const QUrl base(server.base());
    // A plain socket shows the headers and bytes as sent; QNetworkAccessManager by default asks
    // for compression itself and unpacks the body unseen.
    QTcpSocket socket;
    socket.connectToHost(base.host(), static_cast<quint16>(base.port()));
    QVERIFY(socket.waitForConnected(5000));
    // Connection: close lets the end of the connection mark the end of the body. An empty row
    // sends no Accept-Encoding header at all.
    socket.write("GET /manifest.json HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
        + (accepted.isEmpty() ? QByteArray() : "Accept-Encoding: " + accepted + "\r\n") + "\r\n");
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
        answer += socket.readAll();
    // Picks up what arrived together with the disconnect, after which the loop no longer runs.
    answer += socket.readAll();
    const qsizetype headEnd = answer.indexOf("\r\n\r\n");
    QVERIFY(headEnd > 0);
    const QByteArray head = answer.left(headEnd).toLower();
    QByteArray body = answer.mid(headEnd + 4);
    // Expected with or without gzip, so that a cache keeps the two forms apart.
    QVERIFY(head.contains("\r\nvary: accept-encoding"));
    QCOMPARE(head.count("content-encoding:"), gzip ? 1 : 0);
    if (gzip) {
        QVERIFY(head.contains("\r\ncontent-encoding: gzip"));
        QVERIFY(body.size() < plain.size() / 4);
        // One byte more than needed, so a body that is too long shows as a difference.
        QByteArray inflated(plain.size() + 1, Qt::Uninitialized);
        z_stream stream {};
        // 15 is the largest window, 32 KB, and adding 16 makes zlib expect a gzip header and
        // trailer.
        QCOMPARE(inflateInit2(&stream, 15 + 16), Z_OK);
        stream.next_in = reinterpret_cast<Bytef *>(body.data());
        stream.avail_in = static_cast<uInt>(body.size());
        stream.next_out = reinterpret_cast<Bytef *>(inflated.data());
        stream.avail_out = static_cast<uInt>(inflated.size());
        // With Z_FINISH, Z_STREAM_END comes back from this single call only if the gzip data is
        // complete and fits the buffer. A body compressed twice would unpack to gzip bytes and
        // fail the comparison with plain.
        QCOMPARE(inflate(&stream, Z_FINISH), Z_STREAM_END);
        inflated.resize(static_cast<qsizetype>(stream.total_out));
        inflateEnd(&stream);
        body = inflated;
    }
    QCOMPARE(body, plain);
    QVERIFY(server.stop());
}

// A jar the published manifest names but that is gone, or changed since, is not served, and
// the log says what to do, once; the rebuild puts it right.
void TestPublishing::removedJarNotServed()
{
    ServerProcess server;
    QVERIFY(startServer(server));
    QVERIFY(QFile::remove(jar(QStringLiteral("1.0"))));
    QVERIFY(writeFile(jar(QStringLiteral("1.1")), "jar 1.1, changed in place"));
    // No reload yet, so the manifest still names both jars: the missing one gives 404, the changed
    // one 503. Asking three times is what gives the single log lines below their meaning.
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(server.request("GET", QStringLiteral("/versions/1.0.jar")).status, 404);
        QCOMPARE(server.request("GET", QStringLiteral("/versions/1.1.jar")).status, 503);
    }
    QCOMPARE(server.request("GET", QStringLiteral("/versions/1.2.jar")).status, 200);
    // The log may arrive after the answers, so it is waited for before the lines are counted.
    QTRY_VERIFY(server.log().contains("still names version 1.0"));
    QTRY_VERIFY(server.log().contains("changed after the manifest named it as version 1.1"));
    QCOMPARE(server.log().count("still names version 1.0"), 1);
    QCOMPARE(server.log().count("as version 1.1"), 1);
    QVERIFY(server.log().contains("rebuild the manifest"));

    QVERIFY(reload(server).contains("2 versions"));
    QCOMPARE(versionIds(manifestOf(server)),
        QStringList({ QStringLiteral("1.2"), QStringLiteral("1.1") }));
    const ServerProcess::Answer changed =
        server.request("GET", QStringLiteral("/versions/1.1.jar"));
    QCOMPARE(changed.status, 200);
    QCOMPARE(changed.body, QByteArray("jar 1.1, changed in place"));
    QVERIFY(server.stop());
}

// What systemd's ExecReload runs: its exit code tells whether the server published.
void TestPublishing::reloadCommand()
{
    ServerProcess server;
    QVERIFY(startServer(server));
    const QString pid = QString::number(server.pid());
    QVERIFY(writeFile(jar(QStringLiteral("2.0")), "jar 2.0"));
    QCOMPARE(run({ QStringLiteral("reload"), pid }), 0);
    // Asked without waiting: exit code 0 has to mean that the new manifest is already being
    // served.
    QCOMPARE(versionIds(manifestOf(server)).value(0), QStringLiteral("2.0"));

    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("content/content.json")), "{not json"));
    QCOMPARE(run({ QStringLiteral("reload"), pid }), 1);
    QTRY_VERIFY(server.log().contains("is not a JSON object"));
    // The three jars from init() and 2.0: the failed build left the last manifest in place.
    QCOMPARE(versionIds(manifestOf(server)).size(), 4);

    // Nothing but a tarnwick-server is sent the signal.
    QCOMPARE(
        run({ QStringLiteral("reload"), QString::number(QCoreApplication::applicationPid()) }), 2);
    // Text that matches no process and a missing argument both give 2, apart from the 1 of a
    // server that was reached but didn't publish.
    QCOMPARE(run({ QStringLiteral("reload"), QStringLiteral("no-such-process") }), 2);
    QCOMPARE(run({ QStringLiteral("reload") }), 2);
    QVERIFY(server.stop());
}

TARNWICK_TEST_GUILESS_MAIN(TestPublishing)
#include "tst_publishing.moc"
