/*
 * Runs a SessionKeeper beside a real Java process and checks what becomes of the window and the
 * launcher when the window is closed, a quit is asked for or the game ends. init() puts the
 * fixture jar where version 1.0 is expected, in a temporary game directory, and builds a launcher,
 * a plain window and the keeper. The tests start games through startGame() and then watch the
 * window, the collected log and m_quits. The quit action only counts, so the test outlives the
 * quits it provokes. cleanup() ends a game still running before it takes the objects apart.
 */
#include "base/game/gamelauncher.h"
#include "base/settings/gamepaths.h"
#include "base/settings/settings.h"
#include "gui/window/sessionkeeper.h"
#include "testenv.h"

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>

// Lets the enum travel as a test data column. The macro has to stand outside any namespace and
// before the first use in addColumn() or QFETCH.
Q_DECLARE_METATYPE(Settings::AfterPlay)

namespace {

// The jar is copied to the path of this version and launched by it, so both uses must agree.
const QString VERSION = QStringLiteral("1.0");
// A limit, not a delay: the waiting macros return as soon as their condition holds.
constexpr int GAME_TIMEOUT_MS = 60000;

}

class TestSessionKeeper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void closeWindow_data();
    void closeWindow();
    void shownAgainStays();
    void quitAsks_data();
    void quitAsks();
    void afterPlay_data();
    void afterPlay();

private:
    // Starts the fixture with `args` and waits until it has printed `ready`.
    void startGame(const QStringList &args, const QString &ready = QStringLiteral("arg: "));
    QString logText() const;

    std::unique_ptr<QTemporaryDir> m_game;
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<GameLauncher> m_games;
    // Gathers the game's output for logText(). Created before a game can start, so no early output
    // is missed.
    std::unique_ptr<QSignalSpy> m_log;
    // Not deleted by the test: the window is its last constructor argument, and cleanup() clears
    // the pointer as soon as the window is gone.
    SessionKeeper *m_keeper = nullptr;
    int m_quits = 0;
};

void TestSessionKeeper::initTestCase()
{
#if !defined(TARNWICK_GAME_FIXTURE_JAR) || !defined(TARNWICK_JAVA)
    // A skip in initTestCase() skips the test functions of the whole class.
    QSKIP("No JDK: the game fixture is not built");
#endif
}

