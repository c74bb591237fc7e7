/*
 * Drives ManifestStore, VersionInstaller and GameLauncher against local test servers, shell
 * scripts and a fixture game, and judges them by their signals, the files they leave and the log
 * lines they emit. Before each test init() points the shared Settings at a fresh temporary game
 * folder, from which the objects derive their paths. Refresh and install tests register a server
 * answer, attach signal spies, start the operation and wait for its report. Launch tests first put
 * a jar where the installer expects it and choose the Java program through Settings, then launch.
 * Spies have to exist before the operation starts, or an early signal would be missed.
 */
#include "base/crypto/sha256.h"
#include "base/game/gamelauncher.h"
#include "base/game/gamelog.h"
#include "base/settings/settings.h"
#include "base/versions/digestcache.h"
#include "base/versions/manifeststore.h"
#include "base/versions/versioninstaller.h"
#include "installstate.h"
#include "testenv.h"
#include "testfiles.h"
#include "testserver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

#include <csignal>
#include <signal.h>
#include <sys/resource.h>

namespace {

using TestFiles::randomBytes;
using TestFiles::readFile;
using TestFiles::writeFile;

// Keeps order and duplicates, so a comparison with the result also checks both.
QStringList idsOf(const QList<GameVersion> &versions)
{
    QStringList ids;
    for (const GameVersion &v : versions)
        ids.append(v.id);
    return ids;
}

QStringList titlesOf(const QList<NewsItem> &news)
{
    QStringList titles;
    for (const NewsItem &n : news)
        titles.append(n.title);
    return titles;
}

// The text Qt itself gives for a failed GET of url, to compare reported errors with.
QString qtErrorFor(const QUrl &url)
{
    // The request goes through a separate manager, so the text comes from Qt and owes nothing to
    // the code under test.
    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(url));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // A reply that has already finished would not emit the signal again, and waiting would cost
    // the full ten seconds.
    if (!reply->isFinished())
        finished.wait(10000);
    // Copied out before the reply is deleted.
    const QString text = reply->errorString();
    delete reply;
    return text;
}

// The port is closed, so a request fails at the connection and no HTTP status is involved.
QString closedPortUrl()
{
    return TestEnv::closedAddress() + QStringLiteral("/manifest.json");
}

// Serves answer (a response or a handler) at server's "/manifest.json" and makes that the
// manifest's address, or, when not reachable, an address nobody listens on. Returns the address.
template <typename Answer>
QUrl serveManifest(TestServer &server, const Answer &answer, bool reachable = true)
{
    // The route is registered even when the address returned is unreachable; nobody asks for it
    // then.
    server.route("GET", QStringLiteral("/manifest.json"), answer);
    const QUrl url =
        reachable ? server.url(QStringLiteral("/manifest.json")) : QUrl(closedPortUrl());
    // Settings is how the address reaches the store, so call this before refreshManifest().
    Settings::get().setManifestUrl(url.toString());
    return url;
}

// What a manifest refresh reported: each manifestReady's fromCache and each manifestFailed's text.
struct Refreshed
{
    // At a timeout both lists stay empty, which matches no outcome the tests expect.
    QList<bool> ready;
    QStringList failed;
};

// Refreshes the manifest and waits up to ten seconds for the first report.
Refreshed refresh(ManifestStore &store)
{
    // The spies are attached before the refresh starts, so even a signal sent from inside it would
    // be recorded.
    QSignalSpy ready(&store, &ManifestStore::manifestReady);
    QSignalSpy failed(&store, &ManifestStore::manifestFailed);
    store.refreshManifest();
    // Either report ends the wait. An unexpected failure therefore shows up at once instead of
    // after ten seconds.
    const auto reported = [&] {
        return !ready.isEmpty() || !failed.isEmpty();
    };
    Refreshed refreshed;
    // Returns the empty result and leaves the verdict to the caller, whose comparison then fails.
    if (!QTest::qWaitFor(reported, 10000))
        return refreshed;
    for (const QList<QVariant> &args : qAsConst(ready))
        refreshed.ready.append(args.at(0).toBool());
    for (const QList<QVariant> &args : qAsConst(failed))
        refreshed.failed.append(args.at(0).toString());
    return refreshed;
}

// Serves answer at server's "/game.jar" and returns version id as a manifest lists it there,
// with digest.
GameVersion serveJar(TestServer &server,
    const TestServer::Response &answer,
    const QString &digest,
    const QString &id = QStringLiteral("1.0"))
{
    // The path is the same for every jar, so use one server for each jar that has to stay
    // available.
    server.route("GET", QStringLiteral("/game.jar"), answer);
    // The fields are id, url, digest and release date; the date plays no part in these tests and
    // stays empty.
    return { id, server.url(QStringLiteral("/game.jar")).toString(), digest, QString() };
}

// jar served as it is and listed with its own digest.
GameVersion serveJar(
    TestServer &server, const QByteArray &jar, const QString &id = QStringLiteral("1.0"))
{
    // The digest is computed from the bytes served, so an install of this version is expected to
    // verify.
    return serveJar(server, TestServer::Response::json(jar), VersionInstaller::sha256Hex(jar), id);
}

// Files beside version id's jar other than the jar and, when recorded, the install's digest
// record: left-over temporary files show up here.
QStringList strayBesideJar(const VersionInstaller &installer, const QString &id, bool recorded)
{
    const QFileInfo jar(installer.jarPath(id));
    // Hidden entries are listed too, because a temporary file may have a name that begins with a
    // dot.
    QStringList names =
        QDir(jar.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    names.removeAll(jar.fileName());
    // With recorded false the digest record itself counts as stray: a failed install must not
    // leave one.
    if (recorded)
        names.removeAll(QFileInfo(installer.installedDigestPath(id)).fileName());
    return names;
}

// A manifest of count tiny versions and news items, named after the kind of list.
QByteArray manifestOf(qsizetype versions, qsizetype news = 0)
{
    QByteArray text = "{\"versions\":[";
    // A version with its comma takes 21 bytes, a news item 14 and the frame 25, so these figures
    // avoid growing the buffer.
    text.reserve(versions * 24 + news * 14 + 32);
    // The comma goes before each entry except the first, which keeps the list valid JSON for any
    // count, 0 included.
    for (qsizetype i = 0; i < versions; ++i)
        text += i ? ",{\"id\":\"v\",\"url\":\"u\"}" : "{\"id\":\"v\",\"url\":\"u\"}";
    text += "],\"news\":[";
    for (qsizetype i = 0; i < news; ++i)
        text += i ? ",{\"title\":\"t\"}" : "{\"title\":\"t\"}";
    return text + "]}";
}

// No "//" inside raw strings: moc would read the rest as a comment.
const QByteArray BASELINE = R"({"versions":[{"id":"old","url":"old.jar"}],
    "news":[{"title":"old news"}]})";

}

// Qt Test runs init() before every test and again before every row of a table. Tests share nothing
// but Settings, the two members set there, and process-wide state that a test must put back
// itself.
class TestVersionManager : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void parseManifest_data();
    void parseManifest();
    void parseManifestFields();
    void parseManifestBoundsEntries_data();
    void parseManifestBoundsEntries();

    void jarPath_data();
    void jarPath();
    void cachePathFollowsGameDir();
    void sha256Hex_data();
    void sha256Hex();

    void needsInstall_data();
    void needsInstall();
    void installState_data();
    void installState();

    void refreshWritesExactCache();
    void refreshFallsBackToCache_data();
    void refreshFallsBackToCache();
    void refreshFailsWithoutCache_data();
    void refreshFailsWithoutCache();
    void refreshTwiceAtOnce();
    void refreshStalledServerTimesOut();
    void refreshRedirects_data();
    void refreshRedirects();
    void refreshRefusesTooManyEntries_data();
    void refreshRefusesTooManyEntries();

    void installVerified_data();
    void installVerified();
    void installEmptyDigestRefused();
    void installFailureKeepsOldJar_data();
    void installFailureKeepsOldJar();
    void installUnwritable_data();
    void installUnwritable();
    void installDiskFullMidStream();
    void installCreatesMissingFolders();
    void installTwiceAtOnce();

    void launchArguments_data();
    void launchArguments();
    void launchAccountValuesStayGameArguments();
    void launchMasksToken();
    void launchMasksTokenInBatch();
    void launchOutputLines();
    void launchPiecesOfOneLine();
    void launchShowsUnfinishedLine();
    void launchExitCode_data();
    void launchExitCode();
    void launchCrash();
    void launchUnstartable_data();
    void launchUnstartable();
    void launchNotInstalled();
    void launchTwoAtOnce();
    void launchJavaPathRule_data();
    void launchJavaPathRule();
    void launchFloodReportsExitLast();
    void launchWritesLogFile();
    void launchLogFileStopsAtItsLimit();
    void launchLogFileOfFailedStart();
    void launchRotatesLogs();
    void launchWithoutLogFolder();
    void launchWithLogsFolderLeadingOut();

private:
    // Puts the game fixture in place as version id; false when there is no JDK.
    bool installFixture(VersionInstaller &installer, const QString &id);
    // Returns the script's path, or an empty string when it could not be written; callers check
    // for that before launching.
    QString writeScript(const QString &name, const QByteArray &body);

    // Replacing the pointer deletes the previous test's folder with everything in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Lies inside the temporary folder but is not created by init(), so a test can tell whether an
    // operation made it.
    QString m_gameDir;
};

// Gives each test and row its own game folder and the default Java setting.
void TestVersionManager::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // A subfolder leaves room beside the game folder for scripts and link targets that must not
    // count as part of it.
    m_gameDir = m_dir->path() + QStringLiteral("/game");
    Settings::get().setGameDir(m_gameDir);
    // Launch tests change this setting, and it would otherwise carry over into the next test.
    Settings::get().setJavaPath(QStringLiteral("java"));
}

// A refused document is expected to show the baseline's lists and an accepted one its own, so the
// expected lists tell the two apart as well as the flag does.
void TestVersionManager::parseManifest_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QStringList>("titles");

    const QStringList oldIds { QStringLiteral("old") };
    const QStringList oldTitles { QStringLiteral("old news") };

    QTest::newRow("top-level array")
        << QByteArray(R"([{"versions":[]}])") << false << oldIds << oldTitles;
    QTest::newRow("versions is an object")
        << QByteArray(R"({"versions":{"id":"a","url":"u"}})") << false << oldIds << oldTitles;
    QTest::newRow("versions missing")
        << QByteArray(R"({"news":[{"title":"t"}]})") << false << oldIds << oldTitles;
    QTest::newRow("malformed") << QByteArray(R"({"versions":[)") << false << oldIds << oldTitles;
    QTest::newRow("empty input") << QByteArray() << false << oldIds << oldTitles;
    // An empty list is a valid manifest and must clear the old versions. It is not treated like a
    // missing one.
    QTest::newRow("empty versions array")
        << QByteArray(R"({"versions":[]})") << true << QStringList() << QStringList();
    // Of the fifteen entries four stay. Ids that would lead to another folder, are empty or are
    // not strings go, as do entries without a text url and those that are not objects. Three dots
    // and a leading dot are ordinary folder names, and an empty digest does not exclude an entry.
    QTest::newRow("unsafe and incomplete ids skipped") << QByteArray(R"({"versions":[
            {"id":"a/b","url":"u"}, {"id":".","url":"u"}, {"id":"..","url":"u"},
            {"id":12,"url":"u"}, {"id":"","url":"u"}, {"id":null,"url":"u"},
            {"id":"nourl"}, {"id":"badurl","url":7}, 5, "text", null,
            {"id":"keep","url":"u"}, {"id":"...","url":"u"}, {"id":".hidden","url":"u"},
            {"id":"nodigest","url":"u","sha256":""}]})")
                                                       << true
                                                       << QStringList { QStringLiteral("keep"),
                                                              QStringLiteral("..."),
                                                              QStringLiteral(".hidden"),
                                                              QStringLiteral("nodigest") }
                                                       << QStringList();
    // The second "b" is neither merged nor dropped, and nothing is sorted.
    QTest::newRow("order and duplicates kept")
        << QByteArray(R"({"versions":[{"id":"b","url":"u"},{"id":"a","url":"u"},
            {"id":"b","url":"v"}]})")
        << true << QStringList { QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("b") }
        << QStringList();
    // Four items go: one has no title, one an empty title, one a number for it, and one is not an
    // object. A missing date or body is no reason to skip.
    QTest::newRow("news without title skipped")
        << QByteArray(R"({"versions":[], "news":[{"date":"d","body":"b"}, {"title":""},
            {"title":3}, 7, {"title":"first"}, {"title":"second","date":"2026"}]})")
        << true << QStringList()
        << QStringList { QStringLiteral("first"), QStringLiteral("second") };
    // A wrong type is fatal for versions but not for news, which then counts as empty.
    QTest::newRow("news not an array")
        << QByteArray(R"({"versions":[{"id":"v","url":"u"}], "news":{"title":"x"}})") << true
        << QStringList { QStringLiteral("v") } << QStringList();
    // The old headlines must not survive beside a new version list.
    QTest::newRow("missing news replaces old news")
        << QByteArray(R"({"versions":[{"id":"v","url":"u"}], "launcher":{"version":"9"}})") << true
        << QStringList { QStringLiteral("v") } << QStringList();
}

