/*
 * Packs small archives, runs ArchiveReader over them and compares its result code with what is on
 * disk afterwards. init() gives each test and each data row a fresh temporary folder with the
 * target root, a folder beside it that has to stay untouched, and the path of the archive. A test
 * writes the archive, calls check(), which only reads, or extractTo(), which writes below the
 * root, and then lists or reads the files. The cases cover whole trees, names and links that lead
 * out of the root, links already on disk, damaged input, stopping from the callback, entries held
 * in memory and size limits.
 */
#include "base/archive/archivereader.h"

#include "testarchive.h"
#include "testenv.h"
#include "testfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

using TestArchive::Entry;
using TestArchive::Format;
using TestFiles::listTree;

// Test data columns store their values by meta type, so the types used in addColumn() and QFETCH
// are declared here. The macro has to stand at global scope, ahead of the unnamed namespace.
Q_DECLARE_METATYPE(TestArchive::Format)
Q_DECLARE_METATYPE(QList<TestArchive::Entry>)

Q_DECLARE_METATYPE(ArchiveReader::Limits)

namespace {

using Result = ArchiveReader::Result;

// Unpacks with a new reader on each call, so no state passes from one call to the next. The
// callback always returns true and so never stops the run; names may be null when the caller
// doesn't need the reported entries.
Result extract(const QString &archive, const QString &dir, QStringList *names = nullptr)
{
    return ArchiveReader::fromFile(archive).extractTo(dir, [names](const QString &name) {
        if (names)
            names->append(name);
        return true;
    });
}

}

class TestArchiveReader : public QObject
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
    void createsNoFolderThroughLinkOnDisk();
    void followsFolderLinkInside();
    void hardLinkToEarlierFile();
    void checkWritesNothing();
    void holdsChosenEntry();
    void failsOnBadArchive_data();
    void failsOnBadArchive();
    void callbackStops();
    void limits_data();
    void limits();

private:
    // Held by pointer because a QTemporaryDir can't be assigned anew. Replacing it in init()
    // deletes the folder of the test before, with all that was unpacked there.
    std::unique_ptr<QTemporaryDir> m_tmp;
    QString m_root;
    QString m_outside;
    QString m_archive;
};

void TestArchiveReader::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    m_root = m_tmp->filePath(QStringLiteral("root"));
    m_outside = m_tmp->filePath(QStringLiteral("outside"));
    // The archive lies beside the root, so listTree(m_root) shows unpacked entries only. It has
    // the same name for tar, tar.gz and zip, so no suffix tells the reader the format.
    m_archive = m_tmp->filePath(QStringLiteral("archive"));
    QVERIFY(QDir().mkpath(m_root));
    QVERIFY(QDir().mkpath(m_outside));
}

void TestArchiveReader::unpacksRuntimeTree_data()
{
    QTest::addColumn<Format>("format");
    QTest::newRow("tar.gz") << Format::TarGz;
    QTest::newRow("zip") << Format::Zip;
    QTest::newRow("plain tar") << Format::Tar;
}

void TestArchiveReader::unpacksRuntimeTree()
{
    QFETCH(Format, format);
    QVERIFY(
        TestArchive::write(m_archive, format, TestArchive::runtimeTree("jdk-11.0.25+9-jre", 4096)));

    QStringList names;
    QCOMPARE(extract(m_archive, m_root, &names), Result::Done);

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
    // Qt keeps one hex digit each for owner, user, group and other, and 0x7777 masks all four. The
    // expected flags make 0x7755, which is mode 0755 with the user digit repeating the owner's, as
    // the test itself owns the file.
    QCOMPARE(java.permissions() & 0x7777,
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser
            | QFile::ExeUser | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
            | QFile::ExeOther);
    QVERIFY(!QFileInfo(top + QStringLiteral("/release")).isExecutable());
    // 4096 is the size handed to runtimeTree() above.
    QCOMPARE(QFileInfo(top + QStringLiteral("/lib/modules")).size(), 4096);

    const QFileInfo link(top + QStringLiteral("/legal/java.desktop/LICENSE"));
    QVERIFY(link.isSymLink());
    // symLinkTarget() gives an absolute path even for a relative link, so the expected value
    // begins with the top folder. Reading through the link then shows that the target is really
    // there.
    QCOMPARE(link.symLinkTarget(), top + QStringLiteral("/legal/java.base/LICENSE"));
    QCOMPARE(
        TestFiles::readFile(link.filePath()), QByteArray("GPLv2 with the classpath exception\n"));
}