void TestSessionKeeper::init()
{
#if defined(TARNWICK_GAME_FIXTURE_JAR) && defined(TARNWICK_JAVA)
    m_game = std::make_unique<QTemporaryDir>();
    QVERIFY(m_game->isValid());
    Settings::get().setGameDir(m_game->filePath(QStringLiteral("game")));
    Settings::get().setJavaPath(QStringLiteral(TARNWICK_JAVA));
    // afterPlay() stores a choice per row; removing it here keeps that choice from reaching the
    // next row.
    Settings::get().remove(QStringLiteral("afterPlay"));
    // QFile::copy() creates no directories and does not overwrite. The path is therefore made
    // first, and the new temporary directory ensures that no jar is there yet.
    QVERIFY(QDir().mkpath(QFileInfo(GamePaths::jarPath(VERSION)).path()));
    QVERIFY(QFile::copy(QStringLiteral(TARNWICK_GAME_FIXTURE_JAR), GamePaths::jarPath(VERSION)));
#endif
    m_games = std::make_unique<GameLauncher>();
    m_log = std::make_unique<QSignalSpy>(m_games.get(), &GameLauncher::gameLog);
    m_window = std::make_unique<QWidget>();
    m_window->setWindowTitle(QStringLiteral("Tarnwick Launcher"));
    m_window->resize(400, 300);
    // The tray shows the window's icon, as main() sets it for every window.
    QPixmap icon(32, 32);
    icon.fill(Qt::darkGreen);
    m_window->setWindowIcon(QIcon(icon));
    m_keeper = new SessionKeeper(m_window.get(), m_games.get(), m_window.get());
    m_quits = 0;
    // Stands in for leaving the application, which would end the test run.
    m_keeper->setQuitAction([this] {
        ++m_quits;
    });
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestSessionKeeper::cleanup()
{
    // A row may leave its game running, as "keep playing" does on purpose, and a failed check may
    // do so in other tests. The pointer is tested because init() may have returned before creating
    // the launcher.
    if (m_games && m_games->runningGames() > 0) {
        QSignalSpy exited(m_games.get(), &GameLauncher::gameExited);
        m_games->endGames(0);
        QTRY_COMPARE_WITH_TIMEOUT(m_games->runningGames(), 0, GAME_TIMEOUT_MS);
    }
    // The window and the keeper go first, as the keeper works with the launcher; then the spy on
    // the launcher, the launcher itself, and last the directory its games ran from.
    m_window.reset();
    m_keeper = nullptr;
    m_log.reset();
    m_games.reset();
    m_game.reset();
}

void TestSessionKeeper::startGame(const QStringList &args, const QString &ready)
{
    // Set up before the launch, so the signal is counted even if it comes while launch() is still
    // running.
    QSignalSpy started(m_games.get(), &GameLauncher::gameStarted);
    QString error;
    QVERIFY2(m_games->launch(VERSION, &error, args), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, GAME_TIMEOUT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(
        logText().contains(QLatin1String("arg: ") + args.constLast()), GAME_TIMEOUT_MS);
}

QString TestSessionKeeper::logText() const
{
    QStringList lines;
    // One entry is one gameLog signal, and its first argument, the text, may hold several lines.
    for (const QList<QVariant> &batch : *m_log)
        lines << batch.at(0).toString();
    return lines.join(QLatin1Char('\n'));
}

void TestSessionKeeper::closeWindow_data()
{
    QTest::addColumn<bool>("game"); // a game runs when the window closes
    QTest::addColumn<bool>("tray"); // the desktop has a system tray

    // With a tray available but no game, closing the window must still quit rather than hide it.
    QTest::newRow("no game") << false << true;
    QTest::newRow("game, tray") << true << true;
    QTest::newRow("game, no tray") << true << false;
}

void TestSessionKeeper::closeWindow()
{
    QFETCH(bool, game);
    QFETCH(bool, tray);

    // Sets the answer directly, so that both cases run on the same desktop.
    m_keeper->setTrayAvailable(tray);
    if (game)
        startGame({ QStringLiteral("--sleep"),
            QStringLiteral("3000"),
            QStringLiteral("--stderr"),
            QStringLiteral("late line") });
    // close() returns whether the window accepted. With a game running it must refuse, as the
    // launcher is still needed.
    const bool closed = m_window->close();
    QCOMPARE(closed, !game);
    if (!game) {
        QTRY_COMPARE(m_quits, 1);
        return;
    }
    // The game goes on; the window is put away where the player finds it again.
    QCOMPARE(m_games->runningGames(), 1);
    if (tray) {
        QVERIFY(!m_window->isVisible());
        QVERIFY(m_keeper->trayIcon());
        QVERIFY(m_keeper->trayIcon()->isVisible());
    } else {
        // A minimised window still counts as visible in Qt, so the two checks together tell it
        // from a hidden one.
        QVERIFY(m_window->isVisible());
        QVERIFY(m_window->isMinimized());
        QVERIFY(!m_keeper->trayIcon());
    }
    // Checked while the game still sleeps: the quit must follow the game's end, not the closing of
    // the window.
    QCOMPARE(m_quits, 0);
    // Its output still arrives, and the launcher goes once the game has.
    QSignalSpy exited(m_games.get(), &GameLauncher::gameExited);
    QTRY_COMPARE_WITH_TIMEOUT(exited.count(), 1, GAME_TIMEOUT_MS);
    QVERIFY(logText().contains(QLatin1String("late line")));
    QTRY_COMPARE(m_quits, 1);
}

void TestSessionKeeper::shownAgainStays()
{
    m_keeper->setTrayAvailable(true);
    startGame({ QStringLiteral("--sleep"), QStringLiteral("2000") });
    QVERIFY(!m_window->close());
    QVERIFY(m_keeper->trayIcon());
    QMenu *menu = m_keeper->trayIcon()->contextMenu();
    QVERIFY(menu);
    QStringList labels;
    for (QAction *action : menu->actions())
        labels << action->text();
    QCOMPARE(labels, QStringList({ QStringLiteral("Show launcher"), QStringLiteral("Quit") }));
    // The first action is "Show launcher", as the comparison above has just established.
    menu->actions().constFirst()->trigger();
    QVERIFY(m_window->isVisible());
    QVERIFY(!m_keeper->trayIcon());
    // Back on screen, the launcher outlives the game.
    QSignalSpy exited(m_games.get(), &GameLauncher::gameExited);
    QTRY_COMPARE_WITH_TIMEOUT(exited.count(), 1, GAME_TIMEOUT_MS);
    // Gives a quit queued by the game's exit the chance to run, so that the 0 below means
    // something.
    QCoreApplication::processEvents();
    QCOMPARE(m_quits, 0);
    QVERIFY(m_window->isVisible());
}

void TestSessionKeeper::quitAsks_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("fromTray"); // asked from the tray icon's menu, the window put away

    QTest::newRow("keep playing") << QStringLiteral("Keep playing") << false;
    QTest::newRow("quit") << QStringLiteral("Quit") << false;
    QTest::newRow("quit from the tray") << QStringLiteral("Quit") << true;
}

void TestSessionKeeper::quitAsks()
{
    QFETCH(QString, answer);
    QFETCH(bool, fromTray);

    m_keeper->setTrayAvailable(true);
    // The sleep of 120000 outlasts GAME_TIMEOUT_MS, so within the test the game ends through the
    // quit and not by itself.
    startGame({ QStringLiteral("--on-term"), QStringLiteral("--sleep"), QStringLiteral("120000") },
        QStringLiteral("SIGTERM handled"));
    if (fromTray) {
        QVERIFY(!m_window->close());
        QVERIFY(m_keeper->trayIcon());
        // "Quit" is the last entry of the menu; shownAgainStays() checks that order.
        m_keeper->trayIcon()->contextMenu()->actions().constLast()->trigger();
    } else {
        m_keeper->requestQuit();
    }
    // Read right after the request, so asking must not block: a nested exec() would never let the
    // test reach the click below.
    QMessageBox *question = m_keeper->quitQuestion();
    QVERIFY(question);
    QTRY_VERIFY(question->isVisible());
    QCOMPARE(question->text(),
        QStringLiteral("Tarnwick is still running. Quit the launcher and end the game?"));
    // Asked again, the one question comes forward.
    m_keeper->requestQuit();
    // Counted among the window's children, so the question must have the window as its parent,
    // also when it is asked from the tray.
    QCOMPARE(m_window->findChildren<QMessageBox *>().size(), 1);
    QAbstractButton *chosen = nullptr;
    QStringList labels;
    for (QAbstractButton *button : question->buttons()) {
        labels << button->text();
        if (button->text() == answer)
            chosen = button;
    }
    // The order of the buttons depends on the platform's style, so they are sorted before the
    // comparison.
    labels.sort();
    QCOMPARE(labels, QStringList({ QStringLiteral("Keep playing"), QStringLiteral("Quit") }));
    // Escape keeps the game.
    QCOMPARE(question->escapeButton()->text(), QStringLiteral("Keep playing"));
    QVERIFY(chosen);
    chosen->click();
    QTRY_VERIFY(!m_keeper->quitQuestion());

    QSignalSpy exited(m_games.get(), &GameLauncher::gameExited);
    if (answer == QLatin1String("Keep playing")) {
        // Here the timeout is the success: a whole second passes without the game ending. The game
        // is left to cleanup().
        QVERIFY(!exited.wait(1000));
        QCOMPARE(m_games->runningGames(), 1);
        QCOMPARE(m_quits, 0);
        return;
    }
    // Ended cleanly: the game's own shutdown ran, and the launcher quit after it.
    QTRY_COMPARE_WITH_TIMEOUT(exited.count(), 1, GAME_TIMEOUT_MS);
    QVERIFY(logText().contains(QLatin1String("terminated cleanly")));
    QTRY_COMPARE(m_quits, 1);
}

void TestSessionKeeper::afterPlay_data()
{
    QTest::addColumn<Settings::AfterPlay>("choice");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("whilePlaying"); // "shown", "minimised" or "hidden"
    QTest::addColumn<QString>("afterwards");

    using A = Settings::AfterPlay;
    const QString shown = QStringLiteral("shown");
    const QString minimised = QStringLiteral("minimised");
    const QString hidden = QStringLiteral("hidden");
    // A hidden window comes back after the game whatever the exit code. A minimised one comes back
    // only when the game fails, here with code 3, and otherwise stays where it is.
    QTest::newRow("keep open") << A::KeepOpen << 0 << shown << shown;
    QTest::newRow("minimise") << A::Minimise << 0 << minimised << minimised;
    QTest::newRow("minimise, game fails") << A::Minimise << 3 << minimised << shown;
    QTest::newRow("hide") << A::Hide << 0 << hidden << shown;
    QTest::newRow("hide, game fails") << A::Hide << 3 << hidden << shown;
}

void TestSessionKeeper::afterPlay()
{
    QFETCH(Settings::AfterPlay, choice);
    QFETCH(int, exitCode);
    QFETCH(QString, whilePlaying);
    QFETCH(QString, afterwards);

    m_keeper->setTrayAvailable(true);
    Settings::get().setAfterPlay(choice);
    auto state = [this] {
        // Asked first, because a hidden window can still carry the minimised state.
        if (!m_window->isVisible())
            return QStringLiteral("hidden");
        return m_window->isMinimized() ? QStringLiteral("minimised") : QStringLiteral("shown");
    };
    QSignalSpy exited(m_games.get(), &GameLauncher::gameExited);
    startGame({ QStringLiteral("--sleep"),
        QStringLiteral("2000"),
        QStringLiteral("--exit"),
        QString::number(exitCode) });
    // Has to be reached while the game sleeps, as the window may change again once it exits.
    QCOMPARE(state(), whilePlaying);
    QTRY_COMPARE_WITH_TIMEOUT(exited.count(), 1, GAME_TIMEOUT_MS);
    QCOMPARE(state(), afterwards);
    // The window was never closed in this test, so the end of the game must not quit the launcher.
    QCOMPARE(m_quits, 0);
}

TARNWICK_TEST_MAIN(TestSessionKeeper)
#include "tst_sessionkeeper.moc"
