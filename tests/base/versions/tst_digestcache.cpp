#include "base/crypto/sha256.h"
#include "base/versions/digestcache.h"
#include "testenv.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Sets the file's modification time to a whole second long past, so that any later write,
// however soon, gives it a different one.
bool ageFile(const QString &path, qint64 seconds = 1600000000)
{
    const struct timespec times[2] = { { seconds, 0 }, { seconds, 0 } };
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

QByteArray storeWith(const QJsonArray &files, int format = 1)
{
    return QJsonDocument(
        QJsonObject { { QStringLiteral("format"), format }, { QStringLiteral("files"), files } })
        .toJson();
}

QJsonObject recordOf(const QString &path, const QString &digest)
{
    const std::optional<DigestCache::FileState> state = DigestCache::stateOf(path);
    if (!state)
        return {};
    return QJsonObject {
        { QStringLiteral("path"), path },
        { QStringLiteral("size"), QString::number(state->size) },
        { QStringLiteral("mtimeNs"), QString::number(state->mtimeNs) },
        { QStringLiteral("ctimeNs"), QString::number(state->ctimeNs.value_or(-1)) },
        { QStringLiteral("inode"), QString::number(state->inode) },
        { QStringLiteral("device"), QString::number(state->device) },
        { QStringLiteral("sha256"), digest },
    };
}

// Digest the file does not have: a cache that answers with it cannot have read the file.
const QString RECORDED = Sha256::hex("what the download was");

}

class TestDigestCache : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void matchingRecordIsKnownWithoutReading();
    void staleRecord_data();
    void staleRecord();
    void checkHashesOnWorker();
    void checkRecordsAndSurvivesRestart();
    void handChangedBetweenChecks();
    void unreadableStore_data();
    void unreadableStore();
    void untrustedRecords_data();
    void untrustedRecords();
    void recordWithoutChangeTimeReadOnce();
    void storeIsReplacedWhole();
    void changeDuringCheckWins_data();
    void changeDuringCheckWins();

private:
    QString store() const { return m_dir->path() + QStringLiteral("/jar_digests.json"); }
    QString jar() const { return m_dir->path() + QStringLiteral("/versions/1.0/tarnwick-1.0.jar"); }
    std::unique_ptr<DigestCache> openCache() const;

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestDigestCache::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestDigestCache::cleanup()
{
    m_dir.reset();
}

std::unique_ptr<DigestCache> TestDigestCache::openCache() const
{
    auto cache = std::make_unique<DigestCache>();
    cache->setStorePath(store());
    return cache;
}

void TestDigestCache::matchingRecordIsKnownWithoutReading()
{
    QVERIFY(writeFile(jar(), "jar bytes"));
    auto cache = openCache();
    QCOMPARE(cache->digest(jar()), std::nullopt);
    cache->record(jar(), RECORDED.toUpper());
    QCOMPARE(cache->digest(jar()), std::optional<QString>(RECORDED));
    QVERIFY(!cache->isChecking(jar()));
}

void TestDigestCache::staleRecord_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("same size, new content") << QStringLiteral("rewrite");
    // Size, modification time, inode and device as recorded: only the change time tells.
    QTest::newRow("same size, new content, time set back") << QStringLiteral("rewrite in place");
    QTest::newRow("grown") << QStringLiteral("append");
    QTest::newRow("only touched") << QStringLiteral("touch");
    QTest::newRow("replaced, same size and time") << QStringLiteral("replace");
    QTest::newRow("removed") << QStringLiteral("remove");
    QTest::newRow("folder in its place") << QStringLiteral("folder");
}