// Parses the baseline first and the row's document into the same store, so a refusal that had
// already touched either list would show.
void TestVersionManager::parseManifest()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, accepted);
    QFETCH(QStringList, ids);
    QFETCH(QStringList, titles);

    ManifestStore store;
    QVERIFY(store.parseManifest(BASELINE));
    QCOMPARE(store.parseManifest(document), accepted);
    QCOMPARE(idsOf(store.versions()), ids);
    QCOMPARE(titlesOf(store.news()), titles);
}

// Checks how single fields are carried over, and that an optional field of the wrong type turns
// empty without costing the entry.
void TestVersionManager::parseManifestFields()
{
    ManifestStore store;
    // The unknown member "x" is ignored. In the second version a null digest and a numeric date
    // stand for values of the wrong type.
    QVERIFY(store.parseManifest(R"({"versions":[
        {"id":"1.0","url":"mirror/1.jar","sha256":"AB12","released":"2026-01-02","x":1},
        {"id":"2.0","url":"mirror/2.jar","sha256":null,"released":5}],
        "news":[{"title":"T","date":"D","body":"B"},{"title":"only"}]})"));
    QCOMPARE(store.versions().size(), 2);
    const GameVersion first = store.versions().at(0);
    QCOMPARE(first.id, QStringLiteral("1.0"));
    // The url is kept as written, relative here; parsing does not resolve it.
    QCOMPARE(first.url, QStringLiteral("mirror/1.jar"));
    // The digest's case is kept as well, so whoever compares digests has to allow for upper case.
    QCOMPARE(first.sha256, QStringLiteral("AB12"));
    QCOMPARE(first.released, QStringLiteral("2026-01-02"));
    const GameVersion second = store.versions().at(1);
    QCOMPARE(second.sha256, QString());
    QCOMPARE(second.released, QString());
    QCOMPARE(store.news().size(), 2);
    QCOMPARE(store.news().at(0).date, QStringLiteral("D"));
    QCOMPARE(store.news().at(0).body, QStringLiteral("B"));
    QCOMPARE(store.news().at(1).date, QString());
    QCOMPARE(store.news().at(1).body, QString());
}

// The first row fills both lists to 200000, which shows that each has its own bound and the sum is
// not limited.
void TestVersionManager::parseManifestBoundsEntries_data()
{
    QTest::addColumn<qsizetype>("versions");
    QTest::addColumn<qsizetype>("news");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("as many as allowed") << qsizetype(200000) << qsizetype(200000) << true;
    QTest::newRow("one version more") << qsizetype(200001) << qsizetype(0) << false;
    QTest::newRow("one news item more") << qsizetype(1) << qsizetype(200001) << false;
}

// The entries are as small as they can be, so it is their number that causes the refusal and not a
// malformed text.
void TestVersionManager::parseManifestBoundsEntries()
{
    QFETCH(qsizetype, versions);
    QFETCH(qsizetype, news);
    QFETCH(bool, accepted);

    ManifestStore store;
    QVERIFY(store.parseManifest(BASELINE));
    QCOMPARE(store.parseManifest(manifestOf(versions, news)), accepted);
    // After a refusal the single entry of the baseline is still there.
    QCOMPARE(store.versions().size(), accepted ? versions : 1);
    QCOMPARE(store.news().size(), accepted ? news : 1);
}

// In the expected paths %h stands for the home folder and %d for the default game directory;
// jarPath() fills them in.
void TestVersionManager::jarPath_data()
{
    QTest::addColumn<QString>("gameDir");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << QStringLiteral("/g") << QStringLiteral("1.2")
                           << QStringLiteral("/g/versions/1.2/tarnwick-1.2.jar");
    // Percent signs followed by digits look like placeholders of QString::arg(). A path built by
    // chained arg() calls would put the id into the folder's name here.
    QTest::newRow("percent in directory")
        << QStringLiteral("/g%2x%1") << QStringLiteral("1.2")
        << QStringLiteral("/g%2x%1/versions/1.2/tarnwick-1.2.jar");
    // The id appears twice in the path, as folder and in the file name, and both must keep its
    // percent signs.
    QTest::newRow("percent in id") << QStringLiteral("/g") << QStringLiteral("a%1b%2")
                                   << QStringLiteral("/g/versions/a%1b%2/tarnwick-a%1b%2.jar");
    // The doubled slash is expected: the configured folder is used as given and not tidied up.
    QTest::newRow("trailing slash kept") << QStringLiteral("/g/") << QStringLiteral("v")
                                         << QStringLiteral("/g//versions/v/tarnwick-v.jar");
    // Resolved against the home folder; empty is the default game directory.
    QTest::newRow("relative directory") << QStringLiteral("rel/g") << QStringLiteral("v")
                                        << QStringLiteral("%h/rel/g/versions/v/tarnwick-v.jar");
    QTest::newRow("below tilde") << QStringLiteral("~/g") << QStringLiteral("v")
                                 << QStringLiteral("%h/g/versions/v/tarnwick-v.jar");
    QTest::newRow("empty directory")
        << QString() << QStringLiteral("v") << QStringLiteral("%d/versions/v/tarnwick-v.jar");
}

// Setting the folder before the installer is made is enough here; cachePathFollowsGameDir() covers
// a later change.
void TestVersionManager::jarPath()
{
    QFETCH(QString, gameDir);
    QFETCH(QString, id);
    QFETCH(QString, expected);
    // The rows cannot hold these folders as constants because they depend on the account and
    // platform running the test.
    expected.replace(QLatin1String("%h"), QDir::homePath())
        .replace(QLatin1String("%d"),
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                + QStringLiteral("/game"));
    Settings::get().setGameDir(gameDir);
    VersionInstaller installer;
    QCOMPARE(installer.jarPath(id), expected);
}

// Both objects exist before the setting changes and must follow it, which shows that they work out
// their paths on each call.
void TestVersionManager::cachePathFollowsGameDir()
{
    ManifestStore store;
    VersionInstaller installer(nullptr, &store);
    QCOMPARE(store.manifestCachePath(), m_gameDir + QStringLiteral("/versions_manifest.json"));
    Settings::get().setGameDir(QStringLiteral("/elsewhere"));
    QCOMPARE(store.manifestCachePath(), QStringLiteral("/elsewhere/versions_manifest.json"));
    QCOMPARE(installer.jarPath(QStringLiteral("v")),
        QStringLiteral("/elsewhere/versions/v/tarnwick-v.jar"));
}

// The sizes cover no data, a short text and something too large for one read.
void TestVersionManager::sha256Hex_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("abc") << QByteArray("abc");
    // Three MiB and 17 bytes, so the end does not fall on a round block size and a last partial
    // block has to be hashed too.
    QByteArray big(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    // The fixed seed gives the same bytes in each run, which makes a failure repeatable.
    QRandomGenerator generator(7);
    for (char &c : big)
        c = static_cast<char>(generator.bounded(256));
    QTest::newRow("several blocks") << big;
}

// Holds the digest of bytes in memory and of the same bytes in a file against Qt's own SHA-256.
void TestVersionManager::sha256Hex()
{
    QFETCH(QByteArray, data);
    const QString expected =
        QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    QCOMPARE(VersionInstaller::sha256Hex(data), expected);
    // 32 bytes written as hexadecimal digits, two for each byte.
    QCOMPARE(expected.size(), 64);

    // The file goes beside the game folder, which this test leaves uncreated.
    const QString path = m_dir->path() + QStringLiteral("/blob");
    QVERIFY(writeFile(path, data));
    QCOMPARE(Sha256::fileHex(path), expected);
}

// The state says what lies at the jar's path: "missing", "file", "folder", or "rewritten" for a
// jar changed after it was recorded.
void TestVersionManager::needsInstall_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("digest");
    QTest::addColumn<bool>("expected");

    const QString jarDigest = VersionInstaller::sha256Hex("jar bytes");
    const QString otherDigest = VersionInstaller::sha256Hex("other bytes");
    QTest::newRow("missing") << QStringLiteral("missing") << jarDigest << true;
    QTest::newRow("missing, no digest") << QStringLiteral("missing") << QString() << true;
    // Without a digest there is nothing to compare, so mere presence counts as installed.
    QTest::newRow("present, no digest") << QStringLiteral("file") << QString() << false;
    QTest::newRow("matching") << QStringLiteral("file") << jarDigest << false;
    // Manifests may write digests in upper case, and that alone must not cause a download.
    QTest::newRow("matching in upper case")
        << QStringLiteral("file") << jarDigest.toUpper() << false;
    QTest::newRow("mismatching") << QStringLiteral("file") << otherDigest << true;
    QTest::newRow("folder in its place") << QStringLiteral("folder") << jarDigest << true;
    // The same rule of mere presence applied to a folder: it is there and no digest speaks against
    // it.
    QTest::newRow("folder in its place, no digest")
        << QStringLiteral("folder") << QString() << false;
    QTest::newRow("changed in place, time set back")
        << QStringLiteral("rewritten") << jarDigest << true;
}

// Follows the answer through its stages: unknown for a jar that still has to be read, then
// settled, then repeated from the record.
void TestVersionManager::needsInstall()
{
    QFETCH(QString, state);
    QFETCH(QString, digest);
    QFETCH(bool, expected);

    VersionInstaller installer;
    // The address only fills the field. Nothing in this test downloads.
    const GameVersion version {
        QStringLiteral("1.0"), QStringLiteral("http://127.0.0.1:1/x.jar"), digest, QString()
    };
    const QString path = installer.jarPath(version.id);
    if (state == QLatin1String("file"))
        QVERIFY(writeFile(path, "jar bytes"));
    else if (state == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(path));
    if (state == QLatin1String("rewritten")) {
        // Installed and recorded, then changed where it lies and its time set back.
        QVERIFY(writeFile(path, "jar bytes"));
        // The record makes the answer known at once, which the next check confirms before the file
        // is changed.
        installer.digestCache()->record(path, digest);
        QCOMPARE(installer.needsInstall(version), std::optional<bool>(false));
        // Both texts are nine bytes long and the time is set back, so neither size nor
        // modification time gives the change away.
        QVERIFY(TestFiles::rewriteInPlace(path, "JAR BYTES"));
    }
    // Presence alone decides here: a folder or a changed jar still counts as installed, whatever
    // needsInstall() says.
    QCOMPARE(installer.isInstalled(version.id), state != QLatin1String("missing"));
    // A jar nobody has verified yet is read in the background, never while the caller waits.
    if ((state == QLatin1String("file") || state == QLatin1String("rewritten"))
        && !digest.isEmpty())
        QCOMPARE(installer.needsInstall(version), std::nullopt);
    // The helper returns the answer once it is settled, so it cannot be the empty optional seen
    // above.
    QCOMPARE(settledNeedsInstall(installer, version), std::optional<bool>(expected));
    // Once known, the answer comes from the record without another read.
    QCOMPARE(installer.needsInstall(version), std::optional<bool>(expected));
}

