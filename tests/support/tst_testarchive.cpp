/*
 * Checks the archives TestArchive makes by reading them back with libarchive. readBack() turns
 * archive bytes into one text line and one block of data per entry, in archive order, and the
 * tests compare those with expected lists. The same entries go through build() in memory and
 * write() on disk, and the chained Builder must give the same bytes as build() with its entries.
 */
#include "testarchive.h"
#include "testenv.h"
#include "testfiles.h"

#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

using TestArchive::Entry;
using TestArchive::Format;

// Lets Format be the type of a test data column.
Q_DECLARE_METATYPE(TestArchive::Format)

namespace {

// What a reader sees of one entry: "name type mode size [-> target]" plus the data.
struct Seen
{
    // Runs parallel to data: the same index in both lists is the same entry.
    QStringList lines;
    QList<QByteArray> data;
};

// Gives an empty Seen when the bytes cannot be opened as an archive. A header that cannot be read
// ends the loop just as the end of the archive does, so damage shows up as missing lines in the
// caller's comparison.
Seen readBack(const QByteArray &bytes)
{
    Seen seen;
    archive *a = archive_read_new();
    archive_read_support_format_all(a);
    archive_read_support_filter_all(a);
    if (archive_read_open_memory(a, bytes.constData(), size_t(bytes.size())) != ARCHIVE_OK) {
        archive_read_free(a);
        return seen;
    }
    // Belongs to the reader, which reuses it for the next header; names and targets are therefore
    // copied into QStrings within the loop.
    archive_entry *entry = nullptr;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        // A tar reader gives a hard link no file type of its own.
        QString type =
            archive_entry_hardlink(entry) ? QStringLiteral("hardlink") : QStringLiteral("other");
        switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
            type = QStringLiteral("file");
            break;
        case AE_IFDIR:
            type = QStringLiteral("dir");
            break;
        case AE_IFLNK:
            type = QStringLiteral("symlink");
            break;
        case AE_IFIFO:
            type = QStringLiteral("fifo");
            break;
        default:
            break;
        }
        // Permissions are printed in octal, so 0755 becomes "755".
        QString line = QString::fromUtf8(archive_entry_pathname(entry)) + QLatin1Char(' ') + type
            + QLatin1Char(' ') + QString::number(archive_entry_perm(entry), 8);
        const char *target = archive_entry_symlink(entry);
        if (!target)
            target = archive_entry_hardlink(entry);
        if (target)
            line += QStringLiteral(" -> ") + QString::fromUtf8(target);
        QByteArray content;
        char buffer[65536];
        la_ssize_t n = 0;
        while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0)
            content.append(buffer, n);
        seen.lines << line;
        seen.data << content;
    }
    archive_read_free(a);
    return seen;
}

// Makes data that differs from block to block. i * 7 alone would repeat every 256 bytes; i / 251
// shifts it by one more every 251 bytes. Byte 1 is 7, and byte 251 is (1757 + 1) & 0xff = 222
// instead of 221.
QByteArray sized(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char((i * 7 + i / 251) & 0xff);
    return data;
}

}

class TestTestArchive : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void builderMatchesEntries();
    void unwritablePathFails();
};

void TestTestArchive::roundTrip_data()
{
    QTest::addColumn<Format>("format");
    QTest::addColumn<bool>("links"); // zip keeps no hard links or fifos
    QTest::newRow("zip") << Format::Zip << false;
    QTest::newRow("tar") << Format::Tar << true;
    QTest::newRow("tar.gz") << Format::TarGz << true;
}

void TestTestArchive::roundTrip()
{
    QFETCH(Format, format);
    QFETCH(bool, links);

    // 1048579 bytes: more than readBack()'s 64 KiB buffer, so it takes several reads, and no
    // multiple of tar's 512-byte block, so padding must not leak into the data.
    const QByteArray big = sized((1 << 20) + 3);
    // The order matters: expected lists the same entries in step, and the data checks below go by
    // index.
    QList<Entry> entries { Entry::dir("top"),
        Entry::file("top/run.sh", "#!/bin/sh\n", 0755),
        Entry::file("top/empty", {}),
        Entry::file("top/big.bin", big, 0600),
        Entry::file("top/with space & \xc3\xbc.txt", "odd"),
        Entry::file("../outside.txt", "escapes"),
        Entry::symlink("top/link", "run.sh") };
    // Writers end a folder's name with a slash.
    QStringList expected { QStringLiteral("top/ dir 755"),
        QStringLiteral("top/run.sh file 755"),
        QStringLiteral("top/empty file 644"),
        QStringLiteral("top/big.bin file 600"),
        QStringLiteral("top/with space & \u00fc.txt file 644"),
        QStringLiteral("../outside.txt file 644"),
        QStringLiteral("top/link symlink 777 -> run.sh") };
    if (links) {
        entries << Entry::hardlink("top/again", "top/run.sh") << Entry::fifo("top/pipe");
        // The link is listed with a mode of its own, 644, although its target top/run.sh has 755.
        expected << QStringLiteral("top/again hardlink 644 -> top/run.sh")
                 << QStringLiteral("top/pipe fifo 644");
    }

    const QByteArray memory = TestArchive::build(format, entries);
    QVERIFY(!memory.isEmpty());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("archive"));
    QVERIFY(TestArchive::write(path, format, entries));
    const QByteArray onDisk = TestFiles::readFile(path);

    for (const QByteArray &bytes : { memory, onDisk }) {
        const Seen seen = readBack(bytes);
        QCOMPARE(seen.lines, expected);
        QCOMPARE(seen.data.at(1), QByteArray("#!/bin/sh\n"));
        QCOMPARE(seen.data.at(2), QByteArray());
        QCOMPARE(seen.data.at(3), big);
        QCOMPARE(seen.data.at(4), QByteArray("odd"));
        QCOMPARE(seen.data.at(5), QByteArray("escapes"));
    }
    // readBack() accepts any format libarchive knows, so only these leading bytes prove that the
    // requested one was written: gzip's magic number here, zip's local file header below.
    if (format == Format::TarGz)
        QVERIFY(memory.startsWith("\x1f\x8b"));
    if (format == Format::Zip)
        QVERIFY(memory.startsWith("PK\x03\x04"));
}

void TestTestArchive::builderMatchesEntries()
{
    const TestArchive::Builder builder =
        TestArchive::Builder()
            .dir(QStringLiteral("lib/"))
            .file(QStringLiteral("lib/a.so.1"), "a", 0755)
            .link(QStringLiteral("lib/a.so"), QStringLiteral("a.so.1"));
    const QList<Entry> entries = builder.entries();
    QCOMPARE(entries.size(), 3);
    QCOMPARE(readBack(builder.build()).lines,
        QStringList({ QStringLiteral("lib/ dir 755"),
            QStringLiteral("lib/a.so.1 file 755"),
            QStringLiteral("lib/a.so symlink 777 -> a.so.1") }));
    // The bytes must match exactly, so nothing that differs between two builds, such as the
    // current time, may enter the archive.
    QCOMPARE(builder.build(Format::TarGz), TestArchive::build(Format::TarGz, entries));
}

void TestTestArchive::unwritablePathFails()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The parent folders do not exist, and write() must report that rather than create them.
    QVERIFY(!TestArchive::write(dir.filePath(QStringLiteral("missing/folder/a.zip")),
        Format::Zip,
        { Entry::file("a", "a") }));
}

TARNWICK_TEST_GUILESS_MAIN(TestTestArchive)
#include "tst_testarchive.moc"