void TestDigestCache::staleRecord()
{
    QFETCH(QString, change);
    QVERIFY(writeFile(jar(), "jar bytes"));
    QVERIFY(ageFile(jar()));
    {
        auto cache = openCache();
        cache->record(jar(), RECORDED);
    }

    if (change == QLatin1String("rewrite")) {
        QVERIFY(writeFile(jar(), "JAR BYTES"));
    } else if (change == QLatin1String("rewrite in place")) {
        QVERIFY(TestFiles::rewriteInPlace(jar(), "JAR BYTES"));
    } else if (change == QLatin1String("append")) {
        QFile file(jar());
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write("!"), qint64(1));
    } else if (change == QLatin1String("touch")) {
        QVERIFY(ageFile(jar(), 1600000001));
    } else if (change == QLatin1String("replace")) {
        // A new file under the old name, with the old size and time: only the inode differs.
        const QString other = jar() + QStringLiteral(".new");
        QVERIFY(writeFile(other, "jar bytes"));
        QVERIFY(ageFile(other));
        QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(jar()).constData())
            == 0);
    } else if (change == QLatin1String("remove")) {
        QVERIFY(QFile::remove(jar()));
    } else {
        QVERIFY(QFile::remove(jar()));
        QVERIFY(QDir().mkpath(jar()));
    }

    // Both the cache that made the record and one that reads it from the store distrust it.
    auto cache = openCache();
    QCOMPARE(cache->digest(jar()), std::nullopt);
}

void TestDigestCache::checkHashesOnWorker()
{
    // A pipe blocks its reader until someone writes: were the check to read on this thread,
    // check() would never return.
    const QString pipe = m_dir->path() + QStringLiteral("/pipe");
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    auto cache = openCache();
    QSignalSpy known(cache.get(), &DigestCache::digestKnown);
    cache->check(pipe);
    QVERIFY(cache->isChecking(pipe));
    // A second request while one runs does not start another read.
    cache->check(pipe);

    const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "streamed", 8), ssize_t(8));
    ::close(fd);
    QVERIFY(known.wait(10000));
    QCOMPARE(known.size(), 1);
    QCOMPARE(known.at(0).at(0).toString(), pipe);
    // Not a regular file: nothing that identifies its state, so no digest either.
    QCOMPARE(known.at(0).at(1).toString(), QString());
    QVERIFY(!cache->isChecking(pipe));
    QCOMPARE(cache->digest(pipe), std::nullopt);
}

void TestDigestCache::checkRecordsAndSurvivesRestart()
{
    const QByteArray bytes(3 << 20, 'j');
    QVERIFY(writeFile(jar(), bytes));
    {
        auto cache = openCache();
        QSignalSpy known(cache.get(), &DigestCache::digestKnown);
        cache->check(jar());
        QVERIFY(known.wait(10000));
        QCOMPARE(known.at(0).at(1).toString(), Sha256::hex(bytes));
        QCOMPARE(cache->digest(jar()), std::optional<QString>(Sha256::hex(bytes)));
    }
    // The store was written when the check completed.
    QVERIFY(QFile::exists(store()));
    auto restarted = openCache();
    QCOMPARE(restarted->digest(jar()), std::optional<QString>(Sha256::hex(bytes)));
}

void TestDigestCache::handChangedBetweenChecks()
{
    QVERIFY(writeFile(jar(), "first jar"));
    QVERIFY(ageFile(jar()));
    auto cache = openCache();
    QSignalSpy known(cache.get(), &DigestCache::digestKnown);
    cache->check(jar());
    QVERIFY(known.wait(10000));
    QCOMPARE(cache->digest(jar()), std::optional<QString>(Sha256::hex("first jar")));

    QVERIFY(writeFile(jar(), "other jar"));
    QCOMPARE(cache->digest(jar()), std::nullopt);
    cache->check(jar());
    QVERIFY(known.wait(10000));
    QCOMPARE(known.size(), 2);
    QCOMPARE(known.at(1).at(1).toString(), Sha256::hex("other jar"));
    QCOMPARE(cache->digest(jar()), std::optional<QString>(Sha256::hex("other jar")));
    QCOMPARE(openCache()->digest(jar()), std::optional<QString>(Sha256::hex("other jar")));
}

void TestDigestCache::unreadableStore_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("garbage") << QByteArray("\x00\xff{not json", 12);
    QTest::newRow("cut short") << QByteArray(R"({"format":1,"files":[{"path":)");
    QTest::newRow("an array") << QByteArray("[1,2,3]");
    QTest::newRow("other format") << QByteArray("FORMAT2");
    QTest::newRow("files not a list") << QByteArray(R"({"format":1,"files":{"a":1}})");
}

