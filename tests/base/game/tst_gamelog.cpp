/*
 * Puts GameLog to work on real files and reads back what reached the disk. Some tests open a log,
 * hand it lines with their stream, end it by close() or by leaving the scope, and compare the
 * bytes. Others give it a full device, a pipe nobody reads or a size limit, and check that it
 * stops or skips lines and says so. The rest lay out dated logs and links and check what rotate()
 * and open() move, remove and leave alone. The temporary folder m_dir is made anew before each
 * test.
 */
#include "base/game/gamelog.h"
#include "testenv.h"
#include "testfiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Stream = GameProcess::Stream;

namespace {

// A file that cannot be opened reads as empty, so a missing log shows up as a failed comparison
// with the expected bytes.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes a file of a chosen age, since rotate() takes the dated name from the time of the last
// change. False means that some step failed, a short write included.
bool writeFile(const QString &path, const QByteArray &data, const QDateTime &modified)
{
    QFile file(path);
    // Flushed first: the write would otherwise stamp the file with the time of closing.
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.flush()
        && file.setFileTime(modified, QFileDevice::FileModificationTime);
}

}

// The file record of a game run, on its own.
class TestGameLog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void writesEveryLine();
    void writesBatches();
    void bigOutputArrivesWhole();
    void slowDiskCountsLinesLeftOut();
    void fullDiskStopsTheLog();
    void sizeLimitEndsTheFile_data();
    void sizeLimitEndsTheFile();
    void unwritablePathFails();
    void rotationKeepsTheNewest_data();
    void rotationKeepsTheNewest();
    void rotationSameSecond();
    void linkInPlaceOfTheLog_data();
    void linkInPlaceOfTheLog();
    void logsFolderThroughALink_data();
    void logsFolderThroughALink();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// QtTest calls this before each test function and each data row. The new folder replaces the old