// The manifest's digest is that of "jar bytes" in every row. What varies is the jar on disk and
// the digest noted at its install. A null value means that the file is not written.
void TestVersionManager::installState_data()
{
    QTest::addColumn<QByteArray>("jar");
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<VersionInstaller::InstallState>("expected");

    const QByteArray published = VersionInstaller::sha256Hex("jar bytes").toLatin1();
    const QByteArray older = VersionInstaller::sha256Hex("older bytes").toLatin1();
    using State = VersionInstaller::InstallState;
    QTest::newRow("missing") << QByteArray() << QByteArray() << State::Missing;
    QTest::newRow("current") << QByteArray("jar bytes") << published << State::Current;
    // A jar that matches the manifest is current even if no install ever noted its digest.
    QTest::newRow("current, no record")
        << QByteArray("jar bytes") << QByteArray() << State::Current;
    // The record equals the manifest's digest, so this release was installed once and the jar has
    // changed since.
    QTest::newRow("damaged") << QByteArray("changed") << published << State::Damaged;
    QTest::newRow("damaged, record in upper case")
        << QByteArray("changed") << published.toUpper() << State::Damaged;
    // A record edited or written by other means may end in a line feed; it must still match.
    QTest::newRow("damaged, record with newline") << QByteArray("changed") << published + '\n'
                                                  << State::Damaged;
    // The jar is just what was installed, but the manifest has moved on to another digest.
    QTest::newRow("new release") << QByteArray("older bytes") << older << State::Outdated;
    // When release and jar have both changed, the new release wins: replacing the jar is an
    // update, not a repair.
    QTest::newRow("new release, jar changed too")
        << QByteArray("changed") << older << State::Outdated;
    // Without a record nobody can say whether this jar was ever the published one, so it is not
    // called damaged.
    QTest::newRow("no record") << QByteArray("changed") << QByteArray() << State::Outdated;
}

// Puts the jar and its record in place by hand, without an install, so that each combination can
// be reached.
void TestVersionManager::installState()
{
    QFETCH(QByteArray, jar);
    QFETCH(QByteArray, record);
    QFETCH(VersionInstaller::InstallState, expected);

    VersionInstaller installer;
    const GameVersion version { QStringLiteral("1.0"),
        QStringLiteral("http://127.0.0.1:1/x.jar"),
        VersionInstaller::sha256Hex("jar bytes"),
        QString() };
    // Tests for null and not for empty, since an empty jar would be a file that exists.
    if (!jar.isNull())
        QVERIFY(writeFile(installer.jarPath(version.id), jar));
    if (!record.isNull())
        QVERIFY(writeFile(installer.installedDigestPath(version.id), record));
    // The state depends on the jar's digest, which is read in the background. Asked before that,
    // installState() might have no answer yet.
    settledNeedsInstall(installer, version);
    QCOMPARE(installer.installState(version), std::optional(expected));
}

// A successful refresh must fill the lists and store the answer byte for byte.
void TestVersionManager::refreshWritesExactCache()
{
    TestServer server;
    QVERIFY(server.listen());
    // Odd spacing and key order: the cache must hold the server's bytes, not a re-serialisation.
    const QByteArray body =
        "{ \"news\" : [ {\"title\":\"Hello\"} ],\n\t\"versions\":[{\"url\":\"u\", "
        "\"id\":\"1.0\"}] , \"extra\": 1 }\n";
    serveManifest(server, TestServer::Response::json(body));

    ManifestStore store;
    const Refreshed refreshed = refresh(store);
    // A single report, and false says that it came from the server and not from the cache.
    QCOMPARE(refreshed.ready, QList<bool> { false });
    QCOMPARE(refreshed.failed, QStringList());
    QCOMPARE(idsOf(store.versions()), QStringList { QStringLiteral("1.0") });
    QCOMPARE(titlesOf(store.news()), QStringList { QStringLiteral("Hello") });
    // The body has tabs, line feeds and an unknown member, all of which parsing and writing again
    // would change or lose.
    QCOMPARE(readFile(store.manifestCachePath()), body);
    // One refresh makes one request; a hidden retry or second fetch would show here.
    QCOMPARE(server.requests(QStringLiteral("/manifest.json")).size(), 1);
}

// Covers the ways a server can let the store down: an error status, no connection, and a 200 whose
// body is no usable manifest.
void TestVersionManager::refreshFallsBackToCache_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("reachable");

    QTest::newRow("server error") << 500 << QByteArray(R"({"error":"down"})") << true;
    QTest::newRow("not found") << 404 << QByteArray() << true;
    // The status and body are placeholders in this row, since the address handed out leads to a
    // closed port.
    QTest::newRow("unreachable") << 0 << QByteArray() << false;
    // A page from a proxy or a maintenance notice arrives with status 200, so the status alone
    // must not decide.
    QTest::newRow("not json") << 200 << QByteArray("<html>maintenance</html>") << true;
    QTest::newRow("top-level array") << 200 << QByteArray(R"([{"versions":[]}])") << true;
    QTest::newRow("versions not an array")
        << 200 << QByteArray(R"({"versions":{"id":"x","url":"u"}})") << true;
}

// With a readable cache each of these failures ends in a usable list, and the caller learns of it
// through the flag alone.
void TestVersionManager::refreshFallsBackToCache()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, reachable);

    TestServer server;
    QVERIFY(server.listen());
    serveManifest(server, TestServer::Response::json(body, status), reachable);

    ManifestStore store;
    // The store exists but has not refreshed yet, so the copy is there when it looks for it.
    QVERIFY(writeFile(store.manifestCachePath(), BASELINE));
    const Refreshed refreshed = refresh(store);
    QCOMPARE(refreshed.ready, QList<bool> { true });
    // Falling back is not reported as a failure as well; listeners would otherwise show an error
    // over a list that works.
    QCOMPARE(refreshed.failed, QStringList());
    QCOMPARE(idsOf(store.versions()), QStringList { QStringLiteral("old") });
    QCOMPARE(titlesOf(store.news()), QStringList { QStringLiteral("old news") });
    // The unusable answer must not replace the good copy, or the next offline start would have
    // nothing.
    QCOMPARE(readFile(store.manifestCachePath()), BASELINE);
}

// Pairs each kind of bad answer with a cache that is missing or unusable, so no source is left.
// The expected text is about the server's answer and not about the cache.
void TestVersionManager::refreshFailsWithoutCache_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QByteArray>("cache");
    // Empty: the reply's own error text is expected.
    QTest::addColumn<QString>("error");

    const QString invalid = QStringLiteral("Invalid manifest");
    QTest::newRow("unparsable, no cache")
        << 200 << QByteArray("{") << true << QByteArray() << invalid;
    // Both texts are bad in different ways; the message is the same as without any cache.
    QTest::newRow("unparsable, broken cache")
        << 200 << QByteArray("[]") << true << QByteArray("{\"versions\":5}") << invalid;
    QTest::newRow("server error, no cache")
        << 503 << QByteArray("busy") << true << QByteArray() << QString();
    QTest::newRow("unreachable, no cache")
        << 0 << QByteArray() << false << QByteArray() << QString();
    QTest::newRow("unreachable, broken cache")
        << 0 << QByteArray() << false << QByteArray("not json") << QString();
}

// With neither server nor cache the store must report once, keep its lists and leave the cache
// file alone.
void TestVersionManager::refreshFailsWithoutCache()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, reachable);
    QFETCH(QByteArray, cache);
    QFETCH(QString, error);

    TestServer server;
    QVERIFY(server.listen());
    const QUrl url = serveManifest(server, TestServer::Response::json(body, status), reachable);
    // The same request is made directly through Qt, so the expectation holds in whatever words the
    // installed Qt uses.
    if (error.isEmpty())
        error = qtErrorFor(url);
    // An empty expectation could be met by a report without any text.
    QVERIFY(!error.isEmpty());

    ManifestStore store;
    if (!cache.isEmpty())
        QVERIFY(writeFile(store.manifestCachePath(), cache));
    // Fills the lists through parseManifest(), which gives the failure something it could wrongly
    // clear.
    QVERIFY(store.parseManifest(BASELINE));
    const Refreshed refreshed = refresh(store);
    QCOMPARE(refreshed.failed, QStringList { error });
    QCOMPARE(refreshed.ready, QList<bool>());
    // A failure keeps what the lists held.
    QCOMPARE(idsOf(store.versions()), QStringList { QStringLiteral("old") });
    QCOMPARE(titlesOf(store.news()), QStringList { QStringLiteral("old news") });
    // A broken cache file stays as it was. In the rows without one, the empty value means that
    // none was written.
    QCOMPARE(readFile(store.manifestCachePath()), cache);
}

// Overlapping refreshes must both be answered, and the lists and the cache have to end up with the
// same document.
void TestVersionManager::refreshTwiceAtOnce()
{
    TestServer server;
    QVERIFY(server.listen());
    const QByteArray slow = R"({"versions":[{"id":"slow","url":"u"}]})";
    const QByteArray fast = R"({"versions":[{"id":"fast","url":"u"}]})";
    int calls = 0;
    serveManifest(server, [&](const TestServer::Request &) {
        // The answer depends on the order of arrival at the server: the first request gets "slow"
        // after half a second, the second gets "fast" at once.
        TestServer::Response response = TestServer::Response::json(++calls == 1 ? slow : fast);
        if (calls == 1)
            response.delayMs = 500;
        return response;
    });

    ManifestStore store;
    QSignalSpy ready(&store, &ManifestStore::manifestReady);
    store.refreshManifest();
    // Wait for the first request to arrive. Sent together, the two could reach the server in
    // either order.
    QTRY_COMPARE(calls, 1);
    store.refreshManifest();
    // Both refreshes report, so the later one neither cancels nor swallows the earlier.
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 2, 10000);
    // The reply that finished last decides.
    QCOMPARE(idsOf(store.versions()), QStringList { QStringLiteral("slow") });
    // The file agrees with the lists, so the next start shows what this session ended with.
    QCOMPARE(readFile(store.manifestCachePath()), slow);
    QCOMPARE(ready.at(0).at(0).toBool(), false);
    QCOMPARE(ready.at(1).at(0).toBool(), false);
}

// A server that begins an answer and then falls silent must not hold the refresh for good.
void TestVersionManager::refreshStalledServerTimesOut()
{
    TestServer server;
    QVERIFY(server.listen());
    TestServer::Response response = TestServer::Response::json(BASELINE);
    // The answer stops early in the body, with the connection still open.
    response.stallAfter = 10;
    serveManifest(server, response);

    ManifestStore store;
    VersionInstaller installer(nullptr, &store);
    // Pins the default of a minute before it is shortened; no other test here would notice a
    // change to it.
    QCOMPARE(store.transferTimeout(), 60000);
    // 300 milliseconds keeps the test short and well inside the ten seconds refresh() waits.
    store.setTransferTimeout(300);
    installer.setTransferTimeout(300);
    QElapsedTimer clock;
    clock.start();
    const Refreshed refreshed = refresh(store);
    // There is no cache in this test, so the timeout has to surface as a failure.
    QVERIFY(!refreshed.failed.isEmpty());
    // Qt's coarse timers may fire a little early.
    QVERIFY(clock.elapsed() >= 250);
    QVERIFY(!refreshed.failed.at(0).isEmpty());
    // Nothing of the partial answer may have reached the lists.
    QVERIFY(store.versions().isEmpty());
}

// Following a redirect from https to plain http would give up the protection the address promised.
void TestVersionManager::refreshRedirects_data()
{
    QTest::addColumn<bool>("fromHttps");
    QTest::addColumn<bool>("followed");
    QTest::newRow("http to http is followed") << false << true;
    QTest::newRow("https to http is refused") << true << false;
}

