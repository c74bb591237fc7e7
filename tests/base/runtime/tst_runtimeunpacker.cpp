/*
 * Checks how RuntimeUnpacker turns a downloaded archive into the installed jre-11 folder, and what
 * it leaves behind when it does not. A test prepares a root folder with an archive or ready
 * unpacked folders in it, calls run() or putInPlace(), and compares the result with what is then
 * on disk. init() makes a new temporary tree before each test and data row. Folders from
 * makeRuntime() carry a marker file whose text tells afterwards which copy survived.
 */
#include "base/runtime/runtimeunpacker.h"

#include "testarchive.h"
#include "testenv.h"
#include "testfiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

using TestArchive::Entry;
using TestArchive::Format;
using Outcome = RuntimeUnpacker::Outcome;

// QTest keeps column values as QVariants, so a type used with addColumn() and QFETCH must be known
// to the meta-type system.
Q_DECLARE_METATYPE(TestArchive::Format)
Q_DECLARE_METATYPE(RuntimeUnpacker::Outcome)

namespace {

// Sorted, so that a comparison with a fixed list does not hang on directory order. Hidden and
// System bring in dot files and broken links, so a leftover of that kind makes a comparison fail
// as well.
QStringList entries(const QString &dir)
{
    QStringList names =
        QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

// A runtime directory with a marker file, standing for an earlier install.
bool makeRuntime(const QString &dir, const QByteArray &marker)
{
    return QDir().mkpath(dir + QStringLiteral("/bin"))
        && TestFiles::writeFile(dir + QStringLiteral("/bin/java"), "#!/bin/sh\n")
        && QFile::setPermissions(dir + QStringLiteral("/bin/java"),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
        && TestFiles::writeFile(dir + QStringLiteral("/marker"), marker);
}

}

// QTest runs all slots on one object, and a slot ending in _data supplies the rows for the slot of
// the same name. Fields therefore carry over from test to test unless init() sets them again.
class TestRuntimeUnpacker : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void installsRuntime_data();
    void installsRuntime();
    void topLevelLayout_data();
    void topLevelLayout();
    void ignoresLeftoverDirectory();
    void damagedArchive();
    void refusesWhatNoRuntimeIs_data();
    void refusesWhatNoRuntimeIs();
    void cancelled();
    void replacesPreviousRuntime();
    void keepsPreviousRuntimeWhenNewOneIsIncomplete_data();
    void keepsPreviousRuntimeWhenNewOneIsIncomplete();
    void removesInterruptedReplacement();
    void stagingFolderInTheWay_data();
    void stagingFolderInTheWay();

private:
    std::unique_ptr<QTemporaryDir> m_tmp;
    QString m_root;
    QString m_archive;
    // cancelled() leaves this true, which would cancel the runs of the tests after it if init()
    // did not reset it.
    std::atomic_bool m_cancel { false };
};

void TestRuntimeUnpacker::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    m_root = m_tmp->filePath(QStringLiteral("runtime"));
    // The archive lies inside the root, so one that is not deleted shows up in entries(m_root).
    // Its name ends in .zip for tar.gz content too, so the unpacking has to go by the content.
    m_archive = m_root + QStringLiteral("/jre-download.zip");
    QVERIFY(QDir().mkpath(m_root));
    m_cancel = false;
}

void TestRuntimeUnpacker::installsRuntime_data()
{
    QTest::addColumn<Format>("format");
    QTest::newRow("tar.gz") << Format::TarGz;
    QTest::newRow("zip") << Format::Zip;
}

