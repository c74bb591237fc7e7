/*
 * Drives a real MainWindow through a launcher update and checks what the status label, the PLAY
 * button and the progress bar show at each stage. Most cases emit the UpdateManager's signals by
 * hand, so nothing is downloaded; the last one serves a build from a local server and follows it
 * until the executable has been replaced. init() gives each case fresh services and a fresh
 * window, whose quit action counts into m_quits instead of ending the process, and that count is
 * how a case sees a restart. Window and services share raw pointers, so the window is always
 * dropped first.
 */
#include "base/account/accountsession.h"
#include "base/crypto/sha256.h"
#include "base/game/gamelauncher.h"
#include "base/launcherservices.h"
#include "base/settings/settings.h"
#include "base/update/updatemanager.h"
#include "base/versions/manifeststore.h"
#include "base/versions/versioninstaller.h"
#include "gui/window/mainwindow.h"
#include "gui/window/playbar.h"
#include "launcherfixture.h"
#include "testenv.h"
#include "testserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>

#include <memory>

class TestUpdateFlow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void availableKeepsPlayUsable();
    void progress_data();
    void progress();
    void readyRestartsAfterDelay();
    void readyWaitsForRunningGames_data();
    void readyWaitsForRunningGames();
    void readyWaitsForGameThatFailsToStart();
    void deferredPointsAtPackageManager();
    void failureIsReported_data();
    void failureIsReported();
    void publishedBuildReplacesLauncher();

private:
    // Page labels carry the name "status" too; the window's own sits in the bottom bar by PLAY.
    QLabel *status() const
    {
        return playButton()->parentWidget()->findChild<QLabel *>(QStringLiteral("status"));
    }
    QPushButton *playButton() const
    {
        return m_window->findChild<QPushButton *>(QStringLiteral("playButton"));
    }
    QProgressBar *progressBar() const { return m_window->findChild<QProgressBar *>(); }
    UpdateManager *updater() const { return m_services->updater(); }

    // Built before the window and dropped after it, as main() does.
    std::unique_ptr<LauncherServices> m_services;
    std::unique_ptr<MainWindow> m_window;
    // A case's game folder outlives its window, which may still write the version list there.
    std::unique_ptr<QTemporaryDir> m_game;
    // The game folder configured before the first case; cleanup() puts it back after every case,
    // so a temporary folder never stays in the settings.
    QString m_firstGameDir;
    // Paths of temporary game folders, noted by readyWaitsForRunningGames() and looked at once
    // more in cleanupTestCase().
    QStringList m_gameDirs;
    // Calls of the quit action within the current case; init() sets it back to zero.
    int m_quits = 0;
    // Runs from the latest quit, so a case can subtract the time it took to notice that quit.
    QElapsedTimer m_sinceQuit;
};

void TestUpdateFlow::initTestCase()
{
    m_firstGameDir = Settings::get().gameDir();
}

void TestUpdateFlow::init()
{
    // Both addresses must be in the settings before the services and the window exist, as the
    // start-up fetch already uses them. A closed port makes that fetch fail at once and gives
    // every case the same offline start.
    const QString closed = TestEnv::closedAddress();
    Settings::get().setManifestUrl(closed + QStringLiteral("/versions.json"));
    Settings::get().setServerUrl(closed);
    // The next line destroys any services left over, so a window that still points at them has to
    // go first.
    m_window.reset();
    m_services = std::make_unique<LauncherServices>();
    m_window = std::make_unique<MainWindow>(m_services.get());
    m_quits = 0;
    // Must be in place before a case emits updateReady; the window's own quit would end the test
    // process.
    m_window->setQuitAction([this] {
        ++m_quits;
        m_sinceQuit.restart();
    });
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // A failure in init() makes Qt Test skip the case, so the cases use these lookups without
    // checking for null.
    QVERIFY(status());
    QVERIFY(playButton());
    QVERIFY(progressBar());
    QVERIFY(updater());
    // The start-up fetch of the version list fails against the closed port; its status text
    // must be in before a case sets its own, or it lands in the middle of one.
    QTRY_VERIFY(status()->text().startsWith(QLatin1String("Offline - no cached manifest")));
}