// The origin answers with a redirect to a second server, which makes it possible to count whether
// that one was contacted.
void TestVersionManager::refreshRedirects()
{
    QFETCH(bool, fromHttps);
    QFETCH(bool, followed);

    TestServer target;
    QVERIFY(target.listen());
    target.route("GET", QStringLiteral("/real.json"), TestServer::Response::json(BASELINE));
    TestServer origin(fromHttps ? TestServer::Mode::Https : TestServer::Mode::Http);
    QVERIFY(origin.listen());
    // With the certificate accepted, the redirect is the one thing left that can make the request
    // fail.
    if (fromHttps)
        origin.trustCertificate();
    serveManifest(origin, TestServer::Response::redirect(target.url(QStringLiteral("/real.json"))));

    ManifestStore store;
    const Refreshed refreshed = refresh(store);
    // Exactly one report of either kind. With no cache to fall back on, a refused redirect has to
    // end as a failure.
    QCOMPARE(refreshed.ready.size() + refreshed.failed.size(), 1);
    QCOMPARE(refreshed.ready.size(), followed ? 1 : 0);
    // The refusal must come before the second request is sent, not after its answer.
    QCOMPARE(target.requests().size(), followed ? 1 : 0);
    // The origin is asked once in either case, so the refusal is not followed by another try.
    QCOMPARE(origin.requests().size(), 1);
}

// A row has either a status or an error. The first is for a server whose list is refused, the
// second for no server and a cache that is refused.
void TestVersionManager::refreshRefusesTooManyEntries_data()
{
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QByteArray>("cache");
    QTest::addColumn<QString>("status"); // the refusal's, when the server's list is refused
    QTest::addColumn<QString>("error"); // the failure's, when nothing could be had

    // One version more than the 200000 allowed.
    const QByteArray tooMany = manifestOf(200001);
    const QString refusal = QStringLiteral("Offline - the version list has too many entries");
    const QString failure = QStringLiteral("The version list has too many entries");
    QTest::newRow("served, cache kept") << true << BASELINE << refusal << QString();
    QTest::newRow("served, no cache") << true << QByteArray() << refusal << QString();
    // Both lists are over the bound, so there is a refusal and nothing to show in its place.
    QTest::newRow("served, and so is the cache") << true << tooMany << refusal << QString();
    // An offline start with a copy an older launcher took.
    QTest::newRow("cached, offline") << false << tooMany << QString() << failure;
}

// Separates three reports: ready, refused with word on whether the cache stood in, and failed.
void TestVersionManager::refreshRefusesTooManyEntries()
{
    QFETCH(bool, reachable);
    QFETCH(QByteArray, cache);
    QFETCH(QString, status);
    QFETCH(QString, error);

    TestServer server;
    QVERIFY(server.listen());
    serveManifest(server, TestServer::Response::json(manifestOf(200001)), reachable);
    ManifestStore store;
    if (!cache.isEmpty())
        QVERIFY(writeFile(store.manifestCachePath(), cache));

    QSignalSpy ready(&store, &ManifestStore::manifestReady);
    QSignalSpy refused(&store, &ManifestStore::manifestRefused);
    QSignalSpy failed(&store, &ManifestStore::manifestFailed);
    store.refreshManifest();
    // The sum has to be exactly one, so a refusal followed by a ready or failed report is caught
    // if both have arrived. The longer wait allows for the size of the texts.
    QTRY_COMPARE_WITH_TIMEOUT(ready.size() + refused.size() + failed.size(), 1, 20000);
    // Among the rows' cache values the baseline is the one that can be used.
    const bool cacheUsed = cache == BASELINE;
    if (!status.isEmpty()) {
        QCOMPARE(refused.size(), 1);
        QCOMPARE(refused.at(0).at(0).toString(), status);
        // The second argument tells the listener whether the list now shown comes from the cache.
        QCOMPARE(refused.at(0).at(1).toBool(), cacheUsed);
    } else {
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), error);
    }
    QCOMPARE(
        idsOf(store.versions()), cacheUsed ? QStringList { QStringLiteral("old") } : QStringList());
    // Nothing of the refused list is kept.
    QCOMPARE(readFile(store.manifestCachePath()), cache);
}

// Varies how the jar travels and what it replaces; every row must end with the served bytes in
// place.
void TestVersionManager::installVerified_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("upperCase");
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<bool>("redirected");
    QTest::addColumn<bool>("oldJar");

    QTest::newRow("small, lower-case digest")
        << qsizetype(1000) << false << false << false << false;
    QTest::newRow("upper-case digest") << qsizetype(1000) << true << false << false << false;
    // Five MiB and three bytes, so the last piece is a short one, and an old jar has to be
    // replaced.
    QTest::newRow("several chunks, replaces old jar")
        << qsizetype(5 * 1024 * 1024 + 3) << false << false << false << true;
    // A chunked answer carries no Content-Length, so the total is not known in advance.
    QTest::newRow("chunked transfer")
        << qsizetype(3 * 1024 * 1024) << false << true << false << false;
    QTest::newRow("redirected") << qsizetype(4096) << true << false << true << true;
    // No bytes at all still have a valid digest, so a file of length 0 is a correct install.
    QTest::newRow("empty jar") << qsizetype(0) << false << false << false << false;
}

// Follows one version from its install through damage on disk to a new release, since each state
// builds on what the install recorded.
void TestVersionManager::installVerified()
{
    QFETCH(qsizetype, size);
    QFETCH(bool, upperCase);
    QFETCH(bool, chunked);
    QFETCH(bool, redirected);
    QFETCH(bool, oldJar);

    // Random bytes from a fixed seed: a piece lost, repeated or out of order would change the
    // content.
    const QByteArray jar = randomBytes(size, 11);
    TestServer server;
    QVERIFY(server.listen());
    TestServer::Response response;
    response.body = jar;
    response.chunked = chunked;
    // Registered for every row, but requested just by those whose version url is changed to it
    // below.
    server.route("GET",
        QStringLiteral("/moved.jar"),
        TestServer::Response::redirect(server.url(QStringLiteral("/game.jar"))));

    VersionInstaller installer;
    QString digest = VersionInstaller::sha256Hex(jar);
    if (upperCase)
        digest = digest.toUpper();
    GameVersion version = serveJar(server, response, digest);
    if (redirected)
        version.url = server.url(QStringLiteral("/moved.jar")).toString();
    const QString path = installer.jarPath(version.id);
    // The old jar has other content and another length, so remains of it would show in the
    // comparison.
    if (oldJar)
        QVERIFY(writeFile(path, "previous jar"));

    QSignalSpy finished(&installer, &VersionInstaller::installFinished);
    QSignalSpy failed(&installer, &VersionInstaller::installFailed);
    QSignalSpy progress(&installer, &VersionInstaller::downloadProgress);
    installer.install(version);
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toString(), version.id);
    QCOMPARE(failed.size(), 0);
    // The bytes are compared directly and not through the digest that the installer checked
    // itself.
    QCOMPARE(readFile(path), jar);
    // The install recorded what it verified: known at once, without reading the jar again.
    QCOMPARE(installer.needsInstall(version), std::optional<bool>(false));
    // The record is allowed beside the jar, but no temporary file of the download.
    QCOMPARE(strayBesideJar(installer, version.id, true), QStringList());
    QCOMPARE(installer.installState(version), VersionInstaller::InstallState::Current);
    // The jar changed on disk while its release did not: damaged, not an update.
    QVERIFY(writeFile(path, "bit rot"));
    // The file differs from what was recorded, so the answer has to be worked out anew before the
    // state below can be asked for.
    QCOMPARE(settledNeedsInstall(installer, version), std::optional<bool>(true));
    QCOMPARE(installer.installState(version), VersionInstaller::InstallState::Damaged);
    // The same damaged jar seen against a newer release: the state now has to be an update.
    GameVersion republished = version;
    republished.sha256 = VersionInstaller::sha256Hex("a newer jar");
    QCOMPARE(installer.installState(republished), VersionInstaller::InstallState::Outdated);
    // An empty jar need not report any progress.
    if (size > 0) {
        QVERIFY(!progress.isEmpty());
        // The last report must reach the full size, or a progress bar would stop short of its end.
        QCOMPARE(progress.last().at(0).toLongLong(), qint64(size));
        // After a redirect Qt may report the followed reply's total late; without one the
        // total is the Content-Length.
        if (!chunked && !redirected)
            QCOMPARE(progress.last().at(1).toLongLong(), qint64(size));
    }
}

// A version without a digest cannot be verified, so it must not be installed, even though the
// server would deliver it.
void TestVersionManager::installEmptyDigestRefused()
{
    TestServer server;
    QVERIFY(server.listen());
    // The empty text stands where the digest belongs; address and jar are in order.
    const GameVersion version = serveJar(server, TestServer::Response::json("jar"), QString());
    VersionInstaller installer;
    QSignalSpy finished(&installer, &VersionInstaller::installFinished);
    QSignalSpy failed(&installer, &VersionInstaller::installFailed);
    installer.install(version);
    // Reported after install() has returned.
    QCOMPARE(failed.size(), 0);
    // The report comes through the event loop, so a caller may connect or update its own state
    // after install() returns.
    QVERIFY(failed.wait(5000));
    QCOMPARE(
        failed.at(0).at(0).toString(), QStringLiteral("Checksum mismatch — download corrupted"));
    QCOMPARE(finished.size(), 0);
    QVERIFY(!QFileInfo::exists(installer.jarPath(version.id)));
    // Refused before any folder was made.
    QVERIFY(!QFileInfo::exists(m_gameDir));
}

// In closeAfter and stallAfter -1 means that the server sends the whole body; other values are
// bytes sent before it hangs up or falls silent.
void TestVersionManager::installFailureKeepsOldJar_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("closeAfter");
    QTest::addColumn<qint64>("stallAfter");
    QTest::addColumn<bool>("wrongDigest");
    QTest::addColumn<bool>("oldJar");
    // Empty: the reply's own error text is expected.
    QTest::addColumn<QString>("error");

    const QString mismatch = QStringLiteral("Checksum mismatch — download corrupted");
    QTest::newRow("digest mismatch") << 200 << qint64(-1) << qint64(-1) << true << true << mismatch;
    QTest::newRow("digest mismatch, nothing before")
        << 200 << qint64(-1) << qint64(-1) << true << false << mismatch;
    QTest::newRow("not found") << 404 << qint64(-1) << qint64(-1) << false << true << QString();
    // Less than half of the 3145728 bytes arrive, so a good part has already been stored when the
    // connection goes.
    QTest::newRow("closed mid-body")
        << 200 << qint64(1500000) << qint64(-1) << false << true << QString();
    QTest::newRow("closed mid-body, nothing before")
        << 200 << qint64(1000) << qint64(-1) << false << false << QString();
    // The connection stays open after 2000000 bytes, so the transfer timeout has to end the
    // download.
    QTest::newRow("stalled") << 200 << qint64(-1) << qint64(2000000) << false << true << QString();
}

// Whatever goes wrong, the old jar stays as it was; with no old jar the game folder is left as if
// nothing had been tried.
void TestVersionManager::installFailureKeepsOldJar()
{
    QFETCH(int, status);
    QFETCH(qint64, closeAfter);
    QFETCH(qint64, stallAfter);
    QFETCH(bool, wrongDigest);
    QFETCH(bool, oldJar);
    QFETCH(QString, error);

    const QByteArray jar = randomBytes(3 * 1024 * 1024, 5);
    TestServer server;
    QVERIFY(server.listen());
    TestServer::Response response;
    response.status = status;
    response.body = jar;
    response.closeAfter = closeAfter;
    response.stallAfter = stallAfter;
    const GameVersion version = serveJar(server,
        response,
        VersionInstaller::sha256Hex(wrongDigest ? QByteArray("something else") : jar));

    ManifestStore store;
    VersionInstaller installer(nullptr, &store);
    store.setTransferTimeout(500);
    // Long enough for a local transfer, short enough for the stalled row to finish in time.
    installer.setTransferTimeout(500);
    // The pauses between attempts are cut to milliseconds, so all retries fit into the wait below.
    installer.setRetryPauses({ 20, 40, 60 });
    const QString path = installer.jarPath(version.id);
    // Random bytes of another size than the new jar, so a partial overwrite would be visible.
    const QByteArray previous = randomBytes(200000, 9);
    if (oldJar)
        QVERIFY(writeFile(path, previous));
    // For a status error the expected text is fetched by asking Qt for the same address. The
    // cut-off and stalled rows keep it empty because their wording is not fixed.
    if (status >= 400)
        error = qtErrorFor(QUrl(version.url));

    QSignalSpy finished(&installer, &VersionInstaller::installFinished);
    QSignalSpy failed(&installer, &VersionInstaller::installFailed);
    installer.install(version);
    QVERIFY(failed.wait(20000));
    // Several attempts must end in a single report.
    QCOMPARE(failed.size(), 1);
    const QString reported = failed.at(0).at(0).toString();
    if (error.isEmpty()) {
        QVERIFY(!reported.isEmpty());
        // Qt now and then ends a reply cut short by the server without an error; then
        // the digest is what catches the short body.
        if (closeAfter < 0)
            QVERIFY(reported != QStringLiteral("Checksum mismatch — download corrupted"));
    } else {
        QCOMPARE(reported, error);
    }
    QCOMPARE(finished.size(), 0);
    if (oldJar) {
        QCOMPARE(readFile(path), previous);
        // Passing false makes the check stricter: a digest record would count too, since nothing
        // was installed.
        QCOMPARE(strayBesideJar(installer, version.id, false), QStringList());
    } else {
        QVERIFY(!QFileInfo::exists(path));
        // Folders made for the download are gone again.
        QVERIFY(!QFileInfo::exists(m_gameDir));
    }
}