// one, which is removed with its files, so no row sees the logs of another.
void TestGameLog::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestGameLog::writesEveryLine()
{
    const QString path = m_dir->filePath(QStringLiteral("latest.log"));
    {
        GameLog log;
        QVERIFY(log.open(path));
        log.write(QStringLiteral("> java -jar game.jar"), Stream::Launcher);
        log.write(QStringLiteral("hello, wörld"), Stream::Output);
        log.write(QStringLiteral("something broke"), Stream::Error);
        log.write(QStringLiteral("process exited (code 0)"), Stream::Launcher);
        log.close();
        // Closed: nothing more goes in.
        log.write(QStringLiteral("late"), Stream::Output);
    }
    // The write after close() must leave no trace. Standard error gets a mark in front, launcher
    // and output lines go in as they are, and the umlaut is stored as UTF-8.
    QCOMPARE(QString::fromUtf8(readFile(path)),
        QStringLiteral("> java -jar game.jar\nhello, wörld\n[stderr] something broke\n"
                       "process exited (code 0)\n"));
    QCOMPARE(
        QFile::permissions(path) & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
}

// There is no close() here, so the destructor has to write out what is still held back before the
// file is read.
void TestGameLog::writesBatches()
{
    const QString path = m_dir->filePath(QStringLiteral("latest.log"));
    {
        GameLog log;
        QVERIFY(log.open(path));
        log.write(QStringLiteral("> java -jar game.jar"), Stream::Launcher);
        log.write(QStringLiteral("one\ntwo"), Stream::Output);
        log.write(QStringLiteral("bad\nworse\nworst"), Stream::Error);
        log.write(QStringLiteral("three"), Stream::Output);
    }
    // Every line of an error batch carries the mark.
    QCOMPARE(QString::fromUtf8(readFile(path)),
        QStringLiteral("> java -jar game.jar\none\ntwo\n[stderr] bad\n[stderr] worse\n"
                       "[stderr] worst\nthree\n"));
}

void TestGameLog::bigOutputArrivesWhole()
{
    // Far more than one hand-over, with the event loop never running: the size triggers it.
    const QString path = m_dir->filePath(QStringLiteral("latest.log"));
    const int lines = 200000;
    {
        GameLog log;
        QVERIFY(log.open(path));
        for (int i = 1; i <= lines; ++i)
            log.write(QStringLiteral("line %1").arg(i), Stream::Output);
    }
    const QList<QByteArray> written = readFile(path).split('\n');
    QCOMPARE(written.size(), lines + 1);
    QCOMPARE(written.first(), QByteArray("line 1"));
    QCOMPARE(written.at(lines - 1), QByteArray("line %1").replace("%1", QByteArray::number(lines)));
    QVERIFY(written.last().isEmpty());
}

void TestGameLog::fullDiskStopsTheLog()
{
    if (!QFile::exists(QStringLiteral("/dev/full")))
        QSKIP("needs /dev/full");
    GameLog log;
    QSignalSpy stopped(&log, &GameLog::stopped);
    // /dev/full opens like a file but fails writes for lack of space, so open() succeeds and the
    // error turns up later, at a hand-over.
    QVERIFY(log.open(QStringLiteral("/dev/full")));
    QVERIFY(log.isOpen());
    log.write(QStringLiteral("first"), Stream::Output);
    // Lines keep coming; the log notices the failure at a hand-over and stops once.
    QTRY_COMPARE_WITH_TIMEOUT(
        (log.write(QStringLiteral("more"), Stream::Output), stopped.size()), 1, 10000);
    QVERIFY(!stopped.at(0).at(0).toString().isEmpty());
    QVERIFY(!log.isOpen());
    // Once stopped, the log has to take further lines and a close() without a second signal.
    for (int i = 0; i < 100000; ++i)
        log.write(QStringLiteral("ignored"), Stream::Error);
    log.close();
    QCOMPARE(stopped.size(), 1);
}

void TestGameLog::sizeLimitEndsTheFile_data()
{
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<int>("linesPerBatch");
    QTest::addColumn<int>("lineLength");

    // A line takes its length plus a newline. Row one: 4096 / 21 lets 195 lines in, 4095 bytes.
    // Row two: 10000 / 51 gives 196 lines, 9996 bytes, so the limit falls inside the first batch
    // of 300. Row three: one line of 501 bytes is past 100, so no game line fits at all.
    QTest::newRow("short lines one by one") << qint64(4096) << 1 << 20;
    QTest::newRow("batches across the limit") << qint64(10000) << 300 << 50;
    QTest::newRow("first line past the limit") << qint64(100) << 1 << 500;
}

void TestGameLog::sizeLimitEndsTheFile()
{
    QFETCH(qint64, limit);
    QFETCH(int, linesPerBatch);
    QFETCH(int, lineLength);
    const QString path = m_dir->filePath(QStringLiteral("latest.log"));
    QByteArray expected;
    QString note;
    {
        GameLog log;
        QSignalSpy filled(&log, &GameLog::filled);
        log.setSizeLimit(limit);
        QVERIFY(log.open(path));
        // Far past the limit, handed over as it goes.
        int number = 0;
        // Collects in expected what is sent, up to four times the limit; the file should hold a
        // beginning of it. In the last row a single line already ends the loop.
        while (expected.size() < limit * 4) {
            QStringList batch;
            for (int i = 0; i < linesPerBatch; ++i) {
                const QString line =
                    QStringLiteral("%1 ").arg(++number).leftJustified(lineLength, QLatin1Char('x'));
                batch.append(line);
                expected += line.toUtf8() + '\n';
            }
            log.write(batch.join(QLatin1Char('\n')), Stream::Output);
            QCoreApplication::processEvents();
        }
        // The "more" lines are not in expected. In the last row one would fit into the 100 bytes,
        // so the log must end at the first line that does not fit and not go on with shorter ones,
        // or the prefix check below fails.
        QTRY_COMPARE_WITH_TIMEOUT(
            (log.write(QStringLiteral("more"), Stream::Output), filled.size()), 1, 10000);
        QVERIFY(!log.isOpen());
        for (int i = 0; i < 1000; ++i)
            log.write(QStringLiteral("after the limit"), Stream::Output);
        log.close();
        QCOMPARE(filled.size(), 1);
        note = filled.at(0).at(0).toString();
    }
    QVERIFY(note.contains(QLocale().formattedDataSize(limit)));
    const QByteArray written = readFile(path);
    // The note is not counted against the limit: it is cut off before the size is checked, so the
    // whole file may be larger.
    const QByteArray ending = "[log] " + note.toUtf8() + '\n';
    QVERIFY2(written.endsWith(ending), written.right(200).constData());
    // Whole lines up to the limit: the first lines of the run, as many as fit.
    const QByteArray lines = written.first(written.size() - ending.size());
    QVERIFY(lines.size() <= limit);
    QVERIFY(expected.startsWith(lines));
    QVERIFY(lines.isEmpty() || lines.endsWith('\n'));
    // Finds the end of the first line left out, to show that the log did not stop early. In row
    // one lines has 4095 bytes and the next newline is at 4115; 4116 > 4096, so that line had no
    // room.
    const qsizetype next = expected.indexOf('\n', lines.size());
    QVERIFY(next + 1 > limit);
}

void TestGameLog::slowDiskCountsLinesLeftOut()
{
    // A pipe stands in for a disk that stops taking data: nobody reads it at first.
    const QString path = m_dir->filePath(QStringLiteral("slow"));
    QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    // The reading end comes first and without blocking, which works on a pipe that has no writer
    // yet. Without a reader in place the log's own open would fail or wait.
    const int reading = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reading >= 0);
    GameLog log;
    QVERIFY(log.open(path));

    // Far more than the log may hold back, in batches of many lines.
    const int batches = 2000;
    const int perBatch = 1000;
    for (int b = 0; b < batches; ++b) {
        QStringList lines;
        for (int i = 1; i <= perBatch; ++i)
            lines.append(QStringLiteral("line %1").arg(b * perBatch + i));
        log.write(lines.join(QLatin1Char('\n')), Stream::Output);
    }

    // The disk takes data again: the log says how many lines it left out once it can.
    ::fcntl(reading, F_SETFL, 0);
    std::mutex mutex;
    QByteArray received;
    // The descriptor now blocks, so read() waits on an empty pipe; without blocking it would
    // return -1 and end the loop too early. It returns 0 once the log has closed its end. The
    // mutex is needed because told() searches received while this thread appends.
    std::thread reader([&] {
        char chunk[65536];
        for (;;) {
            const ssize_t got = ::read(reading, chunk, sizeof chunk);
            if (got <= 0)
                break;
            std::lock_guard<std::mutex> lock(mutex);
            received.append(chunk, got);
        }
    });
    // Also when a check below fails: the reader ends once the log has closed the pipe.
    bool stopped = false;
    // The order matters: closing the log ends the pipe and lets the reader finish; a join() before
    // that would wait forever. The reading end goes last, since writing to a pipe without a reader
    // raises SIGPIPE.
    auto stop = [&] {
        // The flag is captured by reference, so the copy held by the scope guard sees it too and
        // does nothing after the direct call.
        if (std::exchange(stopped, true))
            return;
        log.close();
        reader.join();
        ::close(reading);
    };
    // Declared after the thread, so it runs before the thread's destructor, which would end the
    // program if the thread were not joined yet.
    const auto stopAnyway = qScopeGuard(stop);
    auto told = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return received.contains("[log] ");
    };
    // The macro evaluates its expression again and again, and each pass writes one probe. Counting
    // in the same expression keeps the final sum exact.
    int probes = 0;
    QTRY_VERIFY_WITH_TIMEOUT(
        (log.write(QStringLiteral("probe %1").arg(++probes), Stream::Output), told()), 20000);
    stop();

    const QList<QByteArray> lines = received.split('\n');
    QVERIFY(lines.last().isEmpty());
    qint64 written = 0;
    qint64 leftOut = 0;
    int notices = 0;
    const QRegularExpression notice(
        QStringLiteral("^\\[log\\] (\\d+) line\\(s\\) left out: the disk could not keep up$"));
    // Skips the empty piece after the final newline. There may be several notices, so their
    // numbers are added up.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QRegularExpressionMatch match = notice.match(QString::fromUtf8(lines.at(i)));
        if (match.hasMatch()) {
            ++notices;
            leftOut += match.captured(1).toLongLong();
        } else {
            QVERIFY2(lines.at(i).startsWith("line ") || lines.at(i).startsWith("probe "),
                lines.at(i).constData());
            ++written;
        }
    }
    QVERIFY(notices >= 1);
    QVERIFY(leftOut > 0);
    // Every line is either in the file or counted as left out.
    QCOMPARE(written + leftOut, qint64(batches) * perBatch + probes);
}

