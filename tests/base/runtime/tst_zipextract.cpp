/*
 * Checks that zip_extract() unpacks tar, tar.gz and zip trees faithfully, refuses entries that
 * would reach outside the target folder, and returns nonzero for broken input or when its callback
 * asks to stop. init() makes two sibling folders before each test: archives are unpacked into
 * root, and outside is where an escaping entry would land. extract() wraps the C interface and,
 * when given a list, gathers the reported names through collect().
 */
#include "base/zipextract.h"

#include "testarchive.h"
#include "testfiles.h"
#include "testenv.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

using TestArchive::Entry;
using TestArchive::Format;

Q_DECLARE_METATYPE(TestArchive::Format)
Q_DECLARE_METATYPE(QList<TestArchive::Entry>)

namespace {

// arg is the QStringList that extract() passes, and the cast must name that same type. Returning 0
// lets the unpacking go on.
int collect(const char *name, void *arg)
{
    static_cast<QStringList *>(arg)->append(QString::fromUtf8(name));
    return 0;
}

int stopAfterFirst(const char *, void *arg)
{
    ++*static_cast<int *>(arg);
    return 1;
}

int extract(const QString &archive, const QString &dir, QStringList *names = nullptr)
{
    // The QByteArray temporaries live until the end of the full expression, so the constData()
    // pointers stay valid during the call. Without a list no callback is passed, so collect() does
    // not meet a null arg.
    return zip_extract(QFile::encodeName(archive).constData(),
        QFile::encodeName(dir).constData(),
        names ? collect : nullptr,
        names);
}

// QDirIterator does not follow symbolic links unless told to, so a link counts as one entry and
// its target is not walked. System makes broken links and fifos appear as well.
QStringList listTree(const QString &dir)
{
    QStringList out;
    QDirIterator it(dir,
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(QDir(dir).relativeFilePath(it.next()));
    out.sort();
    return out;
}

}

class TestZipExtract : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void unpacksRuntimeTree_data();
    void unpacksRuntimeTree();
    void overwritesExistingFiles();
    void dropsSetIdBits();
    void refusesEscapes_data();
    void refusesEscapes();
    void refusesWritingThroughLinkOnDisk();
    void failsOnBadArchive_data();
    void failsOnBadArchive();
    void callbackStops();

private:
    std::unique_ptr<QTemporaryDir> m_tmp;
    QString m_root;
    QString m_outside;
    QString m_archive;
};

// Because root and outside are siblings, ../outside in a name or link target points from the root
// to a folder that really exists.
void TestZipExtract::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    m_root = m_tmp->filePath(QStringLiteral("root"));
    m_outside = m_tmp->filePath(QStringLiteral("outside"));
    m_archive = m_tmp->filePath(QStringLiteral("archive"));
    QVERIFY(QDir().mkpath(m_root));
    QVERIFY(QDir().mkpath(m_outside));
}

void TestZipExtract::unpacksRuntimeTree_data()
{
    QTest::addColumn<Format>("format");
    QTest::newRow("tar.gz") << Format::TarGz;
    QTest::newRow("zip") << Format::Zip;
    QTest::newRow("plain tar") << Format::Tar;
}

void TestZipExtract::unpacksRuntimeTree()
{
    QFETCH(Format, format);
    QVERIFY(TestArchive::write(
        m_archive, format, TestArchive::runtimeTree("jdk-11.0.25+9-jre", 4096)));

    QStringList names;
    QCOMPARE(extract(m_archive, m_root, &names), 0);

    const QString top = m_root + QStringLiteral("/jdk-11.0.25+9-jre");
    QCOMPARE(listTree(m_root),
        TestArchive::strings({ "jdk-11.0.25+9-jre",
            "jdk-11.0.25+9-jre/bin",
            "jdk-11.0.25+9-jre/bin/java",
            "jdk-11.0.25+9-jre/legal",
            "jdk-11.0.25+9-jre/legal/java.base",
            "jdk-11.0.25+9-jre/legal/java.base/LICENSE",
            "jdk-11.0.25+9-jre/legal/java.desktop",
            "jdk-11.0.25+9-jre/legal/java.desktop/LICENSE",
            "jdk-11.0.25+9-jre/lib",
            "jdk-11.0.25+9-jre/lib/modules",
            "jdk-11.0.25+9-jre/release" }));
    // Each written entry is reported once, by its relative name.
    QCOMPARE(names.size(), 11);
    QVERIFY(names.contains(QStringLiteral("jdk-11.0.25+9-jre/bin/java")));

    const QFileInfo java(top + QStringLiteral("/bin/java"));
    // Qt's permission flags use one hexadecimal digit each for owner, current user, group and
    // others, hence a hexadecimal mask. Mode 0755 appears as 0x7755: the user digit repeats the
    // owner's, since the test's own user created the file.
    QCOMPARE(java.permissions() & 0x7777,
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser
            | QFile::ExeUser | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
            | QFile::ExeOther);
    QVERIFY(!QFileInfo(top + QStringLiteral("/release")).isExecutable());
    QCOMPARE(QFileInfo(top + QStringLiteral("/lib/modules")).size(), 4096);

    const QFileInfo link(top + QStringLiteral("/legal/java.desktop/LICENSE"));
    QVERIFY(link.isSymLink());
    QCOMPARE(link.symLinkTarget(), top + QStringLiteral("/legal/java.base/LICENSE"));
    QCOMPARE(TestFiles::readFile(link.filePath()),
        QByteArray("GPLv2 with the classpath exception\n"));
}

