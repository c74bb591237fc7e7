/*
 * Runs the game fixture jar in a child JVM and checks its output, exit code, working directory and
 * timing. Each test passes its arguments to run(), which starts the process and blocks until it
 * has ended, and then compares what QProcess captured. Expected stdout is preamble(), the same for
 * all arguments, followed by the text particular to the case. Without TARNWICK_GAME_FIXTURE_JAR
 * the tests are skipped and run() is a stub that returns false.
 */
#include "testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// What the fixture prints before acting on its arguments.
QByteArray preamble(const QStringList &args)
{
    QByteArray out = "fixture started\n";
    for (const QString &arg : args)
        out += "arg: " + arg.toUtf8() + '\n';
    return out;
}

}

class TestFixtureGame : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void output_data();
    void output();
    void workingDirectory();
    void flood();
    void sleeps();

private:
    // True only if the process started within 10 seconds and ended within timeoutMs; the exit code
    // is left to the caller. The caller owns the process, so it can set a working directory before
    // and read the output after.
    bool run(QProcess &process, const QStringList &args, int timeoutMs = 60000);
};

// Qt Test calls this before each test function and data row, and a skip here keeps the body from
// running.
void TestFixtureGame::init()
{
#ifndef TARNWICK_GAME_FIXTURE_JAR
    QSKIP("built without a JDK: no game fixture");
#endif
}

bool TestFixtureGame::run(QProcess &process, const QStringList &args, int timeoutMs)
{
#ifdef TARNWICK_GAME_FIXTURE_JAR
    process.start(QStringLiteral(TARNWICK_JAVA),
        QStringList { QStringLiteral("-jar"), QStringLiteral(TARNWICK_GAME_FIXTURE_JAR) } + args);
    return process.waitForStarted(10000) && process.waitForFinished(timeoutMs);
#else
    Q_UNUSED(process);
    Q_UNUSED(args);
    Q_UNUSED(timeoutMs);
    return false;
#endif
}

void TestFixtureGame::output_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("stdoutAfterArgs");
    QTest::addColumn<QByteArray>("stderrText");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("no arguments") << QStringList() << QByteArray() << QByteArray() << 0;
    QTest::newRow("unknown arguments ignored") << QStringList {
        QStringLiteral("--username"), QStringLiteral("ann"), QStringLiteral("with space")
    } << QByteArray() << QByteArray() << 0;
    // Line ends, the blank line and the leading spaces must survive unchanged, so the comparison
    // is on raw bytes.
    QTest::newRow("crlf, blank and indented")
        << QStringList { QStringLiteral("--crlf") }
        << QByteArray("crlf line\r\n\n   indented line\n") << QByteArray() << 0;
    // The --token right after --show names what to look up. Its value comes from the later pair,
    // --token s3cret, not from --username, which merely follows the first --token.
    QTest::newRow("show a session argument") << QStringList { QStringLiteral("--show"),
        QStringLiteral("--token"),
        QStringLiteral("--username"),
        QStringLiteral("ann"),
        QStringLiteral("--token"),
        QStringLiteral("s3cret") } << QByteArray("value of --token is s3cret (end)\n")
                                             << QByteArray() << 0;
    QTest::newRow("show before and after") << QStringList { QStringLiteral("--uuid"),
        QStringLiteral("u-1"),
        QStringLiteral("--show"),
        QStringLiteral("--uuid") } << QByteArray("value of --uuid is u-1 (end)\n")
                                           << QByteArray() << 0;
    QTest::newRow("stderr") << QStringList { QStringLiteral("--stderr"),
        QStringLiteral("something broke") }
                            << QByteArray() << QByteArray("something broke\n") << 0;
    // --crlf comes after --exit 3 and is still carried out, so --exit sets the code without ending
    // the run there.
    QTest::newRow("exit code") << QStringList { QStringLiteral("--exit"),
        QStringLiteral("3"),
        QStringLiteral("--crlf") }
                               << QByteArray("crlf line\r\n\n   indented line\n") << QByteArray()
                               << 3;
    QTest::newRow("exit code 255")
        << QStringList { QStringLiteral("--exit"), QStringLiteral("255") } << QByteArray()
        << QByteArray() << 255;
}

void TestFixtureGame::output()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, stdoutAfterArgs);
    QFETCH(QByteArray, stderrText);
    QFETCH(int, exitCode);

    QProcess process;
    QVERIFY(run(process, args));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    QCOMPARE(process.readAllStandardOutput(), preamble(args) + stdoutAfterArgs);
    QCOMPARE(process.readAllStandardError(), stderrText);
}

void TestFixtureGame::workingDirectory()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess process;
    process.setWorkingDirectory(dir.path());
    const QStringList args { QStringLiteral("--pwd") };
    QVERIFY(run(process, args));
    // The temporary folder may be reached through a symlink, while the child reports the resolved
    // path, hence canonicalPath().
    QCOMPARE(process.readAllStandardOutput(),
        preamble(args) + "cwd: " + QDir(dir.path()).canonicalPath().toUtf8() + '\n');
}

void TestFixtureGame::flood()
{
    QProcess process;
    // waitForFinished() keeps emptying the pipe into QProcess's buffer; otherwise the child would
    // block once the pipe was full.
    QVERIFY(run(process, { QStringLiteral("--flood"), QStringLiteral("200000") }));
    QCOMPARE(process.exitCode(), 0);
    const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
    // Preamble of three lines, the flood, and the empty piece after the last newline.
    QCOMPARE(lines.size(), 3 + 200000 + 1);
    QCOMPARE(lines.at(3), QByteArray("line 1"));
    QCOMPARE(lines.at(3 + 12344), QByteArray("line 12345"));
    QCOMPARE(lines.at(3 + 199999), QByteArray("line 200000"));
    QVERIFY(lines.last().isEmpty());
}

void TestFixtureGame::sleeps()
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(run(process, { QStringLiteral("--sleep"), QStringLiteral("700") }));
    // JVM start-up counts too, so only a lower bound can be checked.
    QVERIFY2(timer.elapsed() >= 700, QByteArray::number(timer.elapsed()).constData());
    QCOMPARE(process.exitCode(), 0);
}

TARNWICK_TEST_GUILESS_MAIN(TestFixtureGame)
#include "tst_fixturegame.moc"