// Three obstacles at different depths: the jar's own path, the folder of all versions, and the
// folder of this one.
void TestVersionManager::installUnwritable_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::newRow("jar path is a folder") << QStringLiteral("jar folder");
    QTest::newRow("versions is a file") << QStringLiteral("versions file");
    QTest::newRow("version folder is a file") << QStringLiteral("version file");
}

// The download itself is fine in each row, so the failure comes from the file system.
void TestVersionManager::installUnwritable()
{
    QFETCH(QString, obstacle);

    TestServer server;
    QVERIFY(server.listen());
    const GameVersion version = serveJar(server, randomBytes(4096, 3));
    VersionInstaller installer;
    const QString path = installer.jarPath(version.id);
    // The jar's name is taken by a folder, so its parent exists and a temporary file could still
    // be written there.
    if (obstacle == QLatin1String("jar folder"))
        QVERIFY(QDir().mkpath(path));
    else if (obstacle == QLatin1String("versions file"))
        QVERIFY(writeFile(m_gameDir + QStringLiteral("/versions"), "x"));
    else
        QVERIFY(writeFile(m_gameDir + QStringLiteral("/versions/1.0"), "x"));

    QSignalSpy finished(&installer, &VersionInstaller::installFinished);
    QSignalSpy failed(&installer, &VersionInstaller::installFailed);
    installer.install(version);
    QVERIFY(failed.wait(10000));
    // The message names the jar and not the obstacle, whichever level is blocked.
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("Cannot write ") + path);
    QCOMPARE(finished.size(), 0);
    // Asks for a regular file because in the first row the folder at that path is still there.
    QVERIFY(!QFileInfo(path).isFile());
}

void TestVersionManager::installDiskFullMidStream()
{
    // A file size limit makes writes past it fail the way a full disk does.
    TestServer server;
    QVERIFY(server.listen());
    // Four times the limit set below, so the failure comes after a good part has been written.
    const GameVersion version = serveJar(server, randomBytes(4 * 1024 * 1024, 21));
    VersionInstaller installer;
    const QString path = installer.jarPath(version.id);
    const QByteArray previous = randomBytes(100000, 2);
    // Written before the limit applies; the old jar is not what is being tested for size.
    QVERIFY(writeFile(path, previous));

    QSignalSpy finished(&installer, &VersionInstaller::installFinished);
    QSignalSpy failed(&installer, &VersionInstaller::installFailed);
    rlimit saved {};
    // The limit holds for the whole process, so the old value is needed to put it back.
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Passing the limit raises SIGXFSZ, which would end the test program. Ignored, the write fails
    // with an error instead, as on a full disk.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Only the soft limit is lowered. The hard limit stays, so an ordinary process may raise the
    // soft one again.
    limited.rlim_cur = 1024 * 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    installer.install(version);
    // The outcome is kept and judged later: a failed QVERIFY returns from the function and would
    // leave the limit and the signal setting in force.
    const bool reported = failed.wait(20000) || !finished.isEmpty();
    // Both settings go back before any check that reads or writes files.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(reported);
    QCOMPARE(finished.size(), 0);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("Cannot write ") + path);
    // The old jar survives because the new one does not replace it until it is complete.
    QCOMPARE(readFile(path), previous);
    QCOMPARE(strayBesideJar(installer, version.id, false), QStringList());
}

// No level of the game folder exists, so the install has to create the whole chain.
void TestVersionManager::installCreatesMissingFolders()
{
    const QByteArray jar = randomBytes(2048, 4);
    TestServer server;
    QVERIFY(server.listen());
    const GameVersion version = serveJar(server, jar, QStringLiteral("2.0"));
    // Overrides the folder from init() before the installer is made.
    Settings::get().setGameDir(m_dir->path() + QStringLiteral("/deep/er/game"));
    VersionInstaller installer;
    QSignalSpy finished(&installer, &VersionInstaller::installFinished);
    installer.install(version);
    QVERIFY(finished.wait(10000));
    // The path is written out in full, so a fault in jarPath() cannot hide on both sides of the
    // comparison.
    QCOMPARE(
        readFile(m_dir->path() + QStringLiteral("/deep/er/game/versions/2.0/tarnwick-2.0.jar")),
        jar);
    QVERIFY(installer.isInstalled(version.id));
}

// Two installs of the same version overlap and aim at the same jar.
void TestVersionManager::installTwiceAtOnce()
{
    const QByteArray jar = randomBytes(2 * 1024 * 1024, 8);
    TestServer server;
    QVERIFY(server.listen());
    const GameVersion version = serveJar(server, jar);
    VersionInstaller installer;
    QSignalSpy finished(&installer, &VersionInstaller::installFinished);
    QSignalSpy failed(&installer, &VersionInstaller::installFailed);
    installer.install(version);
    installer.install(version);
    // Each call gets its own report, so neither caller is left waiting.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 20000);
    QCOMPARE(failed.size(), 0);
    QCOMPARE(readFile(installer.jarPath(version.id)), jar);
    // The two must not trip over each other's temporary files or leave one behind.
    QCOMPARE(strayBesideJar(installer, version.id, true), QStringList());
}

// Copies the jar straight to its place without an install, so no digest is recorded. Launching
// does not need one.
bool TestVersionManager::installFixture(VersionInstaller &installer, const QString &id)
{
#ifdef TARNWICK_GAME_FIXTURE_JAR
    // Also selects the JDK that belongs to the fixture; a test that wants another program must set
    // it after this call.
    Settings::get().setJavaPath(QStringLiteral(TARNWICK_JAVA));
    const QString path = installer.jarPath(id);
    QDir().mkpath(QFileInfo(path).path());
    // QFile::copy() does not overwrite, so a second call for the same id within one test gives
    // false.
    return QFile::copy(QStringLiteral(TARNWICK_GAME_FIXTURE_JAR), path);
#else
    // Built without the fixture, the launch tests that need it are skipped instead of failing.
    Q_UNUSED(installer)
    Q_UNUSED(id)
    return false;
#endif
}

QString TestVersionManager::writeScript(const QString &name, const QByteArray &body)
{
    const QString path = m_dir->path() + QLatin1Char('/') + name;
    // The interpreter line makes the file a program the system can start directly, and callers
    // pass just the body.
    if (!writeFile(path, "#!/bin/sh\n" + body))
        return {};
    // Without the execute permission the script could not be started in place of Java.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// A macro and not a function, because QSKIP returns from the function it stands in and must leave
// the test itself. The do-while makes it a single statement after which a semicolon fits.
#define REQUIRE_FIXTURE(installer, id)                                                             \
    do {                                                                                           \
        if (!installFixture(installer, id))                                                        \
            QSKIP("the game fixture needs a JDK");                                                 \
    } while (false)

namespace {

// The lines of the log, each batch split into its lines.
QStringList logOf(const QSignalSpy &spy)
{
    // One signal may carry several lines joined by line feeds. Splitting them keeps the tests
    // independent of how the output was grouped.
    QStringList lines;
    for (const QList<QVariant> &args : spy)
        lines.append(args.at(0).toString().split(QLatin1Char('\n')));
    return lines;
}

// The lines of one stream only.
QStringList logOf(const QSignalSpy &spy, GameProcess::Stream stream)
{
    QStringList lines;
    for (const QList<QVariant> &args : spy) {
        // The second argument names the stream the batch belongs to, so a batch is taken or left
        // as a whole.
        if (args.at(1).value<GameProcess::Stream>() == stream)
            lines.append(args.at(0).toString().split(QLatin1Char('\n')));
    }
    return lines;
}

}

// JAR in the expected command line is replaced by the real path. gameArgs lists what the game
// itself must receive.
void TestVersionManager::launchArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("shownArgs");
    QTest::addColumn<QStringList>("gameArgs");

    // The two -X options move in front of -jar, where the JVM reads them; the others follow the
    // jar and keep their order.
    QTest::newRow("options sorted around the jar")
        << QStringList { QStringLiteral("-Xmx2G"),
               QStringLiteral("--username"),
               QStringLiteral("ann"),
               QStringLiteral("-XX:+UseG1GC") }
        << QStringLiteral("-Xmx2G -XX:+UseG1GC -jar JAR --username ann")
        << QStringList { QStringLiteral("--username"), QStringLiteral("ann") };
    QTest::newRow("no arguments") << QStringList() << QStringLiteral("-jar JAR") << QStringList();
    // "two words" stays a single argument although the command line shown has no quotes, and -Dx=1
    // goes to the JVM even from the middle of the list.
    QTest::newRow("values and blanks kept in order") << QStringList { QStringLiteral("--a"),
        QStringLiteral("two words"),
        QStringLiteral("-Dx=1"),
        QStringLiteral("plain") } << QStringLiteral("-Dx=1 -jar JAR --a two words plain")
                                                     << QStringList { QStringLiteral("--a"),
                                                            QStringLiteral("two words"),
                                                            QStringLiteral("plain") };
}

// Compares the complete log of a run, so extra, missing or misplaced lines all show.
void TestVersionManager::launchArguments()
{
    QFETCH(QStringList, args);
    QFETCH(QString, shownArgs);
    QFETCH(QStringList, gameArgs);

    VersionInstaller installer;
    GameLauncher launcher;
    REQUIRE_FIXTURE(installer, QStringLiteral("1.0"));
    QSignalSpy log(&launcher, &GameLauncher::gameLog);
    QSignalSpy exited(&launcher, &GameLauncher::gameExited);
    QString error;
    // True means that the launch was accepted; how the game ended comes later through gameExited.
    QVERIFY(launcher.launch(QStringLiteral("1.0"), &error, args));
    QVERIFY(error.isEmpty());
    QVERIFY(exited.wait(20000));

    // Two lines from the launcher come first: the command and its working directory. The fixture
    // then prints one line for each argument it received.
    QStringList expected { QStringLiteral("> ") + QStringLiteral(TARNWICK_JAVA) + QLatin1Char(' ')
            + QString(shownArgs).replace(
                QStringLiteral("JAR"), installer.jarPath(QStringLiteral("1.0"))),
        QStringLiteral("  (working dir: ") + m_gameDir + QLatin1Char(')'),
        QStringLiteral("fixture started") };
    for (const QString &arg : gameArgs)
        expected.append(QStringLiteral("arg: ") + arg);
    // The exit line closes the log, after all output of the game.
    expected.append(QStringLiteral("process exited (code 0)"));
    QCOMPARE(logOf(log), expected);
    QCOMPARE(exited.size(), 1);
    QCOMPARE(exited.at(0).at(0).toInt(), 0);
}