void TestUpdateFlow::cleanup()
{
    m_window.reset();
    m_services.reset();
    // The path is static and would outlive the services; without this, the case after
    // publishedBuildReplacesLauncher() would still aim at the fixture's executable.
    UpdateManager::setExecutablePath({});
    Settings::get().setGameDir(m_firstGameDir);
    m_game.reset();
}

void TestUpdateFlow::cleanupTestCase()
{
    // No later window brought a case's game folder back.
    for (const QString &dir : std::as_const(m_gameDirs))
        QVERIFY2(!QFileInfo::exists(dir), qPrintable(dir));
}

void TestUpdateFlow::availableKeepsPlayUsable()
{
    // PLAY is offered only with someone logged in; the update leaves it as it was.
    const bool playEnabled = playButton()->isEnabled();
    // The signal is emitted on the updater's behalf. The window's slots run before emit returns,
    // so the texts can be compared without waiting.
    emit updater()->updateAvailable(QStringLiteral("1.0.17"));
    QCOMPARE(status()->text(), QStringLiteral("Updating launcher to 1.0.17..."));
    QCOMPARE(playButton()->isEnabled(), playEnabled);
    QVERIFY(!progressBar()->isVisible());
}

void TestUpdateFlow::progress_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<int>("value");

    // The bar shows whole percent: 50 of 200 bytes is 25.
    QTest::newRow("quarter") << qint64(50) << qint64(200) << true << 25;
    // 99.9 % stays at 99, so the bar reads 100 only once every byte is in.
    QTest::newRow("rounds down") << qint64(999) << qint64(1000) << true << 99;
    QTest::newRow("complete") << qint64(4096) << qint64(4096) << true << 100;
    // Both numbers are above 4294967296, so a 32-bit count would wrap; the expected value is still
    // 6/8, or 75 %.
    QTest::newRow("beyond 32 bits") << qint64(6000000000) << qint64(8000000000) << true << 75;
    // Without a positive total there is no percentage: the bar stays hidden and keeps the value
    // -1. The next row also covers a division by zero.
    QTest::newRow("unknown total") << qint64(5000) << qint64(-1) << false << -1;
    QTest::newRow("zero total") << qint64(0) << qint64(0) << false << -1;
}

void TestUpdateFlow::progress()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(bool, shown);
    QFETCH(int, value);

    emit updater()->updateAvailable(QStringLiteral("1.0.17"));
    const QString statusBefore = status()->text();
    const bool playEnabled = playButton()->isEnabled();
    // A QProgressBar that has no value yet reports one below its minimum, here -1. The rows
    // without a usable total expect the same number afterwards.
    QCOMPARE(progressBar()->value(), -1);
    emit updater()->updateProgress(received, total);
    QCOMPARE(progressBar()->isVisible(), shown);
    QCOMPARE(progressBar()->value(), value);
    QCOMPARE(status()->text(), statusBefore);
    QCOMPARE(playButton()->isEnabled(), playEnabled);
}

