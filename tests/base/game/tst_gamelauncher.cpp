#include "base/game/gamelauncher.h"
#include "base/settings/gamepaths.h"
#include "base/settings/settings.h"
#include "testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

namespace {

const QString VERSION = QStringLiteral("1.0");
// Long enough for any JVM to start and run its shutdown hooks, far below the game's sleep.
constexpr int GRACE_MS = 4000;
constexpr int GAME_TIMEOUT_MS = 60000;

}

class TestGameLauncher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void endGames_data();
    void endGames();

private:
    QString logText(const QSignalSpy &log) const;
    std::unique_ptr<QTemporaryDir> m_game;
};

void TestGameLauncher::initTestCase()
{
#if !defined(TARNWICK_GAME_FIXTURE_JAR) || !defined(TARNWICK_JAVA)
    QSKIP("No JDK: the game fixture is not built");
#endif
}

void TestGameLauncher::init()
{
#if defined(TARNWICK_GAME_FIXTURE_JAR) && defined(TARNWICK_JAVA)
    m_game = std::make_unique<QTemporaryDir>();
    QVERIFY(m_game->isValid());
    Settings::get().setGameDir(m_game->filePath(QStringLiteral("game")));
    Settings::get().setJavaPath(QStringLiteral(TARNWICK_JAVA));
    QVERIFY(QDir().mkpath(QFileInfo(GamePaths::jarPath(VERSION)).path()));
    QVERIFY(QFile::copy(QStringLiteral(TARNWICK_GAME_FIXTURE_JAR), GamePaths::jarPath(VERSION)));
#endif
}

void TestGameLauncher::cleanup()
{
    m_game.reset();
}

QString TestGameLauncher::logText(const QSignalSpy &log) const
{
    QStringList lines;
    for (const QList<QVariant> &batch : log)
        lines << batch.at(0).toString();
    return lines.join(QLatin1Char('\n'));
}

void TestGameLauncher::endGames_data()
{
    QTest::addColumn<QString>("behaviour"); // how the game takes SIGTERM
    QTest::addColumn<QString>("heard"); // the line it prints when it does
    QTest::addColumn<bool>("killed"); // ended by the kill after the grace period

    QTest::newRow("ends when asked")
        << QStringLiteral("--on-term") << QStringLiteral("terminated cleanly") << false;
    QTest::newRow("ignores the request")
        << QStringLiteral("--ignore-term") << QStringLiteral("terminate ignored") << true;
}

void TestGameLauncher::endGames()
{
    QFETCH(QString, behaviour);
    QFETCH(QString, heard);
    QFETCH(bool, killed);

    GameLauncher games;
    QSignalSpy log(&games, &GameLauncher::gameLog);
    QSignalSpy started(&games, &GameLauncher::gameStarted);
    QSignalSpy exited(&games, &GameLauncher::gameExited);
    QString error;
    // Two games, both asked to end at once.
    for (int i = 0; i < 2; ++i)
        QVERIFY2(games.launch(VERSION,
                     &error,
                     { behaviour, QStringLiteral("--sleep"), QStringLiteral("120000") }),
            qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 2, GAME_TIMEOUT_MS);
    // The handler is in place once the game has gone on to its sleep.
    QTRY_COMPARE_WITH_TIMEOUT(
        logText(log).count(QStringLiteral("arg: 120000")), 2, GAME_TIMEOUT_MS);
    QElapsedTimer clock;
    clock.start();
    games.endGames(GRACE_MS);
    QTRY_COMPARE_WITH_TIMEOUT(exited.count(), 2, GAME_TIMEOUT_MS);
    QCOMPARE(games.runningGames(), 0);
    QCOMPARE(logText(log).count(heard), 2);
    if (killed) {
        // Nothing but the kill ended it, and not before the grace period was over.
        QVERIFY(clock.elapsed() >= GRACE_MS);
        QVERIFY(logText(log).contains(QStringLiteral("process CRASHED")));
    } else {
        QVERIFY(clock.elapsed() < GRACE_MS);
        QVERIFY(!logText(log).contains(QStringLiteral("process CRASHED")));
    }
}

TARNWICK_TEST_GUILESS_MAIN(TestGameLauncher)
#include "tst_gamelauncher.moc"