void TestDigestCache::unreadableStore()
{
    QFETCH(QByteArray, content);
    QVERIFY(writeFile(jar(), "jar bytes"));
    if (content == "FORMAT2")
        content = storeWith({ recordOf(jar(), RECORDED) }, 2);
    QVERIFY(writeFile(store(), content));

    auto cache = openCache();
    QCOMPARE(cache->digest(jar()), std::nullopt);
    // A check still works, and its record replaces what could not be read.
    QSignalSpy known(cache.get(), &DigestCache::digestKnown);
    cache->check(jar());
    QVERIFY(known.wait(10000));
    QCOMPARE(openCache()->digest(jar()), std::optional<QString>(Sha256::hex("jar bytes")));
}

void TestDigestCache::untrustedRecords_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QJsonValue>("value");
    QTest::newRow("digest too short")
        << QStringLiteral("sha256") << QJsonValue(QStringLiteral("abc"));
    QTest::newRow("digest not hex")
        << QStringLiteral("sha256") << QJsonValue(QString(64, QLatin1Char('g')));
    QTest::newRow("digest in upper case")
        << QStringLiteral("sha256") << QJsonValue(RECORDED.toUpper());
    QTest::newRow("size as a number") << QStringLiteral("size") << QJsonValue(9);
    QTest::newRow("negative size") << QStringLiteral("size") << QJsonValue(QStringLiteral("-9"));
    QTest::newRow("time not a number")
        << QStringLiteral("mtimeNs") << QJsonValue(QStringLiteral("soon"));
    QTest::newRow("change time not a number")
        << QStringLiteral("ctimeNs") << QJsonValue(QStringLiteral("soon"));
    QTest::newRow("change time missing")
        << QStringLiteral("ctimeNs") << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("inode missing") << QStringLiteral("inode") << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("device null") << QStringLiteral("device") << QJsonValue(QJsonValue::Null);
    QTest::newRow("path elsewhere")
        << QStringLiteral("path") << QJsonValue(QStringLiteral("/elsewhere/tarnwick-1.0.jar"));
    QTest::newRow("path not plain")
        << QStringLiteral("path") << QJsonValue(QStringLiteral("JAR/.."));
    QTest::newRow("path relative")
        << QStringLiteral("path") << QJsonValue(QStringLiteral("versions/1.0/tarnwick-1.0.jar"));
}

void TestDigestCache::untrustedRecords()
{
    QFETCH(QString, field);
    QFETCH(QJsonValue, value);
    const QString second = m_dir->path() + QStringLiteral("/versions/1.1/tarnwick-1.1.jar");
    QVERIFY(writeFile(jar(), "jar bytes"));
    QVERIFY(writeFile(second, "second jar"));

    QJsonObject bad = recordOf(jar(), RECORDED);
    if (value.isString() && value.toString() == QLatin1String("JAR/.."))
        value = QString(jar() + QStringLiteral("/../tarnwick-1.0.jar"));
    if (value.isUndefined())
        bad.remove(field);
    else
        bad.insert(field, value);
    QVERIFY(writeFile(store(), storeWith({ bad, recordOf(second, RECORDED) })));

    // The bad record is left out; the good one beside it still counts.
    auto cache = openCache();
    QCOMPARE(cache->digest(jar()), std::nullopt);
    QCOMPARE(cache->digest(second), std::optional<QString>(RECORDED));
}

void TestDigestCache::recordWithoutChangeTimeReadOnce()
{
    // A record as launchers wrote it before they kept change times.
    QVERIFY(writeFile(jar(), "jar bytes"));
    QJsonObject older = recordOf(jar(), RECORDED);
    older.remove(QStringLiteral("ctimeNs"));
    QVERIFY(writeFile(store(), storeWith({ older })));

    auto cache = openCache();
    QCOMPARE(cache->recordedDigest(jar()), std::optional<QString>(RECORDED));
    QCOMPARE(cache->digest(jar()), std::nullopt);
    QSignalSpy known(cache.get(), &DigestCache::digestKnown);
    cache->check(jar());
    QVERIFY(known.wait(10000));
    QCOMPARE(known.at(0).at(1).toString(), Sha256::hex("jar bytes"));
    // Read once: the new record has the change time and is trusted from then on.
    QCOMPARE(cache->digest(jar()), std::optional<QString>(Sha256::hex("jar bytes")));
    QCOMPARE(openCache()->digest(jar()), std::optional<QString>(Sha256::hex("jar bytes")));
}