void TestRuntimeUnpacker::installsRuntime()
{
    QFETCH(Format, format);
    QVERIFY(TestArchive::write(m_archive, format, TestArchive::runtimeTree("jdk-11.0.25+9-jre")));

    QCOMPARE(RuntimeUnpacker::run(m_archive, m_root, m_cancel), Outcome::Installed);

    // Only the runtime stays; the archive is gone.
    QCOMPARE(entries(m_root), TestArchive::strings({ "jre-11" }));
    const QString java = m_root + QStringLiteral("/jre-11/bin/java");
    QVERIFY(QFileInfo(java).isExecutable());
    // The checks above have already passed here; the skip spares a machine without java just the
    // part that starts the program.
    if (TestArchive::hostJava().isEmpty())
        QSKIP("no java on this machine for the runtime's bin/java to start");
    QProcess process;
    process.start(java, { QStringLiteral("-version") });
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    // java -version writes its text to standard error, not to standard output.
    QVERIFY(process.readAllStandardError().contains("version"));
}

void TestRuntimeUnpacker::topLevelLayout_data()
{
    QTest::addColumn<QByteArray>("top");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QStringList>("left");
    // The folder name is matched without regard to case and needs no dash: JDK-11.0.25 and JdK11
    // pass, while openjdk-11 and jre-11.0.25, which do not begin with jdk, are refused.
    QTest::newRow("capital JDK") << QByteArray("JDK-11.0.25") << Outcome::Installed
                                 << TestArchive::strings({ "jre-11" });
    QTest::newRow("mixed case") << QByteArray("JdK11") << Outcome::Installed
                                << TestArchive::strings({ "jre-11" });
    // A layout that holds no runtime leaves nothing of itself.
    QTest::newRow("openjdk prefix")
        << QByteArray("openjdk-11") << Outcome::UnexpectedLayout << QStringList();
    QTest::newRow("jre name") << QByteArray("jre-11.0.25") << Outcome::UnexpectedLayout
                              << QStringList();
}

void TestRuntimeUnpacker::topLevelLayout()
{
    QFETCH(QByteArray, top);
    QFETCH(Outcome, outcome);
    QFETCH(QStringList, left);
    QVERIFY(TestArchive::write(m_archive, Format::TarGz, TestArchive::runtimeTree(top)));

    QCOMPARE(RuntimeUnpacker::run(m_archive, m_root, m_cancel), outcome);
    QCOMPARE(entries(m_root), left);
}

void TestRuntimeUnpacker::ignoresLeftoverDirectory()
{
    // A half-unpacked directory of an earlier attempt must not become the runtime.
    QVERIFY(makeRuntime(m_root + QStringLiteral("/jdk-11.0.1"), "stale"));
    QVERIFY(TestArchive::write(
        m_archive, Format::TarGz, TestArchive::runtimeTree("jdk-11.0.25+9-jre")));

    QCOMPARE(RuntimeUnpacker::run(m_archive, m_root, m_cancel), Outcome::Installed);
    QCOMPARE(entries(m_root), TestArchive::strings({ "jdk-11.0.1", "jre-11" }));
    // release comes from the archive and marker from makeRuntime(), so this pair of checks tells
    // which of the two folders became jre-11.
    QVERIFY(QFileInfo::exists(m_root + QStringLiteral("/jre-11/release")));
    QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/jre-11/marker")));
}

void TestRuntimeUnpacker::damagedArchive()
{
    QVERIFY(TestArchive::write(
        m_archive, Format::TarGz, TestArchive::runtimeTree("jdk-11", 512 * 1024)));
    QByteArray bytes = TestFiles::readFile(m_archive);
    // Two thirds of the file stay, so its beginning is intact and the damage lies in the missing
    // end.
    bytes.truncate(bytes.size() * 2 / 3);
    QVERIFY(TestFiles::writeFile(m_archive, bytes));

    QCOMPARE(RuntimeUnpacker::run(m_archive, m_root, m_cancel), Outcome::ExtractFailed);
    QVERIFY(!QFileInfo::exists(m_archive));
    QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/jre-11")));
}