// The account's values come from a server. Whatever they begin with, they stay values of the
// game's arguments: as options of the JVM the first would run a command once the heap runs out.
void TestVersionManager::launchAccountValuesStayGameArguments()
{
    VersionInstaller installer;
    GameLauncher launcher;
    REQUIRE_FIXTURE(installer, QStringLiteral("1.0"));
    // This file would appear if the JVM took the username for an option and ran its command.
    const QString touched = m_dir->filePath(QStringLiteral("touched"));
    // The JVM hands the command to the shell; the temporary folder's name has a blank.
    const QString hostile = QStringLiteral("-XX:OnOutOfMemoryError=touch '") + touched + u'\'';
    // Each value begins like a JVM option: one runs a command, the others change the heap size.
    const QStringList account { QStringLiteral("--username"),
        hostile,
        QStringLiteral("--uuid"),
        QStringLiteral("-Xms1m"),
        QStringLiteral("--token"),
        QStringLiteral("-Xmx4m") };
    QSignalSpy log(&launcher, &GameLauncher::gameLog);
    QSignalSpy exited(&launcher, &GameLauncher::gameExited);
    // The profile's options still go before the jar and its other words after it.
    QVERIFY(launcher.launch(QStringLiteral("1.0"),
        nullptr,
        { QStringLiteral("-Xmx32m"), QStringLiteral("--oom") },
        account));
    // The wait is longer than elsewhere because the fixture first has to fill its heap.
    QVERIFY(exited.wait(60000));
    // The heap did run out, and no command ran.
    QVERIFY(logOf(log, GameProcess::Stream::Error)
                .join(QLatin1Char('\n'))
                .contains(QLatin1String("java.lang.OutOfMemoryError")));
    // Means something only together with the check above: without the error the command would have
    // had no occasion to run.
    QVERIFY(!QFileInfo::exists(touched));

    const QStringList lines = logOf(log);
    // -Xmx32m stands before the jar while the account's -Xms1m and -Xmx4m stay behind it. The last
    // is the token's value and is therefore masked.
    QCOMPARE(lines.at(0),
        QStringLiteral("> ") + QStringLiteral(TARNWICK_JAVA) + QStringLiteral(" -Xmx32m -jar ")
            + installer.jarPath(QStringLiteral("1.0")) + QStringLiteral(" --oom --username ")
            + hostile + QStringLiteral(" --uuid -Xms1m --token ********"));
    // What the fixture echoed, with the token masked in the game's output as well.
    const QStringList received { QStringLiteral("fixture started"),
        QStringLiteral("arg: --oom"),
        QStringLiteral("arg: --username"),
        QStringLiteral("arg: ") + hostile,
        QStringLiteral("arg: --uuid"),
        QStringLiteral("arg: -Xms1m"),
        QStringLiteral("arg: --token"),
        QStringLiteral("arg: ********") };
    // Compares the beginning alone, since more output may follow once the heap runs out.
    QCOMPARE(logOf(log, GameProcess::Stream::Output).mid(0, received.size()), received);
}

// The token must not reach the log, neither in the command line nor in what the game prints, while
// the game still has to receive it.
void TestVersionManager::launchMasksToken()
{
    VersionInstaller installer;
    GameLauncher launcher;
    REQUIRE_FIXTURE(installer, QStringLiteral("1.0"));
    const QString token = QStringLiteral("tok-4f9a2c");
    QSignalSpy log(&launcher, &GameLauncher::gameLog);
    QSignalSpy exited(&launcher, &GameLauncher::gameExited);
    // --show makes the fixture print the value of the option named after it, so the token comes
    // back in the game's own output.
    QVERIFY(launcher.launch(QStringLiteral("1.0"),
        nullptr,
        { QStringLiteral("--username"),
            QStringLiteral("ann"),
            QStringLiteral("--token"),
            token,
            QStringLiteral("--show"),
            QStringLiteral("--username"),
            QStringLiteral("--show"),
            QStringLiteral("--token") }));
    QVERIFY(exited.wait(20000));
    const QStringList lines = logOf(log);
    // Just the word after --token is masked. The --token at the very end has no value and stays as
    // it is.
    QVERIFY(lines.at(0).endsWith(
        QStringLiteral(" --username ann --token ******** --show --username --show --token")));
    // Covers the launcher's lines and both streams of the game.
    for (const QString &line : lines)
        QVERIFY2(!line.contains(token), qPrintable(line));
    // Masking replaces exactly the token, so the game got it unchanged.
    QVERIFY(lines.contains(QStringLiteral("arg: ********")));
    // Text on both sides of the mask survives, which shows that just the token was replaced and
    // not the rest of the line.
    QVERIFY(lines.contains(QStringLiteral("value of --token is ******** (end)")));
    // Other values are shown in the clear; nothing but the token is masked.
    QVERIFY(lines.contains(QStringLiteral("value of --username is ann (end)")));
}

void TestVersionManager::launchMasksTokenInBatch()
{
    // Lines written at once arrive together. A token within one of them is masked; a token
    // with a line feed in it matches no line, so nothing of two lines is masked for it.
    const QString program = writeScript(QStringLiteral("batch"),
        "printf 'first\\nkey=tok-91 (middle)\\n  tok-91\\nxab\\ncdx\\nlast\\n'\n");
    QVERIFY(!program.isEmpty());
    VersionInstaller installer;
    GameLauncher launcher;
    // The script ignores its arguments, so any file will do as the jar. It has to exist because
    // launch() refuses a version that is not installed.
    QVERIFY(writeFile(installer.jarPath(QStringLiteral("1.0")), "jar"));
    // The launcher starts whatever the setting names, which lets a script with exact output stand
    // in for Java.
    Settings::get().setJavaPath(program);
    QSignalSpy log(&launcher, &GameLauncher::gameLog);
    QSignalSpy exited(&launcher, &GameLauncher::gameExited);
    QVERIFY(launcher.launch(QStringLiteral("1.0"),
        nullptr,
        { QStringLiteral("--token"),
            QStringLiteral("tok-91"),
            QStringLiteral("--token"),
            QStringLiteral("ab\ncd") }));
    QVERIFY(exited.wait(20000));
    const QStringList lines = logOf(log);
    // The command line shows neither token.
    QVERIFY(lines.at(0).endsWith(QStringLiteral(" --token ******** --token ********")));
    // Skips the command and working directory lines. The line with the indented token loses its
    // leading blanks, and "xab" and "cdx" stay although together they contain "ab", a line feed
    // and "cd".
    QCOMPARE(lines.mid(2),
        (QStringList { QStringLiteral("first"),
            QStringLiteral("key=******** (middle)"),
            QStringLiteral("********"),
            QStringLiteral("xab"),
            QStringLiteral("cdx"),
            QStringLiteral("last"),
            QStringLiteral("process exited (code 0)") }));
    // They did come as one batch, or the line feed in the token would prove nothing.
    const QString batch = QStringLiteral("first\nkey=******** (middle)\n********\nxab\ncdx\nlast");
    // Looks for one signal that carries all six lines; logOf() would hide whether they came in one
    // or in several.
    bool together = false;
    for (const QList<QVariant> &args : log)
        together = together || args.at(0).toString() == batch;
    QVERIFY(together);
}

// Checks how lines are cleaned and to which stream each one is assigned.
void TestVersionManager::launchOutputLines()
{
    VersionInstaller installer;
    GameLauncher games;
    REQUIRE_FIXTURE(installer, QStringLiteral("1.0"));
    QSignalSpy log(&games, &GameLauncher::gameLog);
    QSignalSpy exited(&games, &GameLauncher::gameExited);
    QVERIFY(games.launch(QStringLiteral("1.0"),
        nullptr,
        { QStringLiteral("--crlf"),
            QStringLiteral("--stderr"),
            QStringLiteral("  on stderr"),
            QStringLiteral("--pwd") }));
    QVERIFY(exited.wait(20000));
    // The two channels are read apart: each keeps its order, and across them lines come as
    // they are read, so the error line's place among the others is not fixed.
    const QStringList output { QStringLiteral("fixture started"),
        QStringLiteral("arg: --crlf"),
        QStringLiteral("arg: --stderr"),
        QStringLiteral("arg:   on stderr"),
        QStringLiteral("arg: --pwd"),
        QStringLiteral("crlf line"),
        QStringLiteral("indented line"),
        QStringLiteral("cwd: ") + m_gameDir };
    // The carriage return and the leading blanks of whole lines are gone, while the blanks inside
    // "arg:   on stderr" stay.
    QCOMPARE(logOf(log, GameProcess::Stream::Output), output);
    QCOMPARE(logOf(log, GameProcess::Stream::Error), QStringList { QStringLiteral("on stderr") });
    const QStringList launcher = logOf(log, GameProcess::Stream::Launcher);
    // The command, the working directory and the exit.
    QCOMPARE(launcher.size(), 3);
    QVERIFY(launcher.at(0).startsWith(QStringLiteral("> ")));
    // Eight lines of output, one error line and three from the launcher make twelve, so no line is
    // left without a stream.
    QCOMPARE(logOf(log).size(), output.size() + 1 + launcher.size());
    QCOMPARE(logOf(log).last(), QStringLiteral("process exited (code 0)"));
}

void TestVersionManager::launchPiecesOfOneLine()
{
    // A line written in pieces is still one line, also when the token is the part cut.
    const QString program = writeScript(QStringLiteral("pieces"),
        "printf 'first half '; sleep 0.05; printf 'second half\\n'\n"
        "printf 'key=tok-'; sleep 0.05; printf '77x end\\n'\n"
        "printf 'last line without end'\n");
    QVERIFY(!program.isEmpty());
    VersionInstaller installer;
    GameLauncher launcher;
    QVERIFY(writeFile(installer.jarPath(QStringLiteral("1.0")), "jar"));
    Settings::get().setJavaPath(program);
    QSignalSpy log(&launcher, &GameLauncher::gameLog);
    QSignalSpy exited(&launcher, &GameLauncher::gameExited);
    QVERIFY(launcher.launch(
        QStringLiteral("1.0"), nullptr, { QStringLiteral("--token"), QStringLiteral("tok-77x") }));
    QVERIFY(exited.wait(20000));
    const QStringList expected { QStringLiteral("first half second half"),
        QStringLiteral("key=******** end"),
        QStringLiteral("last line without end"),
        QStringLiteral("process exited (code 0)") };
    // The pauses make the halves arrive separately. "tok-" and "77x" are joined before masking, or
    // neither half would match the token. The last line has no line feed and still comes before
    // the exit line.
    QCOMPARE(logOf(log).mid(2), expected);
}

void TestVersionManager::launchShowsUnfinishedLine()
{
    // A prompt without a line end still shows up while the game waits.
    const QString program =
        writeScript(QStringLiteral("prompt"), "printf 'ready> '; exec sleep 60\n");
    QVERIFY(!program.isEmpty());
    VersionInstaller installer;
    GameLauncher launcher;
    // Needed just to pass the check for an installed version.
    QVERIFY(writeFile(installer.jarPath(QStringLiteral("1.0")), "jar"));
    Settings::get().setJavaPath(program);
    QSignalSpy log(&launcher, &GameLauncher::gameLog);
    QSignalSpy exited(&launcher, &GameLauncher::gameExited);
    QVERIFY(launcher.launch(QStringLiteral("1.0"), nullptr, {}));
    // The third line is the prompt; the first two are the launcher's own.
    QTRY_COMPARE_WITH_TIMEOUT(logOf(log).size(), 3, 10000);
    // The blank after the prompt is trimmed like that of any other line.
    QCOMPARE(logOf(log).at(2), QStringLiteral("ready>"));
    // The prompt was shown while the process was still alive and not flushed by its end.
    QCOMPARE(exited.size(), 0);
    // The processes are children of the launcher, which is how a test gets hold of one.
    const QList<QProcess *> processes = launcher.findChildren<QProcess *>();
    QCOMPARE(processes.size(), 1);
    // exec has replaced the shell with sleep, so the kill ends the waiting process itself and
    // leaves no orphan holding the output open.
    processes.first()->kill();
    QVERIFY(exited.wait(10000));
}

void TestVersionManager::launchExitCode_data()
{
    QTest::addColumn<int>("code");
    QTest::newRow("success") << 0;
    QTest::newRow("failure") << 3;
    // An exit status has eight bits on this platform, so 255 is the highest a program can return.
    QTest::newRow("highest") << 255;
}