void TestDigestCache::storeIsReplacedWhole()
{
    QVERIFY(writeFile(jar(), "jar bytes"));
    auto cache = openCache();
    cache->record(jar(), RECORDED);
    // The store is written on a thread of its own; the cache waits for it when it goes.
    cache.reset();
    QFile file(store());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonArray files =
        QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("files")).toArray();
    QCOMPARE(files.size(), 1);
    QCOMPARE(files.at(0).toObject(), recordOf(jar(), RECORDED));
    // No temporary file left beside the store.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
        QStringList { QStringLiteral("jar_digests.json") });
}

void TestDigestCache::changeDuringCheckWins_data()
{
    // What happens to the jar and its record while a check reads the jar as it was.
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("recorded");

    // A download replaces the jar and records it: the check read the old jar, whose state no
    // longer matches, so it would drop the record.
    QTest::newRow("replaced and recorded") << QStringLiteral("replace") << true;
    // The download wrote the same bytes: the check would record its own older read.
    QTest::newRow("recorded in place") << QStringLiteral("record") << true;
    // The version's records were dropped: the check would bring its record back.
    QTest::newRow("folder forgotten") << QStringLiteral("forget") << false;
}

void TestDigestCache::changeDuringCheckWins()
{
    QFETCH(QString, change);
    QFETCH(bool, recorded);

    // Larger than one progress step, so the check reports once and waits there until the
    // change has been made on this thread.
    const QByteArray before((16 << 20) + 4096, 'a');
    QVERIFY(writeFile(jar(), before));
    const QByteArray after = QByteArrayLiteral("the downloaded jar");

    // Outlive the cache, which waits for its worker when it goes.
    QSemaphore reading;
    QSemaphore resume;
    auto cache = openCache();
    // Installed and known: the check is one asked for again (a repair).
    cache->record(jar(), Sha256::hex(before));
    QSignalSpy known(cache.get(), &DigestCache::digestKnown);
    // Lets the worker go whatever this test function does, so the cache can be destroyed.
    const std::shared_ptr<void> release(nullptr, [&resume](void *) {
        resume.release(1000);
    });
    connect(
        cache.get(),
        &DigestCache::checkProgress,
        this,
        [&reading, &resume](const QString &, qint64) {
            reading.release();
            resume.acquire();
        },
        Qt::DirectConnection);
    cache->check(jar());
    QVERIFY(reading.tryAcquire(1, 10000));

    QString digest;
    if (change == QLatin1String("replace")) {
        QSaveFile replaced(jar());
        QVERIFY(replaced.open(QIODevice::WriteOnly));
        QCOMPARE(replaced.write(after), qint64(after.size()));
        QVERIFY(replaced.commit());
        digest = Sha256::hex(after);
        cache->record(jar(), digest);
    } else if (change == QLatin1String("record")) {
        digest = RECORDED;
        cache->record(jar(), digest);
    } else {
        cache->forgetFolder(m_dir->path() + QStringLiteral("/versions"));
    }
    const std::optional<QString> expected =
        recorded ? std::optional<QString>(digest) : std::optional<QString>();
    QCOMPARE(cache->digest(jar()), expected);

    resume.release();
    QVERIFY(known.wait(10000));
    QCOMPARE(known.size(), 1);
    QVERIFY(!cache->isChecking(jar()));
    QCOMPARE(cache->digest(jar()), expected);
    QCOMPARE(cache->recordedDigest(jar()), expected);
    // What was saved last is the change, not the check.
    cache.reset();
    QCOMPARE(openCache()->digest(jar()), expected);
}

TARNWICK_TEST_GUILESS_MAIN(TestDigestCache)
#include "tst_digestcache.moc"