void TestUpdateFlow::readyRestartsAfterDelay()
{
    // Leave the idle state with PLAY enabled, so the restart visibly takes it away.
    m_window->findChild<PlayBar *>()->setBusy(false, QString());
    QVERIFY(playButton()->isEnabled());
    emit updater()->updateAvailable(QStringLiteral("1.0.17"));
    // Started before the signal, so the measured span cannot come out shorter than the real delay.
    QElapsedTimer sinceReady;
    sinceReady.start();
    emit updater()->updateReady(QStringLiteral("1.0.17"));
    QCOMPARE(status()->text(), QStringLiteral("Restarting..."));
    QVERIFY(!playButton()->isEnabled());
    QVERIFY(progressBar()->isVisible());
    // Ready only starts the delay; the quit comes later from the event loop.
    QCOMPARE(m_quits, 0);
    // Account events in the delay leave the restart as it is.
    emit m_services->session()->loggedIn(QStringLiteral("ann"), QStringLiteral("uuid-of-ann"));
    emit m_services->session()->loggedOut();
    emit m_services->session()->changed();
    // Lets anything the account events have queued run before the window is looked at again.
    QCoreApplication::processEvents();
    QCOMPARE(status()->text(), QStringLiteral("Restarting..."));
    QVERIFY(!playButton()->isEnabled());
    QVERIFY(progressBar()->isVisible());

    QTRY_COMPARE_WITH_TIMEOUT(m_quits, 1, 5000);
    // Qt's coarse timers may fire up to 5 % early.
    QVERIFY2(sinceReady.elapsed() - m_sinceQuit.elapsed() >= 1140,
        qPrintable(QString::number(sinceReady.elapsed())));
    // The window stays in the busy state until the application has gone.
    QCOMPARE(status()->text(), QStringLiteral("Restarting..."));
    QVERIFY(!playButton()->isEnabled());
}

void TestUpdateFlow::readyWaitsForRunningGames_data()
{
    // How long each game runs, in the order they are started.
    QTest::addColumn<QList<int>>("sleeps");
    QTest::newRow("one game") << QList<int> { 2500 };
    // The game started second ends about 2.5 s before the first, so a launcher that followed only
    // the latest game would restart too early.
    QTest::newRow("two games, the first closes last") << QList<int> { 4000, 1500 };
}

