/*
 * Launches a fixture game through the launcher and checks what its output leaves in the main
 * window's console. initTestCase points the shared settings at a temporary folder and copies the
 * fixture jar to where the installer looks for version 1.0, which both tests launch, so it has to
 * run first. Each test builds its own services and window, and the output arrives through the
 * event loop while the test waits. One test sends far more lines than the console keeps and times
 * the event loop meanwhile; the other sends three and compares the whole text.
 */
#include "base/game/gamelauncher.h"
#include "base/launcherservices.h"
#include "base/settings/settings.h"
#include "base/versions/manifeststore.h"
#include "base/versions/versioninstaller.h"
#include "gui/window/mainwindow.h"
#include "testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>

// The game's output reaching the window's console, at full speed.
class TestConsoleFlood : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void floodKeepsWindowAnswering();
    void shortOutputShowsEveryLine();

private:
    QTemporaryDir m_dir;
};

void TestConsoleFlood::initTestCase()
{
#ifndef TARNWICK_GAME_FIXTURE_JAR
    // A skip in initTestCase skips both tests too: without the jar there is nothing to launch.
    QSKIP("the game fixture needs a JDK");
#else
    QVERIFY(m_dir.isValid());
    Settings &settings = Settings::get();
    settings.setManifestUrl(TestEnv::closedAddress() + QStringLiteral("/manifest.json"));
    settings.setServerUrl(TestEnv::closedAddress());
    settings.setGameDir(m_dir.path() + QStringLiteral("/game"));
    settings.setJavaPath(QStringLiteral(TARNWICK_JAVA));
    VersionInstaller installer;
    const QString jar = installer.jarPath(QStringLiteral("1.0"));
    // QFile::copy makes no folders and fails if the target exists, so the path is made first and
    // no jar may be there yet.
    QVERIFY(QDir().mkpath(QFileInfo(jar).path()));
    QVERIFY(QFile::copy(QStringLiteral(TARNWICK_GAME_FIXTURE_JAR), jar));
#endif
}

void TestConsoleFlood::floodKeepsWindowAnswering()
{
    const int lines = 300000;
    LauncherServices windowServices;
    MainWindow window(&windowServices);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *games = windowServices.games();
    auto *console = window.findChild<QPlainTextEdit *>();
    QVERIFY(console);

    // How late a 5 ms tick comes is how long the event loop could not answer.
    QElapsedTimer sinceTick;
    qint64 worstStall = 0;
    QTimer ticker;
    ticker.setInterval(5);
    // A tick 120 ms after the one before counts as a stall of 115 ms. The largest value is kept,
    // so many prompt ticks cannot hide one long block.
    connect(&ticker, &QTimer::timeout, this, [&] {
        worstStall = qMax(worstStall, sinceTick.elapsed() - 5);
        sinceTick.restart();
    });
    QSignalSpy exited(games, &GameLauncher::gameExited);
    sinceTick.start();
    ticker.start();
    QVERIFY(games->launch(
        QStringLiteral("1.0"), nullptr, { QStringLiteral("--flood"), QString::number(lines) }));
    QVERIFY(exited.wait(60000));
    QTRY_COMPARE_WITH_TIMEOUT(
        console->document()->lastBlock().text(), QStringLiteral("process exited (code 0)"), 10000);
    // The measure ends once the exit line shows, so it covers the launch, the flood and the
    // drawing of what was left.
    ticker.stop();

    QTextDocument *doc = console->document();
    QCOMPARE(doc->blockCount(), 5000);
    QCOMPARE(doc->firstBlock().text(), QStringLiteral("line %1").arg(lines - 4998));
    QCOMPARE(doc->lastBlock().previous().text(), QStringLiteral("line %1").arg(lines));
    QCOMPARE(doc->findBlockByNumber(2500).text(), QStringLiteral("line %1").arg(lines - 2498));
    QVERIFY(console->isVisible());
    // The view follows the output to its end.
    QCOMPARE(console->verticalScrollBar()->value(), console->verticalScrollBar()->maximum());
#ifndef TARNWICK_SANITIZED
    // Generous for loaded machines; drawing the lines one by one stalls for seconds. A sanitized
    // build runs several times slower, so the bound says nothing there.
    QVERIFY2(worstStall < 400, qPrintable(QStringLiteral("stalled %1 ms").arg(worstStall)));
#endif
}

void TestConsoleFlood::shortOutputShowsEveryLine()
{
    LauncherServices windowServices;
    MainWindow window(&windowServices);
    window.show();
    auto *games = windowServices.games();
    auto *console = window.findChild<QPlainTextEdit *>();
    QSignalSpy exited(games, &GameLauncher::gameExited);
    QVERIFY(games->launch(QStringLiteral("1.0"),
        nullptr,
        { QStringLiteral("--flood"),
            QStringLiteral("3"),
            QStringLiteral("--exit"),
            QStringLiteral("2") }));
    QTRY_VERIFY(console->isVisible());
    QVERIFY(exited.wait(30000));
    QTRY_COMPARE(
        console->document()->lastBlock().text(), QStringLiteral("process exited (code 2)"));
    const QStringList shown = console->toPlainText().split(QLatin1Char('\n'));
    // Two lines from the launcher, the start line, four arguments, three numbered lines and the
    // exit line make 11.
    QCOMPARE(shown.size(), 11);
    // The command and the folder differ between machines, so just the start of these two is
    // compared.
    QVERIFY(shown.at(0).startsWith(QStringLiteral("> ")));
    QVERIFY(shown.at(1).startsWith(QStringLiteral("  (working dir: ")));
    QCOMPARE(shown.mid(2),
        (QStringList { QStringLiteral("fixture started"),
            QStringLiteral("arg: --flood"),
            QStringLiteral("arg: 3"),
            QStringLiteral("arg: --exit"),
            QStringLiteral("arg: 2"),
            QStringLiteral("line 1"),
            QStringLiteral("line 2"),
            QStringLiteral("line 3"),
            QStringLiteral("process exited (code 2)") }));
}

TARNWICK_TEST_MAIN(TestConsoleFlood)
#include "tst_consoleflood.moc"