void TestArchiveReader::overwritesExistingFiles()
{
    // The old content has 22 bytes and the new one 3, so a file that was overwritten but not cut
    // to length would show the old tail.
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/jdk/bin")));
    QVERIFY(
        TestFiles::writeFile(m_root + QStringLiteral("/jdk/bin/java"), "old and longer content"));
    QVERIFY(TestFiles::writeFile(m_root + QStringLiteral("/jdk/keep"), "untouched"));
    QVERIFY(
        TestArchive::write(m_archive, Format::TarGz, { Entry::file("jdk/bin/java", "new", 0755) }));

    QCOMPARE(extract(m_archive, m_root), Result::Done);
    QCOMPARE(TestFiles::readFile(m_root + QStringLiteral("/jdk/bin/java")), QByteArray("new"));
    QVERIFY(QFileInfo(m_root + QStringLiteral("/jdk/bin/java")).isExecutable());
    QCOMPARE(TestFiles::readFile(m_root + QStringLiteral("/jdk/keep")), QByteArray("untouched"));
}

void TestArchiveReader::dropsSetIdBits()
{
    // 06755 is set-user-ID (04000) and set-group-ID (02000) on top of 0755. The mask 07777 below
    // keeps these bits in the comparison, so either of them left on the file fails the test.
    QVERIFY(TestArchive::write(m_archive, Format::TarGz, { Entry::file("jdk/tool", "x", 06755) }));
    QCOMPARE(extract(m_archive, m_root), Result::Done);
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(m_root + QStringLiteral("/jdk/tool")).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0755));
}

void TestArchiveReader::refusesEscapes_data()
{
    QTest::addColumn<QList<Entry>>("entries");
    // The test puts the absolute path of the folder beside the root in place of "@OUT@".
    const QByteArray outside = "@OUT@";

    QTest::newRow("dot-dot name") << QList<Entry> { Entry::file("jdk/../../outside/x", "evil") };
    QTest::newRow("leading dot-dot") << QList<Entry> { Entry::file("../outside/x", "evil") };
    QTest::newRow("absolute name") << QList<Entry> { Entry::file(outside + "/x", "evil") };
    // The link comes first and the file is then named through it: jdk/x would land in the outside
    // folder if the link were made and followed.
    QTest::newRow("absolute symlink")
        << QList<Entry> { Entry::symlink("jdk", outside), Entry::file("jdk/x", "evil") };
    QTest::newRow("relative symlink out")
        << QList<Entry> { Entry::symlink("jdk", "../outside"), Entry::file("jdk/x", "evil") };
    // Shortened as text, "here/../outside" is "outside" within the root. On disk, "here" leads to
    // the root itself, so the ".." after it climbs to the root's parent and ends in the folder
    // outside. Links have to be followed in order before a ".." is applied.
    QTest::newRow("symlink chain")
        << QList<Entry> { Entry::symlink("here", "."), Entry::symlink("away", "here/../outside") };
    QTest::newRow("hard link to outside file")
        << QList<Entry> { Entry::hardlink("jdk/x", outside + "/victim") };
    QTest::newRow("hard link up") << QList<Entry> { Entry::hardlink("jdk/x", "../outside/victim") };
    // From jdk/, "../outside" is still inside the root. A hard link to that symlink puts the same
    // relative target at the top level, where "../outside" leaves the root. The place of the new
    // name counts, not only that of the link it copies.
    QTest::newRow("hard link to a link that would climb further")
        << QList<Entry> { Entry::file("jdk/l", "x"),
               Entry::symlink("jdk/l", "../outside"),
               Entry::hardlink("top", "jdk/l") };
    QTest::newRow("fifo") << QList<Entry> { Entry::fifo("jdk/pipe") };
}

