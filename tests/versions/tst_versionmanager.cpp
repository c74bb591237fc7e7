/*
 * Checks how VersionManager reads a manifest, builds paths, hashes data and decides whether a jar
 * must be installed. Most tests are table driven: a `_data` slot fills rows, and the slot of the
 * same name fetches one row and compares results. The game directory reaches the manager through
 * the shared Settings object, so init() must point it at a fresh temporary folder before each row.
 * Parsing tests work on in-memory JSON, while the hash and install tests write real files below
 * that folder.
 */
#include "app/settings.h"
#include "testenv.h"
#include "versions/sha256.h"
#include "versions/versionmanager.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

namespace {

// Keeps order and duplicates, so one list comparison checks which entries survived and in what
// sequence.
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

bool writeFile(const QString &path, const QByteArray &data)
{
    // Opening a file for writing does not create its parent folders, and a jar path lies several
    // levels below a game directory that init() only names.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A failed open skips the write, and a short or failed write (-1) differs from the size, so
    // both give false. The file is flushed and closed on return, before the caller reads it back.
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// No "//" inside raw strings: moc would read the rest as a comment.
const QByteArray BASELINE = R"({"versions":[{"id":"old","url":"old.jar"}],
    "news":[{"title":"old news"}]})";

}

// Qt Test finds the private slots through the meta-object and pairs `x_data` with `x` by name, so
// both must be renamed together.
class TestVersionManager : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void parseManifest_data();
    void parseManifest();
    void parseManifestFields();

    void jarPath_data();
    void jarPath();
    void cachePathFollowsGameDir();
    void sha256Hex_data();
    void sha256Hex();

    void needsInstall_data();
    void needsInstall();

private:
    // Owns the folder on disk; replacing or destroying the object removes it with its contents.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_gameDir;
};

// Qt Test calls this before every test function and again before every data row, but after the
// `_data` slot has run. Rows therefore cannot depend on the folder made here.
void TestVersionManager::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_gameDir = m_dir->path() + QStringLiteral("/game");
    Settings::get().setGameDir(m_gameDir);
    Settings::get().setJavaPath(QStringLiteral("java"));
}

void TestVersionManager::parseManifest_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QStringList>("titles");

    // A rejected document must leave the lists from BASELINE untouched, so the rejecting rows
    // expect these old values.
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
    // An empty array is valid, unlike a missing one: it is accepted and clears both versions and
    // news.
    QTest::newRow("empty versions array")
        << QByteArray(R"({"versions":[]})") << true << QStringList() << QStringList();
    // Bad entries are dropped one by one without rejecting the document; of the 15 here, four
    // survive. The id becomes a folder name in jarPath(), so a slash, "." and ".." are refused,
    // while "..." and ".hidden" are ordinary names. An empty sha256 does not disqualify an entry.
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
    QTest::newRow("order and duplicates kept")
        << QByteArray(R"({"versions":[{"id":"b","url":"u"},{"id":"a","url":"u"},
            {"id":"b","url":"v"}]})")
        << true << QStringList { QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("b") }
        << QStringList();
    QTest::newRow("news without title skipped")
        << QByteArray(R"({"versions":[], "news":[{"date":"d","body":"b"}, {"title":""},
            {"title":3}, 7, {"title":"first"}, {"title":"second","date":"2026"}]})")
        << true << QStringList()
        << QStringList { QStringLiteral("first"), QStringLiteral("second") };
    // Only `versions` decides acceptance. News of the wrong type counts as empty, and the baseline
    // news still disappears.
    QTest::newRow("news not an array")
        << QByteArray(R"({"versions":[{"id":"v","url":"u"}], "news":{"title":"x"}})") << true
        << QStringList { QStringLiteral("v") } << QStringList();
    QTest::newRow("missing news replaces old news")
        << QByteArray(R"({"versions":[{"id":"v","url":"u"}], "launcher":{"version":"9"}})") << true
        << QStringList { QStringLiteral("v") } << QStringList();
}

void TestVersionManager::parseManifest()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, accepted);
    QFETCH(QStringList, ids);
    QFETCH(QStringList, titles);

    VersionManager manager;
    // Loading BASELINE first gives the manager a state to lose, so the second parse shows whether
    // old data was kept or replaced.
    QVERIFY(manager.parseManifest(BASELINE));
    QCOMPARE(manager.parseManifest(document), accepted);
    QCOMPARE(idsOf(manager.versions()), ids);
    QCOMPARE(titlesOf(manager.news()), titles);
}

void TestVersionManager::parseManifestFields()
{
    VersionManager manager;
    QVERIFY(manager.parseManifest(R"({"versions":[
        {"id":"1.0","url":"mirror/1.jar","sha256":"AB12","released":"2026-01-02","x":1},
        {"id":"2.0","url":"mirror/2.jar","sha256":null,"released":5}],
        "news":[{"title":"T","date":"D","body":"B"},{"title":"only"}]})"));
    // A failed QCOMPARE returns from the test, which keeps the at() calls below within range.
    QCOMPARE(manager.versions().size(), 2);
    const GameVersion first = manager.versions().at(0);
    QCOMPARE(first.id, QStringLiteral("1.0"));
    QCOMPARE(first.url, QStringLiteral("mirror/1.jar"));
    // The digest is stored as written, with neither its case nor its length normalised.
    QCOMPARE(first.sha256, QStringLiteral("AB12"));
    QCOMPARE(first.released, QStringLiteral("2026-01-02"));
    const GameVersion second = manager.versions().at(1);
    // Null and numeric values read as empty strings. QString treats null and empty as equal, so
    // this does not tell the two apart.
    QCOMPARE(second.sha256, QString());
    QCOMPARE(second.released, QString());
    QCOMPARE(manager.news().size(), 2);
    QCOMPARE(manager.news().at(0).date, QStringLiteral("D"));
    QCOMPARE(manager.news().at(0).body, QStringLiteral("B"));
    QCOMPARE(manager.news().at(1).date, QString());
    QCOMPARE(manager.news().at(1).body, QString());
}