void TestGameLog::unwritablePathFails()
{
    GameLog log;
    QString error;
    // The missing folder is not created for the log, and the error has to name the path.
    QVERIFY(!log.open(m_dir->filePath(QStringLiteral("missing/latest.log")), &error));
    QVERIFY(error.contains(QLatin1String("missing/latest.log")));
    QVERIFY(!log.isOpen());
    log.write(QStringLiteral("dropped"), Stream::Output);
    log.close();
}

void TestGameLog::rotationKeepsTheNewest_data()
{
    QTest::addColumn<int>("earlier");
    QTest::addColumn<int>("kept");
    // kept includes latest.log under its new name: 3 + 1 gives 4 and 9 + 1 gives 10, which is the
    // cap, so 10 earlier logs lose the oldest one and 25 lose 16. The cap is written out here,
    // while logsFolderThroughALink() uses GameLog::KEEP.
    QTest::newRow("fewer than kept") << 3 << 4;
    QTest::newRow("one short of full") << 9 << 10;
    QTest::newRow("full") << 10 << 10;
    QTest::newRow("far beyond") << 25 << 10;
}

void TestGameLog::rotationKeepsTheNewest()
{
    QFETCH(int, earlier);
    QFETCH(int, kept);
    QDir dir(m_dir->path());
    const QDateTime start = QDateTime::currentDateTime().addDays(-1);
    for (int i = 0; i < earlier; ++i) {
        const QDateTime when = start.addSecs(60 * i);
        QVERIFY(writeFile(dir.filePath(when.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"))
                              + QStringLiteral(".log")),
            QByteArray::number(i),
            when));
    }
    const QDateTime last = start.addSecs(60 * earlier);
    QVERIFY(writeFile(dir.filePath(QStringLiteral("latest.log")), "latest", last));
    // The player's own files are never removed, whatever their name ends in.
    QVERIFY(writeFile(dir.filePath(QStringLiteral("notes.log")), "mine", start.addYears(-1)));
    // A date without a time is not a name the log gives. This file and notes.log are older than
    // the logs, so a removal by age alone would take them first.
    QVERIFY(writeFile(dir.filePath(QStringLiteral("2020-01-01.log")), "mine", start.addYears(-2)));

    GameLog::rotate(dir.path());

    QVERIFY(!dir.exists(QStringLiteral("latest.log")));
    const QString moved =
        last.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) + QStringLiteral(".log");
    QCOMPARE(readFile(dir.filePath(moved)), QByteArray("latest"));
    QStringList expected { moved };
    // Counts back from the newest earlier log: for 25 these are i = 24 down to 16, nine names
    // beside the moved one. It stays at 0 or above because kept is at most earlier + 1.
    for (int i = earlier - 1; expected.size() < kept; --i)
        expected.append(start.addSecs(60 * i).toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"))
            + QStringLiteral(".log"));
    // The pattern asks for an underscore, which keeps 2020-01-01.log out. QDir lists by name, so
    // expected is sorted the same way.
    QStringList dated = dir.entryList({ QStringLiteral("20[0-9][0-9]-*_*.log") }, QDir::Files);
    std::sort(expected.begin(), expected.end());
    QCOMPARE(dated, expected);
    QVERIFY(dir.exists(QStringLiteral("notes.log")));
    QVERIFY(dir.exists(QStringLiteral("2020-01-01.log")));
}