void TestZipExtract::overwritesExistingFiles()
{
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/jdk/bin")));
    // The old text is longer than the new one, because overwriting without truncating would then
    // leave "new and longer content".
    QVERIFY(TestFiles::writeFile(
        m_root + QStringLiteral("/jdk/bin/java"), "old and longer content"));
    QVERIFY(TestFiles::writeFile(m_root + QStringLiteral("/jdk/keep"), "untouched"));
    QVERIFY(TestArchive::write(
        m_archive, Format::TarGz, { Entry::file("jdk/bin/java", "new", 0755) }));

    QCOMPARE(extract(m_archive, m_root), 0);
    QCOMPARE(TestFiles::readFile(m_root + QStringLiteral("/jdk/bin/java")), QByteArray("new"));
    QVERIFY(QFileInfo(m_root + QStringLiteral("/jdk/bin/java")).isExecutable());
    QCOMPARE(
        TestFiles::readFile(m_root + QStringLiteral("/jdk/keep")), QByteArray("untouched"));
}

void TestZipExtract::dropsSetIdBits()
{
    // 06755 is set-user-ID (04000) plus set-group-ID (02000) plus 0755. The archive has no entry
    // for jdk itself, so the parent folder must be created on the way.
    QVERIFY(
        TestArchive::write(m_archive, Format::TarGz, { Entry::file("jdk/tool", "x", 06755) }));
    QCOMPARE(extract(m_archive, m_root), 0);
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(m_root + QStringLiteral("/jdk/tool")).constData(), &st), 0);
    // The mask 07777 keeps the set-ID bits in the comparison; with 0777 the bits under test would
    // drop out unseen.
    QCOMPARE(st.st_mode & 07777, mode_t(0755));
}

void TestZipExtract::refusesEscapes_data()
{
    QTest::addColumn<QList<Entry>>("entries");
    // The test puts the absolute path of the folder beside the root in place of "@OUT@".
    const QByteArray outside = "@OUT@";

    QTest::newRow("dot-dot name") << QList<Entry> { Entry::file("jdk/../../outside/x", "evil") };
    QTest::newRow("leading dot-dot") << QList<Entry> { Entry::file("../outside/x", "evil") };
    QTest::newRow("absolute name") << QList<Entry> { Entry::file(outside + "/x", "evil") };
    // The link comes first and the file is then named through it: jdk/x looks harmless as a name
    // but would land in outside.
    QTest::newRow("absolute symlink")
        << QList<Entry> { Entry::symlink("jdk", outside), Entry::file("jdk/x", "evil") };
    QTest::newRow("relative symlink out")
        << QList<Entry> { Entry::symlink("jdk", "../outside"), Entry::file("jdk/x", "evil") };
    // Read as text, here/../outside is a plain name within the root. On disk, here leads to the
    // root itself, the dot-dot then goes up to its parent, and the target is the real outside
    // folder.
    QTest::newRow("symlink chain")
        << QList<Entry> { Entry::symlink("here", "."), Entry::symlink("away", "here/../outside") };
    QTest::newRow("hard link to outside file")
        << QList<Entry> { Entry::hardlink("jdk/x", outside + "/victim") };
    QTest::newRow("hard link up") << QList<Entry> { Entry::hardlink("jdk/x", "../outside/victim") };
    QTest::newRow("fifo") << QList<Entry> { Entry::fifo("jdk/pipe") };
}