void TestArchiveReader::refusesEscapes()
{
    QFETCH(QList<Entry>, entries);
    // The data function runs before init() has made the folders, so the real path can be put in
    // only here. QFETCH gives a local copy, which leaves the data table as it was.
    for (Entry &e : entries) {
        e.name.replace("@OUT@", QFile::encodeName(m_outside));
        e.target.replace("@OUT@", QFile::encodeName(m_outside));
    }
    const QString victim = m_outside + QStringLiteral("/victim");
    QVERIFY(TestFiles::writeFile(victim, "precious"));
    QVERIFY(TestArchive::write(m_archive, Format::Tar, entries));

    // The rules on names and links are known before anything is written.
    QCOMPARE(ArchiveReader::fromFile(m_archive).check(), Result::Unsafe);
    QCOMPARE(extract(m_archive, m_root), Result::Unsafe);

    // The victim file is still the only thing in the outside folder, and its content is unchanged,
    // so it was neither joined by new files nor written through a link.
    QCOMPARE(listTree(m_outside), TestArchive::strings({ "victim" }));
    QCOMPARE(TestFiles::readFile(victim), QByteArray("precious"));
    // Nothing that stays in the root leads out of it.
    QDirIterator it(m_root,
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System,
        QDirIterator::Subdirectories);
    // The temporary folder may itself be reached through a symlink. Both sides are compared in
    // canonical form, or entries inside the root could look as if they were outside.
    const QString canonicalRoot = QFileInfo(m_root).canonicalFilePath();
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString resolved = info.canonicalFilePath();
        // canonicalFilePath() is empty for a link whose target doesn't exist. The outside folder
        // does exist, so a link to it resolves and is compared. The added slash keeps a sibling
        // whose name merely begins with the root's name from counting as inside.
        const bool inside = resolved.isEmpty() || resolved == canonicalRoot
            || resolved.startsWith(canonicalRoot + QLatin1Char('/'));
        QVERIFY2(!info.isSymLink() || inside, qPrintable(info.filePath()));
        // A fifo is none of these three kinds, so one that was created would fail here.
        QVERIFY2(info.isDir() || info.isSymLink() || info.isFile(), qPrintable(info.filePath()));
    }
    QVERIFY(!QFileInfo::exists(m_tmp->filePath(QStringLiteral("x"))));
}

void TestArchiveReader::refusesWritingThroughLinkOnDisk()
{
    // QFile::link() takes the target first and the link name second. The way out is on disk before
    // unpacking starts and the archive has only an ordinary name, so it can be noticed only by
    // looking at the disk.
    QVERIFY(QFile::link(m_outside, m_root + QStringLiteral("/jdk")));
    QVERIFY(TestArchive::write(m_archive, Format::Tar, { Entry::file("jdk/x", "evil") }));

    QVERIFY(extract(m_archive, m_root) != Result::Done);
    QVERIFY(!QFileInfo::exists(m_outside + QStringLiteral("/x")));
}

void TestArchiveReader::createsNoFolderThroughLinkOnDisk()
{
    QVERIFY(QFile::link(m_outside, m_root + QStringLiteral("/jdk")));
    QVERIFY(TestArchive::write(m_archive,
        Format::Tar,
        { Entry::dir("jdk/made"), Entry::dir("jdk/made/deeper"), Entry::file("jdk/made/x", "x") }));

    // Even the folder entries have to be refused: the empty listing of the outside folder shows
    // that "made" was not created through the link, not just that the file is missing.
    QCOMPARE(extract(m_archive, m_root), Result::Unsafe);
    QCOMPARE(listTree(m_outside), QStringList());
}

void TestArchiveReader::followsFolderLinkInside()
{
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/real")));
    // This link has an absolute target too, but it stays within the root, so unpacking goes
    // through it instead of refusing it.
    QVERIFY(QFile::link(m_root + QStringLiteral("/real"), m_root + QStringLiteral("/alias")));
    // Through the alias both entries land in real/. From there "../real/x" leads back to
    // root/real/x, so reading real/up gives the content of x.
    QVERIFY(TestArchive::write(m_archive,
        Format::Tar,
        { Entry::file("alias/x", "through"), Entry::symlink("alias/up", "../real/x") }));

    QCOMPARE(extract(m_archive, m_root), Result::Done);
    QCOMPARE(TestFiles::readFile(m_root + QStringLiteral("/real/x")), QByteArray("through"));
    QCOMPARE(TestFiles::readFile(m_root + QStringLiteral("/real/up")), QByteArray("through"));
    QVERIFY(QFileInfo(m_root + QStringLiteral("/alias")).isSymLink());
}