void TestGameLog::rotationSameSecond()
{
    // Two runs ending within one second keep both logs.
    QDir dir(m_dir->path());
    QDateTime when = QDateTime::currentDateTime().addSecs(-5);
    // Cuts off the milliseconds. Otherwise a time ending in .900 plus the 300 ms below would reach
    // the next second, and the two names would not clash.
    when.setTime(QTime(when.time().hour(), when.time().minute(), when.time().second()));
    const QString stem = when.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("latest.log")), "one", when));
    GameLog::rotate(dir.path());
    QVERIFY(writeFile(dir.filePath(QStringLiteral("latest.log")), "two", when.addMSecs(300)));
    GameLog::rotate(dir.path());
    QCOMPARE(readFile(dir.filePath(stem + QStringLiteral(".log"))), QByteArray("one"));
    QCOMPARE(readFile(dir.filePath(stem + QStringLiteral("-1.log"))), QByteArray("two"));
}

void TestGameLog::linkInPlaceOfTheLog_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("rotated"); // rotated first, as every game start does
    // Without rotate() first, open() has to deal with the link alone, so each kind is tried both
    // ways.
    for (const bool rotated : { false, true }) {
        const char *how = rotated ? ", rotated first" : "";
        QTest::addRow("dangling link%s", how) << QStringLiteral("dangling") << rotated;
        QTest::addRow("link to a file elsewhere%s", how) << QStringLiteral("symlink") << rotated;
        QTest::addRow("second name of a file elsewhere%s", how)
            << QStringLiteral("hardlink") << rotated;
    }
}