void TestVersionManager::jarPath_data()
{
    QTest::addColumn<QString>("gameDir");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << QStringLiteral("/g") << QStringLiteral("1.2")
                           << QStringLiteral("/g/versions/1.2/tarnwick-1.2.jar");
    // Percent signs must survive literally. Building the path with chained arg() calls would
    // replace the "%1" inside the directory with a later argument.
    QTest::newRow("percent in directory")
        << QStringLiteral("/g%2x%1") << QStringLiteral("1.2")
        << QStringLiteral("/g%2x%1/versions/1.2/tarnwick-1.2.jar");
    QTest::newRow("percent in id") << QStringLiteral("/g") << QStringLiteral("a%1b%2")
                                   << QStringLiteral("/g/versions/a%1b%2/tarnwick-a%1b%2.jar");
    // The directory is joined as given, so "/g/" yields a double slash.
    QTest::newRow("trailing slash kept") << QStringLiteral("/g/") << QStringLiteral("v")
                                         << QStringLiteral("/g//versions/v/tarnwick-v.jar");
}

void TestVersionManager::jarPath()
{
    QFETCH(QString, gameDir);
    QFETCH(QString, id);
    QFETCH(QString, expected);
    // Overrides the folder set by init(), which restores a temporary one before the next row.
    Settings::get().setGameDir(gameDir);
    VersionManager manager;
    QCOMPARE(manager.jarPath(id), expected);
}

void TestVersionManager::cachePathFollowsGameDir()
{
    // The manager is created before the directory changes, so both paths must be worked out from
    // Settings on each call, not remembered from construction.
    VersionManager manager;
    QCOMPARE(manager.manifestCachePath(), m_gameDir + QStringLiteral("/versions_manifest.json"));
    Settings::get().setGameDir(QStringLiteral("/elsewhere"));
    QCOMPARE(manager.manifestCachePath(), QStringLiteral("/elsewhere/versions_manifest.json"));
    QCOMPARE(manager.jarPath(QStringLiteral("v")),
        QStringLiteral("/elsewhere/versions/v/tarnwick-v.jar"));
}

void TestVersionManager::sha256Hex_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("abc") << QByteArray("abc");
    // 3 MiB plus 17 bytes is 3145745, which leaves 17 bytes after the last full 64-byte SHA-256
    // block. The buffer starts uninitialised, so the loop must fill every byte; the fixed seed
    // repeats the same data on each run.
    QByteArray big(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (char &c : big)
        c = static_cast<char>(generator.bounded(256));
    QTest::newRow("several blocks") << big;
}

void TestVersionManager::sha256Hex()
{
    QFETCH(QByteArray, data);
    // Qt's own hash is the reference for both the in-memory and the file version. 32 digest bytes
    // give 64 hex digits.
    const QString expected =
        QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    QCOMPARE(VersionManager::sha256Hex(data), expected);
    QCOMPARE(expected.size(), 64);

    const QString path = m_dir->path() + QStringLiteral("/blob");
    QVERIFY(writeFile(path, data));
    QCOMPARE(Sha256::fileHex(path), expected);
}

void TestVersionManager::needsInstall_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("digest");
    QTest::addColumn<bool>("expected");

    // Must hash the same bytes that needsInstall() writes for the "file" state, or the matching
    // rows would fail.
    const QString jarDigest = VersionManager::sha256Hex("jar bytes");
    const QString otherDigest = VersionManager::sha256Hex("other bytes");
    QTest::newRow("missing") << QStringLiteral("missing") << jarDigest << true;
    QTest::newRow("missing, no digest") << QStringLiteral("missing") << QString() << true;
    // Without a digest there is nothing to compare, so presence alone settles it.
    QTest::newRow("present, no digest") << QStringLiteral("file") << QString() << false;
    QTest::newRow("matching") << QStringLiteral("file") << jarDigest << false;
    // Digests compare without regard to case.
    QTest::newRow("matching in upper case")
        << QStringLiteral("file") << jarDigest.toUpper() << false;
    QTest::newRow("mismatching") << QStringLiteral("file") << otherDigest << true;
    // A folder at the jar path cannot match a digest, so an install is needed; with no digest, as
    // in the next row, its existence is enough.
    QTest::newRow("folder in its place") << QStringLiteral("folder") << jarDigest << true;
    QTest::newRow("folder in its place, no digest")
        << QStringLiteral("folder") << QString() << false;
}

void TestVersionManager::needsInstall()
{
    QFETCH(QString, state);
    QFETCH(QString, digest);
    QFETCH(bool, expected);

    VersionManager manager;
    // Values are given by position: id, url, digest, release date.
    const GameVersion version {
        QStringLiteral("1.0"), QStringLiteral("http://127.0.0.1:1/x.jar"), digest, QString()
    };
    const QString path = manager.jarPath(version.id);
    // "missing" creates nothing and relies on the new folder from init().
    if (state == QLatin1String("file"))
        QVERIFY(writeFile(path, "jar bytes"));
    else if (state == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(path));
    // isInstalled() looks at existence only, so it is true even for a folder or a jar with the
    // wrong digest.
    QCOMPARE(manager.isInstalled(version.id), state != QLatin1String("missing"));
    QCOMPARE(manager.needsInstall(version), expected);
}

// The moc include after this must stay, because a Q_OBJECT class defined in a .cpp file needs its
// generated code in the same unit.
TARNWICK_TEST_GUILESS_MAIN(TestVersionManager)
#include "tst_versionmanager.moc"