void TestRuntimeUnpacker::refusesWhatNoRuntimeIs_data()
{
    QTest::addColumn<Format>("format");
    QTest::addColumn<QList<Entry>>("content");

    // 100 MB of zeros pack into a few hundred KB: far past any runtime's ratio.
    QList<Entry> bomb = TestArchive::runtimeTree("jdk-11");
    bomb.append(Entry::file("jdk-11/lib/modules", QByteArray(100 * 1000 * 1000, '\0')));
    QTest::newRow("packed far too well, tar.gz") << Format::TarGz << bomb;
    QTest::newRow("packed far too well, zip") << Format::Zip << bomb;

    QList<Entry> crowded = TestArchive::runtimeTree("jdk-11");
    // The loop includes the limit itself and so adds MAX_ENTRIES + 1 files, which is too many
    // whatever the base tree contributes.
    for (qint64 i = 0; i <= RuntimeUnpacker::MAX_ENTRIES; ++i)
        crowded.append(Entry::file("jdk-11/legal/n" + QByteArray::number(i), "x"));
    QTest::newRow("more entries than a runtime has") << Format::TarGz << crowded;
}

// A jre-11 is installed beforehand, to show that a refused archive costs the user nothing: its
// folder and its marker must outlast the attempt.
void TestRuntimeUnpacker::refusesWhatNoRuntimeIs()
{
    QFETCH(Format, format);
    QFETCH(QList<Entry>, content);
    QVERIFY(makeRuntime(m_root + QStringLiteral("/jre-11"), "old"));
    QVERIFY(TestArchive::write(m_archive, format, content));

    QCOMPARE(RuntimeUnpacker::run(m_archive, m_root, m_cancel), Outcome::TooLarge);
    // Nothing of the archive stays, not even the folder it broke off in; the old runtime does.
    QCOMPARE(entries(m_root), TestArchive::strings({ "jre-11" }));
    QCOMPARE(TestFiles::readFile(m_root + QStringLiteral("/jre-11/marker")), QByteArray("old"));
}

void TestRuntimeUnpacker::cancelled()
{
    QVERIFY(TestArchive::write(m_archive, Format::TarGz, TestArchive::runtimeTree("jdk-11")));
    m_cancel = true;
    QCOMPARE(RuntimeUnpacker::run(m_archive, m_root, m_cancel), Outcome::Cancelled);
    QVERIFY(!QFileInfo::exists(m_archive));
    QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/jre-11")));
}

// Calls putInPlace() directly on an unpacked folder. The marker is needed because a call that did
// nothing would also leave a jre-11.
void TestRuntimeUnpacker::replacesPreviousRuntime()
{
    QVERIFY(makeRuntime(m_root + QStringLiteral("/jre-11"), "old"));
    QVERIFY(makeRuntime(m_root + QStringLiteral("/jdk-new"), "new"));

    QVERIFY(RuntimeUnpacker::putInPlace(m_root, QStringLiteral("jdk-new")));
    QCOMPARE(entries(m_root), TestArchive::strings({ "jre-11" }));
    QCOMPARE(TestFiles::readFile(m_root + QStringLiteral("/jre-11/marker")), QByteArray("new"));
}

void TestRuntimeUnpacker::keepsPreviousRuntimeWhenNewOneIsIncomplete_data()
{
    QTest::addColumn<QString>("dirName");
    QTest::addColumn<QStringList>("left");
    // Here jdk-new has a lib folder but no bin/java; in the next row the name passed in does not
    // exist. The test creates jdk-new for both rows, so both list it, which also shows that a
    // refused folder is not deleted.
    QTest::newRow("no bin/java") << QStringLiteral("jdk-new")
                                 << TestArchive::strings({ "jdk-new", "jre-11" });
    QTest::newRow("vanished") << QStringLiteral("jdk-gone")
                              << TestArchive::strings({ "jdk-new", "jre-11" });
}

void TestRuntimeUnpacker::keepsPreviousRuntimeWhenNewOneIsIncomplete()
{
    QFETCH(QString, dirName);
    QFETCH(QStringList, left);
    QVERIFY(makeRuntime(m_root + QStringLiteral("/jre-11"), "old"));
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/jdk-new/lib")));

    QVERIFY(!RuntimeUnpacker::putInPlace(m_root, dirName));
    QCOMPARE(entries(m_root), left);
    QCOMPARE(TestFiles::readFile(m_root + QStringLiteral("/jre-11/marker")), QByteArray("old"));
    QVERIFY(QFileInfo(m_root + QStringLiteral("/jre-11/bin/java")).isExecutable());
}