void TestGameLog::linkInPlaceOfTheLog()
{
    // Nothing is ever written through a link the launcher did not make: the link goes, the
    // file it leads to (or the name it dangles at) stays as it was.
    QFETCH(QString, kind);
    QFETCH(bool, rotated);
    const QString logs = m_dir->filePath(QStringLiteral("game/logs"));
    const QString outside = m_dir->filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(logs));
    QVERIFY(QDir().mkpath(outside));
    const QString target = outside + QStringLiteral("/precious");
    if (kind != QLatin1String("dangling"))
        QVERIFY(writeFile(target, "the player's", QDateTime::currentDateTime().addDays(-3)));
    const QString latest = logs + QStringLiteral("/latest.log");
    // QFile::link() makes a symbolic link, so a second name needs the system's own call.
    // isSymLink() does not recognise such a name; the comparison of the target's content covers
    // it.
    if (kind == QLatin1String("hardlink"))
        QVERIFY(::link(QFile::encodeName(target).constData(), QFile::encodeName(latest).constData())
            == 0);
    else
        QVERIFY(QFile::link(target, latest));
    const QStringList before = TestFiles::snapshotTree(outside);

    if (rotated)
        GameLog::rotate(logs);
    {
        GameLog log;
        QString error;
        QVERIFY2(log.open(latest, &error), qPrintable(error));
        log.write(QStringLiteral("> java -jar game.jar"), Stream::Launcher);
        log.write(QStringLiteral("hello"), Stream::Output);
    }
    QCOMPARE(TestFiles::snapshotTree(outside), before);
    QVERIFY(!QFileInfo(latest).isSymLink());
    QCOMPARE(readFile(latest), QByteArray("> java -jar game.jar\nhello\n"));
    if (kind != QLatin1String("dangling"))
        QCOMPARE(readFile(target), QByteArray("the player's"));
    // No link is kept aside under a dated name either.
    for (const QFileInfo &entry : QDir(logs).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot))
        QVERIFY2(!entry.isSymLink(), qPrintable(entry.fileName()));
}

void TestGameLog::logsFolderThroughALink_data()
{
    QTest::addColumn<QString>("target"); // where game/logs leads, under the temporary folder
    QTest::addColumn<bool>("written");
    QTest::newRow("out of the game folder") << QStringLiteral("elsewhere") << false;
    QTest::newRow("to another folder of the game folder")
        << QStringLiteral("game/old-logs") << true;
}

void TestGameLog::logsFolderThroughALink()
{
    QFETCH(QString, target);
    QFETCH(bool, written);
    const QString folder = m_dir->filePath(target);
    const QString logs = m_dir->filePath(QStringLiteral("game/logs"));
    // Enough earlier logs that a rotation would remove some, and a log it would move.
    const QDateTime start = QDateTime::currentDateTime().addDays(-1);
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QDir().mkpath(QFileInfo(logs).path()));
    // KEEP + 3 dated logs and latest.log are four more than a rotation keeps. latest.log is dated
    // an hour after start, so it is the newest as long as KEEP + 2 stays below 60.
    for (int i = 0; i < GameLog::KEEP + 3; ++i) {
        const QDateTime when = start.addSecs(60 * i);
        QVERIFY(writeFile(folder + QLatin1Char('/')
                + when.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) + QStringLiteral(".log"),
            QByteArray::number(i),
            when));
    }
    QVERIFY(writeFile(folder + QStringLiteral("/latest.log"), "latest", start.addSecs(3600)));
    QVERIFY(QFile::link(folder, logs));
    const QStringList before = TestFiles::snapshotTree(folder);

    // Gives no result to check, so a refusal shows up in the unchanged snapshot at the end.
    GameLog::rotate(logs);
    GameLog log;
    QString error;
    QCOMPARE(log.open(logs + QStringLiteral("/latest.log"), &error), written);
    if (written) {
        QVERIFY(TestFiles::snapshotTree(folder) != before);
        // The former latest.log is counted under its dated name; the new one does not match the
        // pattern.
        QCOMPARE(QDir(folder).entryList({ QStringLiteral("20*.log") }).size(), GameLog::KEEP);
    } else {
        // Said in a sentence that names the folder, and nothing there touched.
        QVERIFY2(error.contains(logs), qPrintable(error));
        QVERIFY(!log.isOpen());
        log.write(QStringLiteral("dropped"), Stream::Output);
        log.close();
        QCOMPARE(TestFiles::snapshotTree(folder), before);
    }
}

TARNWICK_TEST_GUILESS_MAIN(TestGameLog)
#include "tst_gamelog.moc"