// QFETCH makes a local copy, so the edits stay within this row. The data function cannot fill in
// the path itself, because it runs before init() has made the folder.
void TestZipExtract::refusesEscapes()
{
    QFETCH(QList<Entry>, entries);
    for (Entry &e : entries) {
        e.name.replace("@OUT@", QFile::encodeName(m_outside));
        e.target.replace("@OUT@", QFile::encodeName(m_outside));
    }
    const QString victim = m_outside + QStringLiteral("/victim");
    QVERIFY(TestFiles::writeFile(victim, "precious"));
    QVERIFY(TestArchive::write(m_archive, Format::Tar, entries));

    QVERIFY(extract(m_archive, m_root) != 0);

    QCOMPARE(listTree(m_outside), TestArchive::strings({ "victim" }));
    QCOMPARE(TestFiles::readFile(victim), QByteArray("precious"));
    // Nothing that stays in the root leads out of it.
    QDirIterator it(m_root,
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System,
        QDirIterator::Subdirectories);
    // The temporary folder may itself be reached through a link, so both sides of the comparison
    // have to be canonical paths.
    const QString canonicalRoot = QFileInfo(m_root).canonicalFilePath();
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString resolved = info.canonicalFilePath();
        // The added slash keeps a sibling such as root2 from passing as a path inside root.
        const bool inside = resolved.isEmpty() || resolved == canonicalRoot
            || resolved.startsWith(canonicalRoot + QLatin1Char('/'));
        QVERIFY2(!info.isSymLink() || inside, qPrintable(info.filePath()));
        QVERIFY2(info.isDir() || info.isSymLink() || info.isFile(), qPrintable(info.filePath()));
    }
    QVERIFY(!QFileInfo::exists(m_tmp->filePath(QStringLiteral("x"))));
}

// The link is on disk before the unpacking starts and the archive holds one plainly named file.
// Looking at the archive's entries is therefore not enough; the folders already on the path count
// too.
void TestZipExtract::refusesWritingThroughLinkOnDisk()
{
    QVERIFY(QFile::link(m_outside, m_root + QStringLiteral("/jdk")));
    QVERIFY(TestArchive::write(m_archive, Format::Tar, { Entry::file("jdk/x", "evil") }));

    QVERIFY(extract(m_archive, m_root) != 0);
    QVERIFY(!QFileInfo::exists(m_outside + QStringLiteral("/x")));
}

void TestZipExtract::failsOnBadArchive_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("truncated") << QStringLiteral("truncate");
    QTest::newRow("garbage") << QStringLiteral("garbage");
    QTest::newRow("missing file") << QStringLiteral("missing");
}

// The rows stand for half an archive, the same number of Z bytes, and no file. The result must be
// nonzero; files unpacked before the error are not looked at.
void TestZipExtract::failsOnBadArchive()
{
    QFETCH(QString, damage);
    QVERIFY(TestArchive::write(
        m_archive, Format::TarGz, TestArchive::runtimeTree("jdk-11", 256 * 1024)));
    QByteArray bytes = TestFiles::readFile(m_archive);
    QVERIFY(bytes.size() > 1024);
    if (damage == QLatin1String("truncate")) {
        bytes.truncate(bytes.size() / 2);
    } else if (damage == QLatin1String("garbage")) {
        bytes = QByteArray(bytes.size(), 'Z');
    }
    if (damage == QLatin1String("missing"))
        QVERIFY(QFile::remove(m_archive));
    else
        QVERIFY(TestFiles::writeFile(m_archive, bytes));

    QVERIFY(extract(m_archive, m_root) != 0);
}

void TestZipExtract::callbackStops()
{
    QVERIFY(TestArchive::write(m_archive, Format::TarGz, TestArchive::runtimeTree("jdk-11")));
    int calls = 0;
    QVERIFY(zip_extract(QFile::encodeName(m_archive).constData(),
                QFile::encodeName(m_root).constData(),
                stopAfterFirst,
                &calls)
        != 0);
    // One call, and the jdk-11 folder is on disk although its callback returned nonzero: the
    // callback runs after an entry is written, and nothing follows it.
    QCOMPARE(calls, 1);
    QCOMPARE(listTree(m_root), TestArchive::strings({ "jdk-11" }));
}

TARNWICK_TEST_GUILESS_MAIN(TestZipExtract)
#include "tst_zipextract.moc"