// Runs real Java processes from the fixture jar, installed as version 1.0, and checks that the
// restart waits for the last of them. The jar and the Java path come from the build; without both
// the case is skipped.
void TestUpdateFlow::readyWaitsForRunningGames()
{
#if !defined(TARNWICK_GAME_FIXTURE_JAR) || !defined(TARNWICK_JAVA)
    QSKIP("No JDK: the game fixture is not built");
#else
    QFETCH(QList<int>, sleeps);
    m_game = std::make_unique<QTemporaryDir>();
    QVERIFY(m_game->isValid());
    // Noted before anything can fail, so cleanupTestCase() checks this folder even when the case
    // stops early.
    m_gameDirs.append(m_game->path());
    Settings::get().setGameDir(m_game->path());
    Settings::get().setJavaPath(QStringLiteral(TARNWICK_JAVA));
    auto *installer = m_services->installer();
    auto *games = m_services->games();
    // QFile::copy() creates no folders, so the jar's parent has to exist first.
    QVERIFY(QDir().mkpath(QFileInfo(installer->jarPath(QStringLiteral("1.0"))).path()));
    QVERIFY(QFile::copy(
        QStringLiteral(TARNWICK_GAME_FIXTURE_JAR), installer->jarPath(QStringLiteral("1.0"))));
    // PLAY has to be enabled beforehand, or the check that the launcher stays usable would fail
    // for another reason.
    m_window->findChild<PlayBar *>()->setBusy(false, QString());
    // Both spies are set up before the first launch, so no early output or exit is missed.
    QSignalSpy exited(games, &GameLauncher::gameExited);
    QSignalSpy lines(games, &GameLauncher::gameLog);
    for (int ms : sleeps) {
        QString error;
        QVERIFY2(
            games->launch(
                QStringLiteral("1.0"), &error, { QStringLiteral("--sleep"), QString::number(ms) }),
            qPrintable(error));
    }
    // Games count from launch() on, so the update below meets all of them.
    QCOMPARE(games->runningGames(), sleeps.size());

    emit updater()->updateReady(QStringLiteral("1.0.17"));
    const QString waiting =
        QStringLiteral("Launcher 1.0.17 is ready - it restarts when the game closes");
    QCOMPARE(status()->text(), waiting);
    // Meanwhile the launcher stays usable.
    QVERIFY(playButton()->isEnabled());
    QVERIFY(!progressBar()->isVisible());

    // Runs for every exit except the last. One game skips the loop; two games go through it once,
    // with closed = 1, and the window must still be waiting then.
    for (int closed = 1; closed < sleeps.size(); ++closed) {
        QTRY_COMPARE_WITH_TIMEOUT(exited.count(), closed, 30000);
        QCOMPARE(status()->text(), waiting);
        QCOMPARE(m_quits, 0);
    }
    QTRY_COMPARE_WITH_TIMEOUT(exited.count(), sleeps.size(), 30000);
    QCOMPARE(games->runningGames(), 0);
    // Every game saw its own end: none was cut short by the restart.
    int started = 0;
    // One gameLog signal may carry several lines, so each batch is split before the start lines
    // are counted.
    for (const QList<QVariant> &batch : std::as_const(lines)) {
        for (const QString &line : batch.at(0).toString().split(QLatin1Char('\n')))
            started += line.contains(QLatin1String("fixture started")) ? 1 : 0;
    }
    QCOMPARE(started, sleeps.size());
    // A game that slept to its end exits with 0; a killed one would not.
    for (const QList<QVariant> &exit : std::as_const(exited))
        QCOMPARE(exit.at(0).toInt(), 0);
    // The last exit starts the same delay as in readyRestartsAfterDelay(), so the window already
    // says so while the quit is still to come.
    QCOMPARE(m_quits, 0);
    QCOMPARE(status()->text(), QStringLiteral("Restarting..."));
    QVERIFY(!playButton()->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(m_quits, 1, 5000);
#endif
}

void TestUpdateFlow::readyWaitsForGameThatFailsToStart()
{
    // Counted from its launch, a game that never runs must not hold the restart for good.
    QTemporaryDir game;
    QVERIFY(game.isValid());
    Settings::get().setGameDir(game.path());
    // No such program exists, so the process cannot start.
    Settings::get().setJavaPath(game.path() + QStringLiteral("/no-such-java"));
    auto *installer = m_services->installer();
    auto *games = m_services->games();
    QVERIFY(QDir().mkpath(QFileInfo(installer->jarPath(QStringLiteral("1.0"))).path()));
    // An empty file at the version's jar path is enough, as no Java ever runs to read it.
    QFile jar(installer->jarPath(QStringLiteral("1.0")));
    QVERIFY(jar.open(QIODevice::WriteOnly));
    jar.close();
    QSignalSpy failed(games, &GameLauncher::gameFailedToStart);
    // launch() still returns true and the game is counted; the failure is reported later, through
    // gameFailedToStart.
    QVERIFY(games->launch(QStringLiteral("1.0"), nullptr, {}));
    QCOMPARE(games->runningGames(), 1);

    // The download got to its end; the wait that follows shows no full bar.
    emit updater()->updateProgress(1000, 1000);
    QVERIFY(progressBar()->isVisible());
    emit updater()->updateReady(QStringLiteral("1.0.17"));
    QCOMPARE(status()->text(),
        QStringLiteral("Launcher 1.0.17 is ready - it restarts when the game closes"));
    QVERIFY(!progressBar()->isVisible());
    QCOMPARE(m_quits, 0);
    // wait() needs an emission after this point, and nothing since launch() has run an event loop
    // that could have delivered it. The failure then has to release the restart just as an exit
    // does.
    QVERIFY(failed.wait(20000));
    QCOMPARE(games->runningGames(), 0);
    QCOMPARE(status()->text(), QStringLiteral("Restarting..."));
    QTRY_COMPARE_WITH_TIMEOUT(m_quits, 1, 5000);
}

// A deferred update is only announced: the bar stays hidden and PLAY is left as it was.
void TestUpdateFlow::deferredPointsAtPackageManager()
{
    const bool playEnabled = playButton()->isEnabled();
    emit updater()->updateDeferred(QStringLiteral("1.0.20"));
    QCOMPARE(status()->text(),
        QStringLiteral("Launcher 1.0.20 is available - update it with your package manager"));
    QCOMPARE(playButton()->isEnabled(), playEnabled);
    QVERIFY(!progressBar()->isVisible());
}

void TestUpdateFlow::failureIsReported_data()
{
    QTest::addColumn<bool>("gameDownloadRunning");
    QTest::newRow("idle") << false;
    QTest::newRow("during a game download") << true;
}

void TestUpdateFlow::failureIsReported()
{
    QFETCH(bool, gameDownloadRunning);
    // The update and a game download share the one progress bar, so the second row has the bar in
    // use before the update begins.
    if (gameDownloadRunning)
        m_window->findChild<PlayBar *>()->setBusy(true, QStringLiteral("Downloading 1.0..."));
    emit updater()->updateAvailable(QStringLiteral("1.0.17"));
    emit updater()->updateProgress(10, 100);
    QVERIFY(progressBar()->isVisible());
    emit updater()->updateFailed(QStringLiteral("Could not stage update"));
    QCOMPARE(status()->text(), QStringLiteral("Launcher update failed: Could not stage update"));
    // The failed update hides the bar only if no game download still needs it.
    QCOMPARE(progressBar()->isVisible(), gameDownloadRunning);
}

void TestUpdateFlow::publishedBuildReplacesLauncher()
{
    // The window and services from init() were built with the closed address, so they make way for
    // new ones built after the settings below.
    m_window.reset();
    m_services.reset();
    LauncherFixture fixture;
    QVERIFY(fixture.isValid());
    QVERIFY(fixture.start());
    // Set before the new services exist, so the updater never works on the test's own binary.
    UpdateManager::setExecutablePath(fixture.exe());

    const QByteArray build = LauncherFixture::newBuild("window");
    TestServer server;
    QVERIFY(server.listen());
    TestServer::Response file;
    file.body = build;
    server.route("GET", QStringLiteral("/tarnwick-launcher"), file);
    // The checksum is computed from the very bytes the server hands out, so the download passes
    // verification.
    const QByteArray manifest = "{\"versions\": [], \"news\": [], \"launcher\": {\"version\": "
                                "\"1.0.17\", \"url\": \""
        + server.url(QStringLiteral("/tarnwick-launcher")).toEncoded() + "\", \"sha256\": \""
        + Sha256::hex(build).toLatin1() + "\"}}";
    server.route("GET", QStringLiteral("/versions.json"), TestServer::Response::json(manifest));
    Settings::get().setManifestUrl(server.url(QStringLiteral("/versions.json")).toString());

    m_window.reset();
    m_services = std::make_unique<LauncherServices>();
    m_window = std::make_unique<MainWindow>(m_services.get());
    m_window->setQuitAction([this] {
        ++m_quits;
    });
    // The check has only been sent; aim it at the stand-in before its answer arrives.
    updater()->setTempDir(fixture.tempDir());
    // The swap waits for this process to end, which the case controls through fixture.end(); the
    // test's own process goes on running.
    updater()->setWaitPid(fixture.pid());
    QSignalSpy ready(updater(), &UpdateManager::updateReady);
    m_window->show();

    QVERIFY(ready.wait());
    QCOMPARE(ready.at(0).at(0).toString(), QStringLiteral("1.0.17"));
    // One request means the build was downloaded once, with no second attempt.
    QCOMPARE(server.requests(QStringLiteral("/tarnwick-launcher")).size(), 1);
    QVERIFY(!playButton()->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(m_quits, 1, 5000);

    // The launcher is gone; the script takes over.
    fixture.end();
    // The script's file disappears when it is done, so the executable is read only after that.
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(fixture.script()), 10000);
    QCOMPARE(LauncherFixture::readFile(fixture.exe()), build);
    // Polled, as the marker may be written after the swap. It must hold one line with the name
    // given to newBuild() above.
    QTRY_COMPARE(LauncherFixture::readFile(fixture.marker()), QByteArray("window\n"));
}

TARNWICK_TEST_MAIN(TestUpdateFlow)
#include "tst_updateflow.moc"
