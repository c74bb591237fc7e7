/*
 * Checks a digest calculator that hashes a list of files on several threads and remembers the
 * results between calls. Each test hands it freshly read file stats and compares the digests with
 * ones computed here by QCryptographicHash. The number of files read in the last call tells
 * whether a digest was computed or remembered, so the tests of that memory must keep one
 * calculator through all their steps.
 */
#include "jardigests.h"
#include "testenv.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

bool writeFile(const QString &path, const QByteArray &data)
{
    // Opening for writing truncates an existing file. The file is closed on return, so a stat made
    // afterwards sees the full size.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QString digestOf(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// Reads the stats anew on each call. A list kept from before a change would hide that change from
// the calculator.
QList<JarDigests::File> stats(const QStringList &paths)
{
    QList<JarDigests::File> files;
    for (const QString &path : paths)
        files << JarDigests::stat(path);
    return files;
}

}

// The published files' digests: right on any number of threads, and read again only when a
// file is new or changed.
class TestJarDigests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void digestsInOrder_data();
    void digestsInOrder();
    void unreadableHasNone();
    void onlyNewOrChangedRead();

private:
    QTemporaryDir m_dir;
    // Runs parallel to m_expected: entry i of one is the file, entry i of the other its SHA-256.
    QStringList m_paths;
    QStringList m_expected;
};

void TestJarDigests::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // File 0 is empty, file 1 has 997 bytes, file 39 has 38883 and file 7 has 786437. No two sizes
    // are equal, so no two digests are, and a result in the wrong place shows.
    for (int i = 0; i < 40; ++i) {
        // Sizes around the read block, and one of several blocks.
        const QByteArray data =
            QByteArray(i == 7 ? 3 * 256 * 1024 + 5 : i * 997, char('a' + i % 26));
        const QString path = m_dir.filePath(QStringLiteral("%1.jar").arg(i));
        QVERIFY(writeFile(path, data));
        m_paths << path;
        m_expected << digestOf(data);
    }
}

void TestJarDigests::digestsInOrder_data()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("one thread") << 1;
    QTest::newRow("four") << 4;
    QTest::newRow("more threads than files") << 64;
}

void TestJarDigests::digestsInOrder()
{
    QFETCH(int, threads);
    JarDigests digests(threads);
    QCOMPARE(digests.digests(stats(m_paths)), m_expected);
    // A new calculator remembers nothing, so it has to read all forty files, the empty one too.
    QCOMPARE(digests.lastHashed(), m_paths.size());
}

void TestJarDigests::unreadableHasNone()
{
    JarDigests digests(4);
    // A missing file and a folder stand between two good files. Each must leave an empty entry in
    // its place, or the last digest would move up and belong to the wrong path.
    const QStringList paths {
        m_paths.at(0), m_dir.filePath(QStringLiteral("missing.jar")), m_dir.path(), m_paths.at(1)
    };
    const QStringList found = digests.digests(stats(paths));
    QCOMPARE(found, QStringList({ m_expected.at(0), QString(), QString(), m_expected.at(1) }));
}

void TestJarDigests::onlyNewOrChangedRead()
{
    QTemporaryDir dir;
    QStringList paths;
    for (int i = 0; i < 6; ++i) {
        paths << dir.filePath(QStringLiteral("%1.jar").arg(i));
        QVERIFY(writeFile(paths.last(), "version " + QByteArray::number(i)));
    }
    JarDigests digests(4);
    digests.digests(stats(paths));
    QCOMPARE(digests.lastHashed(), 6);
    // Nothing changed since the first call, so no file is read.
    digests.digests(stats(paths));
    QCOMPARE(digests.lastHashed(), 0);

    // Rewritten with another size; and replaced by a file of the same size and time.
    QVERIFY(writeFile(paths.at(1), "version 1, built again"));
    struct stat before;
    QCOMPARE(::stat(QFile::encodeName(paths.at(2)).constData(), &before), 0);
    const QString replacement = dir.filePath(QStringLiteral("new.jar"));
    // "version X" is as long as the "version 2" it will replace, nine bytes each.
    QVERIFY(writeFile(replacement, "version X"));
    // The new file gets the old one's access and modification times, to the nanosecond.
    const timespec times[2] = { before.st_atim, before.st_mtim };
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(replacement).constData(), times, 0), 0);
    // After the rename the path has the same size and modification time as before, but is another
    // file with another inode. A comparison by size and time alone would return the old digest.
    QCOMPARE(::rename(QFile::encodeName(replacement).constData(),
                 QFile::encodeName(paths.at(2)).constData()),
        0);
    const QStringList found = digests.digests(stats(paths));
    // Only files 1 and 2 are read again; the digest of file 3 comes from memory and must still be
    // right.
    QCOMPARE(digests.lastHashed(), 2);
    QCOMPARE(found.at(1), digestOf("version 1, built again"));
    QCOMPARE(found.at(2), digestOf("version X"));
    QCOMPARE(found.at(3), digestOf("version 3"));

    // A file left out of one build is forgotten: memory follows what is published.
    digests.digests(stats(paths.mid(1)));
    QCOMPARE(digests.lastHashed(), 0);
    digests.digests(stats(paths));
    // File 0 did not change, but was missing from the call before, so it is read again. The other
    // five are still remembered.
    QCOMPARE(digests.lastHashed(), 1);
}

TARNWICK_TEST_GUILESS_MAIN(TestJarDigests)
#include "tst_jardigests.moc"