void TestRuntimeUnpacker::removesInterruptedReplacement()
{
    QVERIFY(makeRuntime(m_root + QStringLiteral("/jre-11.previous"), "interrupted"));
    QVERIFY(makeRuntime(m_root + QStringLiteral("/jdk-new"), "new"));

    QVERIFY(RuntimeUnpacker::putInPlace(m_root, QStringLiteral("jdk-new")));
    QCOMPARE(entries(m_root), TestArchive::strings({ "jre-11" }));
}

void TestRuntimeUnpacker::stagingFolderInTheWay_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint64>("age"); // seconds since the staging folder was last touched
    QTest::addColumn<Outcome>("outcome");
    // One minute past the idle limit, well clear of the boundary, whereas the Busy row is just 5
    // seconds old.
    const qint64 idle = RuntimeUnpacker::STAGING_IDLE_SECS + 60;
    QTest::newRow("left by a killed run") << QStringLiteral("folder") << idle << Outcome::Installed;
    QTest::newRow("another launcher's, in use")
        << QStringLiteral("folder") << qint64(5) << Outcome::Busy;
    // The test does not apply the age to a link. This row says that a link does not count as a
    // folder in use and must not stop the install.
    QTest::newRow("a link to a folder elsewhere")
        << QStringLiteral("link") << qint64(5) << Outcome::Installed;
}

void TestRuntimeUnpacker::stagingFolderInTheWay()
{
    QFETCH(QString, kind);
    QFETCH(qint64, age);
    QFETCH(Outcome, outcome);
    const QString staging = m_root + QLatin1Char('/') + RuntimeUnpacker::stagingName();
    const QString elsewhere = m_tmp->filePath(QStringLiteral("elsewhere"));
    // This jdk-11 has the same name as the archive's top folder, so unpacking through the link
    // would write into it and show up in the snapshot.
    QVERIFY(makeRuntime(elsewhere + QStringLiteral("/jdk-11"), "someone else's"));
    if (kind == QLatin1String("link")) {
        QVERIFY(QFile::link(elsewhere, staging));
    } else {
        QVERIFY(makeRuntime(staging + QStringLiteral("/jdk-11"), "half unpacked"));
        // UTIME_OMIT leaves the access time alone; the second element sets the modification time
        // to now minus age. This has to follow makeRuntime(), because creating jdk-11 inside the
        // folder sets its modification time to the present.
        const struct timespec times[2] = { { 0, UTIME_OMIT },
            { QDateTime::currentSecsSinceEpoch() - age, 0 } };
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(staging).constData(), times, 0) == 0);
    }
    const QStringList outside = TestFiles::snapshotTree(elsewhere);
    QVERIFY(TestArchive::write(m_archive, Format::TarGz, TestArchive::runtimeTree("jdk-11")));

    QCOMPARE(RuntimeUnpacker::run(m_archive, m_root, m_cancel), outcome);
    QVERIFY(!QFileInfo::exists(m_archive));
    // Nothing is unpacked through a link, and nothing it leads to is removed.
    QCOMPARE(TestFiles::snapshotTree(elsewhere), outside);
    if (outcome == Outcome::Busy) {
        QCOMPARE(entries(m_root), QStringList { RuntimeUnpacker::stagingName() });
        QCOMPARE(TestFiles::readFile(staging + QStringLiteral("/jdk-11/marker")),
            QByteArray("half unpacked"));
    } else {
        QCOMPARE(entries(m_root), TestArchive::strings({ "jre-11" }));
        // Both prepared jdk-11 folders hold a marker, so finding one here would mean that old
        // content was installed in place of the archive's.
        QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/jre-11/marker")));
        QVERIFY(QFileInfo(m_root + QStringLiteral("/jre-11/bin/java")).isExecutable());
    }
}

TARNWICK_TEST_GUILESS_MAIN(TestRuntimeUnpacker)
#include "tst_runtimeunpacker.moc"