// The code the fixture is told to return must reach both the signal and the last log line.
void TestVersionManager::launchExitCode()
{
    QFETCH(int, code);
    VersionInstaller installer;
    GameLauncher launcher;
    REQUIRE_FIXTURE(installer, QStringLiteral("1.0"));
    QSignalSpy log(&launcher, &GameLauncher::gameLog);
    QSignalSpy exited(&launcher, &GameLauncher::gameExited);
    QVERIFY(launcher.launch(
        QStringLiteral("1.0"), nullptr, { QStringLiteral("--exit"), QString::number(code) }));
    QVERIFY(exited.wait(20000));
    // One process, one report.
    QCOMPARE(exited.size(), 1);
    QCOMPARE(exited.at(0).at(0).toInt(), code);
    QCOMPARE(logOf(log).last(), QStringLiteral("process exited (code %1)").arg(code));
    // The finished process is released.
    QTRY_VERIFY(launcher.findChildren<QProcess *>().isEmpty());
}

// A process ended by a signal must be told apart from one that returned a code.
void TestVersionManager::launchCrash()
{
    VersionInstaller installer;
    GameLauncher launcher;
    REQUIRE_FIXTURE(installer, QStringLiteral("1.0"));
    QSignalSpy log(&launcher, &GameLauncher::gameLog);
    QSignalSpy exited(&launcher, &GameLauncher::gameExited);
    QVERIFY(launcher.launch(
        QStringLiteral("1.0"), nullptr, { QStringLiteral("--sleep"), QStringLiteral("60000") }));
    // Seeing the argument echoed proves that the game itself is running; a kill before that could
    // hit the JVM while it starts.
    QTRY_VERIFY_WITH_TIMEOUT(logOf(log).contains(QStringLiteral("arg: 60000")), 20000);
    const QList<QProcess *> processes = launcher.findChildren<QProcess *>();
    QCOMPARE(processes.size(), 1);
    // The signal is sent from outside and not through QProcess, as the system would do it.
    QCOMPARE(::kill(static_cast<pid_t>(processes.first()->processId()), SIGKILL), 0);
    QVERIFY(exited.wait(20000));
    QCOMPARE(exited.size(), 1);
    const QString last = logOf(log).last();
    // The number is taken from the signal because its value after a crash is not what matters; log
    // and signal just have to agree.
    QCOMPARE(last, QStringLiteral("process CRASHED (code %1)").arg(exited.at(0).at(0).toInt()));
}

void TestVersionManager::launchUnstartable_data()
{
    QTest::addColumn<QString>("javaPath");
    QTest::newRow("missing program") << QStringLiteral("/nonexistent/bin/java");
    // NOEXEC is replaced in the test by a script without the execute permission.
    QTest::newRow("not executable") << QStringLiteral("NOEXEC");
    // With no path and no private runtime in the game folder there is no program to start.
    QTest::newRow("empty, no private runtime") << QString();
}

// Three causes, one outcome: the start is accepted, fails later and is reported once.
void TestVersionManager::launchUnstartable()
{
    QFETCH(QString, javaPath);
    if (javaPath == QLatin1String("NOEXEC")) {
        javaPath = m_dir->path() + QStringLiteral("/java");
        // The content would run if it were allowed to, so the missing permission alone stops it.
        QVERIFY(writeFile(javaPath, "#!/bin/sh\nexit 0\n"));
    }
    VersionInstaller installer;
    GameLauncher launcher;
    QVERIFY(writeFile(installer.jarPath(QStringLiteral("1.0")), "jar"));
    // Set after the jar is in place; the launch reads the setting when it is called.
    Settings::get().setJavaPath(javaPath);
    QSignalSpy log(&launcher, &GameLauncher::gameLog);
    QSignalSpy exited(&launcher, &GameLauncher::gameExited);
    QSignalSpy started(&launcher, &GameLauncher::gameStarted);
    QSignalSpy failed(&launcher, &GameLauncher::gameFailedToStart);
    // The start is not waited for: the outcome comes after launch() has returned.
    QString error;
    QVERIFY(launcher.launch(QStringLiteral("1.0"), &error, {}));
    QVERIFY(error.isEmpty());
    QCOMPARE(failed.size(), 0);
    // A game counts as running from the moment its launch is accepted, even before the process has
    // started.
    QCOMPARE(launcher.runningGames(), 1);
    QVERIFY(failed.wait(20000));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).at(0).toString(),
        QStringLiteral("Failed to start java — check java path in settings"));
    QCOMPARE(started.size(), 0);
    // The failure has to take the count back down, or the launcher would believe in a running game
    // for good.
    QCOMPARE(launcher.runningGames(), 0);
    QVERIFY(!launcher.isGameRunning());
    const QStringList lines = logOf(log);
    // The command, the working directory and the failure. No exit line, since nothing ran.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0),
        QStringLiteral("> ") + javaPath + QStringLiteral(" -jar ")
            + installer.jarPath(QStringLiteral("1.0")));
    QCOMPARE(lines.at(1), QStringLiteral("  (working dir: ") + m_gameDir + QLatin1Char(')'));
    // The system's own reason stands between the two fixed parts; the length check below makes
    // sure it is not empty.
    QVERIFY(lines.at(2).startsWith(QStringLiteral("FAILED TO START: ")));
    QVERIFY(lines.at(2).endsWith(QStringLiteral(" — check the java path in Settings")));
    QVERIFY(
        lines.at(2).size() > int(qstrlen("FAILED TO START:  — check the java path in Settings")));
    // The QProcess is removed later through the event loop, hence the repeated check.
    QTRY_VERIFY(launcher.findChildren<QProcess *>().isEmpty());

    // A later game's exit is the only one reported: the failed start adds none.
    if (!installFixture(installer, QStringLiteral("2.0")))
        return;
    QVERIFY(launcher.launch(QStringLiteral("2.0"), nullptr, {}));
    QVERIFY(exited.wait(20000));
    // The spy has been attached since before the failed start, so an exit reported for that one
    // would make this 2.
    QCOMPARE(exited.size(), 1);
}

// A version without a jar is the one case here in which launch() itself returns false.
void TestVersionManager::launchNotInstalled()
{
    GameLauncher launcher;
    // A program that exists, so the missing jar is the sole reason for the refusal.
    Settings::get().setJavaPath(QStringLiteral("/bin/true"));
    QSignalSpy log(&launcher, &GameLauncher::gameLog);
    QString error;
    QVERIFY(!launcher.launch(QStringLiteral("9.9"), &error, { QStringLiteral("--x") }));
    QCOMPARE(error, QStringLiteral("Version not installed"));
    // Callers may pass no place for the error text, on the failing path too.
    QVERIFY(!launcher.launch(QStringLiteral("9.9"), nullptr, {}));
    // The refusal comes before the command is logged and before a process is made.
    QCOMPARE(log.size(), 0);
    QVERIFY(launcher.findChildren<QProcess *>().isEmpty());
}

// One launcher can run several games of the same version, each with its own exit code.
void TestVersionManager::launchTwoAtOnce()
{
    VersionInstaller installer;
    GameLauncher launcher;
    REQUIRE_FIXTURE(installer, QStringLiteral("1.0"));
    QSignalSpy log(&launcher, &GameLauncher::gameLog);
    QSignalSpy exited(&launcher, &GameLauncher::gameExited);
    // The first game sleeps, so the second starts while it is still there.
    QVERIFY(launcher.launch(QStringLiteral("1.0"),
        nullptr,
        { QStringLiteral("--sleep"),
            QStringLiteral("300"),
            QStringLiteral("--exit"),
            QStringLiteral("3") }));
    QVERIFY(launcher.launch(
        QStringLiteral("1.0"), nullptr, { QStringLiteral("--exit"), QStringLiteral("4") }));
    QTRY_COMPARE_WITH_TIMEOUT(exited.size(), 2, 30000);
    QList<int> codes { exited.at(0).at(0).toInt(), exited.at(1).at(0).toInt() };
    // Which game ends first is not certain, so the codes are compared in sorted order.
    std::sort(codes.begin(), codes.end());
    QCOMPARE(codes, (QList<int> { 3, 4 }));
    const QStringList lines = logOf(log);
    // Each exit line appears once, so the two runs did not share or overwrite their codes.
    QCOMPARE(lines.count(QStringLiteral("process exited (code 3)")), 1);
    QCOMPARE(lines.count(QStringLiteral("process exited (code 4)")), 1);
    QCOMPARE(lines.count(QStringLiteral("fixture started")), 2);
}

// "java" and an empty setting mean the private runtime if there is one. Anything else is taken as
// the player's own choice.
void TestVersionManager::launchJavaPathRule_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("runtime");
    QTest::addColumn<bool>("usesRuntime");

    QTest::newRow("java, runtime present") << QStringLiteral("java") << true << true;
    QTest::newRow("empty, runtime present") << QString() << true << true;
    // The comparison respects case, so "Java" names a program of its own and is not the default.
    QTest::newRow("Java differs in case") << QStringLiteral("Java") << true << false;
    // OWN stands for the JDK of the test build, whose path is known just at compile time.
    QTest::newRow("own path, runtime present") << QStringLiteral("OWN") << true << false;
    QTest::newRow("java, no runtime") << QStringLiteral("java") << false << false;
}

// The program chosen is read from the command line in the log, which is there whether or not the
// start succeeds.
void TestVersionManager::launchJavaPathRule()
{
    QFETCH(QString, setting);
    QFETCH(bool, runtime);
    QFETCH(bool, usesRuntime);

    VersionInstaller installer;
    GameLauncher launcher;
    REQUIRE_FIXTURE(installer, QStringLiteral("1.0"));
    if (setting == QLatin1String("OWN"))
        setting = QStringLiteral(TARNWICK_JAVA);
    // The place inside the game folder where the private runtime is looked for.
    const QString runtimeJava = m_gameDir + QStringLiteral("/runtime/jre-11/bin/java");
    if (runtime) {
        QVERIFY(QDir().mkpath(QFileInfo(runtimeJava).path()));
        // A link to the real JDK saves copying one, and its differing path shows which program was
        // chosen.
        QVERIFY(QFile::link(QStringLiteral(TARNWICK_JAVA), runtimeJava));
    }
    // Comes after the fixture is installed, which sets the path itself.
    Settings::get().setJavaPath(setting);
    QSignalSpy log(&launcher, &GameLauncher::gameLog);
    QSignalSpy exited(&launcher, &GameLauncher::gameExited);
    QSignalSpy running(&launcher, &GameLauncher::gameStarted);
    QSignalSpy failed(&launcher, &GameLauncher::gameFailedToStart);
    QVERIFY(launcher.launch(QStringLiteral("1.0"), nullptr, {}));
    // Either outcome ends the wait, as some rows are expected to fail.
    QTRY_COMPARE_WITH_TIMEOUT(running.size() + failed.size(), 1, 20000);
    const bool started = running.size() == 1;
    const QString program = usesRuntime ? runtimeJava : setting;
    QVERIFY(!log.isEmpty());
    QCOMPARE(logOf(log).first(),
        QStringLiteral("> ") + program + QStringLiteral(" -jar ")
            + installer.jarPath(QStringLiteral("1.0")));
    // "Java" is not on the search path; the others are real Java executables.
    const bool startable = usesRuntime || setting != QLatin1String("Java");
    // On a machine without java on its search path the rows that say "java" are not judged by
    // whether they started; the log line above has been checked already.
    if (!QStandardPaths::findExecutable(QStringLiteral("java")).isEmpty()
        || setting != QLatin1String("java"))
        QCOMPARE(started, startable);
    // Lets the game end before the launcher is destroyed at the end of the test.
    if (started)
        QVERIFY(exited.wait(20000));
}

void TestVersionManager::launchFloodReportsExitLast()
{
    // A backlog is read in slices; the exit line still comes after the last of it.
    VersionInstaller installer;
    GameLauncher launcher;
    REQUIRE_FIXTURE(installer, QStringLiteral("1.0"));
    QSignalSpy log(&launcher, &GameLauncher::gameLog);
    QSignalSpy exited(&launcher, &GameLauncher::gameExited);
    // Far more output than one read takes in.
    const int lines = 100000;
    QVERIFY(launcher.launch(
        QStringLiteral("1.0"), nullptr, { QStringLiteral("--flood"), QString::number(lines) }));
    QVERIFY(exited.wait(60000));
    const QStringList all = logOf(log);
    QCOMPARE(all.last(), QStringLiteral("process exited (code 0)"));
    // The line just before the exit is the very last one the game wrote.
    QCOMPARE(all.at(all.size() - 2), QStringLiteral("line %1").arg(lines));
    // Comparing the number as well finds lines lost or doubled in the middle. The anchors keep
    // lines such as the echoed arguments out.
    QCOMPARE(all.filter(QRegularExpression(QStringLiteral("^line \\d+$"))).size(), lines);
}