void TestArchiveReader::hardLinkToEarlierFile()
{
    // The target of a hard link is named from the top of the archive, not from the folder of the
    // link as with a symlink. No entry makes jdk/lib, so unpacking has to create that parent
    // folder itself.
    QVERIFY(TestArchive::write(m_archive,
        Format::Tar,
        { Entry::file("jdk/a", "shared", 0755), Entry::hardlink("jdk/lib/b", "jdk/a") }));

    QCOMPARE(extract(m_archive, m_root), Result::Done);
    struct stat a;
    struct stat b;
    QCOMPARE(::stat(QFile::encodeName(m_root + QStringLiteral("/jdk/a")).constData(), &a), 0);
    QCOMPARE(::stat(QFile::encodeName(m_root + QStringLiteral("/jdk/lib/b")).constData(), &b), 0);
    // Equal inode numbers prove one file with two names; a copy would have the same content but an
    // inode of its own.
    QCOMPARE(a.st_ino, b.st_ino);
    QCOMPARE(TestFiles::readFile(m_root + QStringLiteral("/jdk/lib/b")), QByteArray("shared"));
}

void TestArchiveReader::checkWritesNothing()
{
    QVERIFY(TestArchive::write(
        m_archive, Format::TarGz, TestArchive::runtimeTree("jdk-11", 256 * 1024)));
    QStringList names;
    QCOMPARE(ArchiveReader::fromFile(m_archive).check([&names](const QString &name) {
        names.append(name);
        return true;
    }),
        Result::Done);
    // The same 11 entries as in unpacksRuntimeTree(): the check reports each entry as unpacking
    // does, though it leaves the root empty.
    QCOMPARE(names.size(), 11);
    QCOMPARE(listTree(m_root), QStringList());

    // Damage past the first entries is found by the check too.
    QByteArray bytes = TestFiles::readFile(m_archive);
    bytes.truncate(bytes.size() / 2);
    QVERIFY(TestFiles::writeFile(m_archive, bytes));
    QCOMPARE(ArchiveReader::fromFile(m_archive).check(), Result::Unreadable);
}

void TestArchiveReader::holdsChosenEntry()
{
    // The filter below ignores case, so "Tool" and "tool" are both held. The later one replaces
    // the earlier, which is why held() gives "kept in memory" and not "first copy".
    const QByteArray zip = TestArchive::Builder()
                               .file(QStringLiteral("lib/one"), "written")
                               .file(QStringLiteral("Tool"), "first copy")
                               .file(QStringLiteral("tool"), "kept in memory", 0755)
                               .build();
    QVERIFY(!zip.isEmpty());
    ArchiveReader reader = ArchiveReader::fromMemory(zip);
    reader.setHold([](const ArchiveReader::Entry &entry) {
        return entry.path.compare(QLatin1String("tool"), Qt::CaseInsensitive) == 0;
    });

    QCOMPARE(reader.check(), Result::Done);
    QCOMPARE(reader.held(), QByteArray("kept in memory"));
    QCOMPARE(listTree(m_root), QStringList());

    // The same reader goes over the archive a second time. Its held content has to be replaced and
    // not appended to, and the held entries are not written to the root, where only lib/one
    // appears.
    QCOMPARE(reader.extractTo(m_root), Result::Done);
    QCOMPARE(reader.held(), QByteArray("kept in memory"));
    QCOMPARE(listTree(m_root), TestArchive::strings({ "lib", "lib/one" }));
}

void TestArchiveReader::failsOnBadArchive_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("truncated") << QStringLiteral("truncate");
    QTest::newRow("garbage") << QStringLiteral("garbage");
    QTest::newRow("missing file") << QStringLiteral("missing");
}

void TestArchiveReader::failsOnBadArchive()
{
    QFETCH(QString, damage);
    QVERIFY(TestArchive::write(
        m_archive, Format::TarGz, TestArchive::runtimeTree("jdk-11", 256 * 1024)));
    QByteArray bytes = TestFiles::readFile(m_archive);
    QVERIFY(bytes.size() > 1024);
    if (damage == QLatin1String("truncate")) {
        bytes.truncate(bytes.size() / 2);
    } else if (damage == QLatin1String("garbage")) {
        // Keeps the length and changes every byte, so no archive header is left to recognise.
        bytes = QByteArray(bytes.size(), 'Z');
    }
    if (damage == QLatin1String("missing"))
        QVERIFY(QFile::remove(m_archive));
    else
        QVERIFY(TestFiles::writeFile(m_archive, bytes));

    // Any result but Done will do here; checkWritesNothing() asks for Unreadable on a truncated
    // archive.
    QVERIFY(extract(m_archive, m_root) != Result::Done);
}

void TestArchiveReader::callbackStops()
{
    QVERIFY(TestArchive::write(m_archive, Format::TarGz, TestArchive::runtimeTree("jdk-11")));
    int calls = 0;
    // The callback comes after its entry is in place: it returns false on the first call, yet the
    // folder jdk-11 is there afterwards. Stopping ends the run and doesn't take back what was
    // already written.
    QCOMPARE(ArchiveReader::fromFile(m_archive).extractTo(m_root,
                 [&calls](const QString &) {
                     ++calls;
                     return false;
                 }),
        Result::Stopped);
    QCOMPARE(calls, 1);
    QCOMPARE(listTree(m_root), TestArchive::strings({ "jdk-11" }));
}

void TestArchiveReader::limits_data()
{
    using Limits = ArchiveReader::Limits;
    QTest::addColumn<Limits>("limits");
    QTest::addColumn<QList<Entry>>("content");
    QTest::addColumn<Result>("expected");

    // The contents add up to 600 + 400 = 1000 bytes. A bound of 1000 passes and 999 fails, so the
    // bound itself is still allowed. The three limits are content bytes, number of entries and
    // packing ratio, and 0 switches one off.
    const QList<Entry> two = { Entry::file("a", QByteArray(600, 'a')),
        Entry::file("b", QByteArray(400, 'b')) };
    QTest::newRow("content exactly at the bound") << Limits { 1000, 0, 0 } << two << Result::Done;
    QTest::newRow("content one byte past the bound")
        << Limits { 999, 0, 0 } << two << Result::TooLarge;
    QTest::newRow("entries at the bound") << Limits { 0, 2, 0 } << two << Result::Done;
    QTest::newRow("one entry past the bound") << Limits { 0, 1, 0 } << two << Result::TooLarge;
    // Zeros pack a thousandfold; the ratio holds once past its floor.
    const QList<Entry> zeros = { Entry::file(
        "z", QByteArray(ArchiveReader::MIN_RATIO_BYTES + 1, '\0')) };
    QTest::newRow("packed past the ratio") << Limits { 0, 0, 100 } << zeros << Result::TooLarge;
    // The 1000 bytes of content lie below the floor, so the ratio isn't applied, however well the
    // repeated letters pack.
    QTest::newRow("ratio not held below its floor") << Limits { 0, 0, 2 } << two << Result::Done;
    QTest::newRow("no limits") << Limits {} << zeros << Result::Done;
}

void TestArchiveReader::limits()
{
    QFETCH(ArchiveReader::Limits, limits);
    QFETCH(QList<Entry>, content);
    QFETCH(Result, expected);
    QVERIFY(TestArchive::write(m_archive, Format::TarGz, content));

    // Checking and unpacking each get their own reader with the same limits, so what one pass has
    // counted can't affect the other. Both have to give the same result.
    ArchiveReader checked = ArchiveReader::fromFile(m_archive);
    checked.setLimits(limits);
    QCOMPARE(checked.check(), expected);
    ArchiveReader extracted = ArchiveReader::fromFile(m_archive);
    extracted.setLimits(limits);
    // With a bound of 999 bytes, "a" fits and "b" is refused, which leaves at most one file where
    // the archive has two. A part-written "b" left behind would make it two and fail the check
    // below.
    QCOMPARE(extracted.extractTo(m_root), expected);
    // The refused entry is never put in place, nor its part-written file left beside it.
    if (expected == Result::TooLarge)
        QVERIFY(listTree(m_root).size() < content.size());
}

TARNWICK_TEST_GUILESS_MAIN(TestArchiveReader)
#include "tst_archivereader.moc"