namespace {

// Takes the folder as a parameter, as the helpers here have no access to the test's members.
QString logsDir(const QString &gameDir)
{
    return gameDir + QStringLiteral("/logs");
}

// The pattern asks for a year at the start, so latest.log is not among the results. Sorting by
// name puts earlier dates first.
QStringList datedLogs(const QString &gameDir)
{
    return QDir(logsDir(gameDir))
        .entryList({ QStringLiteral("20[0-9][0-9]-*_*.log") }, QDir::Files, QDir::Name);
}

}

// The log file must hold what the console showed, including the masking and the final exit line.
void TestVersionManager::launchWritesLogFile()
{
    VersionInstaller installer;
    GameLauncher launcher;
    REQUIRE_FIXTURE(installer, QStringLiteral("1.0"));
    const QString token = QStringLiteral("tok-5e11a");
    QSignalSpy log(&launcher, &GameLauncher::gameLog);
    QSignalSpy exited(&launcher, &GameLauncher::gameExited);
    // The token reaches the output by two ways, through --show on the normal stream and inside a
    // warning on the error stream.
    QVERIFY(launcher.launch(QStringLiteral("1.0"),
        nullptr,
        { QStringLiteral("--token"),
            token,
            QStringLiteral("--show"),
            QStringLiteral("--token"),
            QStringLiteral("--stderr"),
            QStringLiteral("warning: ") + token,
            QStringLiteral("--exit"),
            QStringLiteral("3") }));
    QVERIFY(exited.wait(20000));

    // Every line the console got, in the same order, errors marked; written once the run is
    // over, without holding anyone up.
    QStringList expected;
    // The expected file is built from the signals, so it follows the order in which the two
    // streams really arrived in this run.
    for (const QList<QVariant> &args : log) {
        const auto stream = args.at(1).value<GameProcess::Stream>();
        for (const QString &text : args.at(0).toString().split(QLatin1Char('\n')))
            expected.append(
                stream == GameProcess::Stream::Error ? QStringLiteral("[stderr] ") + text : text);
    }
    // Makes sure that the marked line is there at all; a run without error output would pass the
    // comparison below without testing the mark.
    QVERIFY(expected.contains(QStringLiteral("[stderr] warning: ********")));
    QCOMPARE(expected.last(), QStringLiteral("process exited (code 3)"));
    const QString path = logsDir(m_gameDir) + QStringLiteral("/latest.log");
    // The file is finished some time after gameExited, so the comparison is repeated until it
    // holds.
    QTRY_COMPARE(
        QString::fromUtf8(readFile(path)), expected.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    QVERIFY(!readFile(path).contains(token.toUtf8()));
    // TARNWICK_JAVA is a string literal here, which lets the preprocessor text be joined to its
    // neighbours.
    QVERIFY(readFile(path).startsWith(QByteArray("> " TARNWICK_JAVA " ")));
}

// A game that writes without end must not fill the disk, but it has to keep running and the
// console must stay complete.
void TestVersionManager::launchLogFileStopsAtItsLimit()
{
    VersionInstaller installer;
    GameLauncher launcher;
    REQUIRE_FIXTURE(installer, QStringLiteral("1.0"));
    // Four KiB, which 20000 lines exceed many times over.
    const qint64 limit = 4096;
    // The limit is shared by all logs of the process. The guard puts it back even when a check
    // returns early.
    const qint64 kept = GameLog::defaultSizeLimit();
    GameLog::setDefaultSizeLimit(limit);
    const auto restore = qScopeGuard([kept] {
        GameLog::setDefaultSizeLimit(kept);
    });
    QSignalSpy log(&launcher, &GameLauncher::gameLog);
    QSignalSpy exited(&launcher, &GameLauncher::gameExited);
    QVERIFY(launcher.launch(
        QStringLiteral("1.0"), nullptr, { QStringLiteral("--flood"), QStringLiteral("20000") }));
    QVERIFY(exited.wait(20000));
    // Reaching the limit must not end or disturb the game.
    QCOMPARE(exited.at(0).at(0).toInt(), 0);

    // The game ran to its end and the console got every line, the note among them.
    const QStringList console = logOf(log);
    QVERIFY(console.contains(QStringLiteral("line 20000")));
    // The note is found by the size it mentions, written the way the current locale formats it,
    // and it must appear once and not for every dropped line.
    const QStringList notes = logOf(log, GameProcess::Stream::Launcher)
                                  .filter(QLocale().formattedDataSize(limit));
    QCOMPARE(notes.size(), 1);
    const QString path = logsDir(m_gameDir) + QStringLiteral("/latest.log");
    // In the file the note carries a mark of its own and comes last.
    const QByteArray ending = "[log] " + notes.first().toUtf8() + '\n';
    QTRY_VERIFY(readFile(path).endsWith(ending));
    const QByteArray written = readFile(path);
    // The limit applies to the log itself; the closing note is allowed to go beyond it.
    QVERIFY(written.size() - ending.size() <= limit);
    // More than half of the limit has to be used, so a log that stops far too early fails as well.
    QVERIFY(written.size() - ending.size() > limit / 2);
    QVERIFY(!written.contains("line 20000"));
}

// A game that never started leaves a log too, as that is when someone will want to read one.
void TestVersionManager::launchLogFileOfFailedStart()
{
    VersionInstaller installer;
    GameLauncher launcher;
    QVERIFY(writeFile(installer.jarPath(QStringLiteral("1.0")), "jar"));
    Settings::get().setJavaPath(QStringLiteral("/nonexistent/bin/java"));
    QSignalSpy log(&launcher, &GameLauncher::gameLog);
    QSignalSpy failed(&launcher, &GameLauncher::gameFailedToStart);
    QVERIFY(launcher.launch(QStringLiteral("1.0"), nullptr, {}));
    QVERIFY(failed.wait(20000));
    QCOMPARE(failed.size(), 1);
    const QString path = logsDir(m_gameDir) + QStringLiteral("/latest.log");
    // Launcher lines carry no mark, so the file is simply the console's lines joined together.
    QTRY_COMPARE(
        QString::fromUtf8(readFile(path)), logOf(log).join(QLatin1Char('\n')) + QLatin1Char('\n'));
    QVERIFY(readFile(path).contains("FAILED TO START: "));
}

// Each launch moves the previous log aside under a dated name, and old ones are removed.
void TestVersionManager::launchRotatesLogs()
{
    VersionInstaller installer;
    GameLauncher launcher;
    REQUIRE_FIXTURE(installer, QStringLiteral("1.0"));
    QSignalSpy exited(&launcher, &GameLauncher::gameExited);
    // Thirteen runs leave the latest log and ten dated ones, so the logs of runs 1 and 2 must be
    // gone.
    const int runs = 13;
    for (int run = 1; run <= runs; ++run) {
        // Each run prints its own number, which identifies the log later whatever the file is
        // called.
        QVERIFY(launcher.launch(QStringLiteral("1.0"),
            nullptr,
            { QStringLiteral("--show"),
                QStringLiteral("--run"),
                QStringLiteral("--run"),
                QString::number(run) }));
        QVERIFY(exited.wait(20000));
        // The next run's rotation must find this run's log complete.
        QTRY_VERIFY(readFile(logsDir(m_gameDir) + QStringLiteral("/latest.log"))
                        .endsWith("process exited (code 0)\n"));
    }
    // Takes the digits between the mark and the next blank: "value of --run is 7 (end)" gives 7.
    auto runOf = [](const QByteArray &log) {
        const QByteArray mark = "value of --run is ";
        const qsizetype at = log.indexOf(mark) + mark.size();
        return log.mid(at, log.indexOf(' ', at) - at).toInt();
    };
    QCOMPARE(runOf(readFile(logsDir(m_gameDir) + QStringLiteral("/latest.log"))), runs);
    const QStringList dated = datedLogs(m_gameDir);
    QCOMPARE(dated.size(), 10);
    // The ten runs before the last, oldest first.
    QList<int> kept;
    for (const QString &name : dated)
        kept.append(runOf(readFile(logsDir(m_gameDir) + QLatin1Char('/') + name)));
    // The test is about which runs are kept; sorting by number makes the file names irrelevant.
    std::sort(kept.begin(), kept.end());
    QList<int> expected;
    // For thirteen runs this gives 3 to 12.
    for (int run = runs - 10; run < runs; ++run)
        expected.append(run);
    QCOMPARE(kept, expected);
}

void TestVersionManager::launchWithoutLogFolder()
{
    // Something in the way of the logs folder costs the log, not the game.
    VersionInstaller installer;
    GameLauncher launcher;
    REQUIRE_FIXTURE(installer, QStringLiteral("1.0"));
    // A file with the folder's name makes creating the folder impossible.
    QVERIFY(writeFile(logsDir(m_gameDir), "not a folder"));
    QSignalSpy log(&launcher, &GameLauncher::gameLog);
    QSignalSpy exited(&launcher, &GameLauncher::gameExited);
    QVERIFY(launcher.launch(
        QStringLiteral("1.0"), nullptr, { QStringLiteral("--exit"), QStringLiteral("0") }));
    QVERIFY(exited.wait(20000));
    QCOMPARE(exited.at(0).at(0).toInt(), 0);
    const QStringList lines = logOf(log, GameProcess::Stream::Launcher);
    // The player is told why there is no log, in a line from the launcher and not as a failed
    // start.
    QVERIFY(lines.contains(QStringLiteral("No log file: Cannot create ") + logsDir(m_gameDir)));
    QVERIFY(logOf(log, GameProcess::Stream::Output).contains(QStringLiteral("fixture started")));
    // The obstacle is not removed or written to in order to make room.
    QCOMPARE(readFile(logsDir(m_gameDir)), QByteArray("not a folder"));
}

void TestVersionManager::launchWithLogsFolderLeadingOut()
{
    // A logs folder that is a link out of the game folder costs the log, not the game, and
    // whatever lies where it leads stays as it is.
    VersionInstaller installer;
    GameLauncher launcher;
    REQUIRE_FIXTURE(installer, QStringLiteral("1.0"));
    const QString elsewhere = m_dir->path() + QStringLiteral("/elsewhere");
    // Bears the name of the file the launcher would write, so following the link would overwrite
    // or rotate it.
    QVERIFY(writeFile(elsewhere + QStringLiteral("/latest.log"), "someone else's"));
    // The game folder already exists because the fixture was copied into it, so the link can be
    // made.
    QVERIFY(QFile::link(elsewhere, logsDir(m_gameDir)));
    QSignalSpy log(&launcher, &GameLauncher::gameLog);
    QSignalSpy exited(&launcher, &GameLauncher::gameExited);
    QVERIFY(launcher.launch(
        QStringLiteral("1.0"), nullptr, { QStringLiteral("--exit"), QStringLiteral("0") }));
    QVERIFY(exited.wait(20000));
    QCOMPARE(exited.at(0).at(0).toInt(), 0);
    QVERIFY(logOf(log, GameProcess::Stream::Output).contains(QStringLiteral("fixture started")));
    const QStringList refused =
        logOf(log, GameProcess::Stream::Launcher).filter(QStringLiteral("No log file: "));
    // One refusal, and it names the logs folder in the game folder, where the player can find the
    // link.
    QCOMPARE(refused.size(), 1);
    QVERIFY2(refused.at(0).contains(logsDir(m_gameDir)), qPrintable(refused.at(0)));
    // No dated log and no temporary file has been added behind the link, and the one below has
    // kept its content.
    QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("latest.log") });
    QCOMPARE(readFile(elsewhere + QStringLiteral("/latest.log")), QByteArray("someone else's"));
}

// As the class with Q_OBJECT is defined in this source file, its moc output has to be included
// after it.
TARNWICK_TEST_GUILESS_MAIN(TestVersionManager)
#include "tst_versionmanager.moc"
