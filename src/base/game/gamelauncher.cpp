/*
 * Builds the Java command line for an installed version and runs it as a GameProcess with a
 * GameLog beside it. launch() makes all connections before it starts the process, since lines are
 * emitted from within start(). The count of running games goes up once per launch and down on
 * either exit or failed start.
 */
#include "base/game/gamelauncher.h"

#include "base/game/gamelog.h"
#include "base/settings/gamepaths.h"
#include "base/settings/settings.h"

#include <QDir>
#include <QFileInfo>

GameLauncher::GameLauncher(QObject *parent)
    : QObject(parent)
{
}

// Returns without waiting. Games are found as direct children, and stop() does nothing for one
// whose process is no longer running.
void GameLauncher::endGames(int graceMs)
{
    for (GameProcess *game : findChildren<GameProcess *>(Qt::FindDirectChildrenOnly))
        game->stop(graceMs);
}

bool GameLauncher::launch(const QString &versionId,
    QString *error,
    const QList<QString> &options,
    const QList<QString> &gameArgs)
{
    const QString jar = GamePaths::jarPath(versionId);
    if (!QFileInfo::exists(jar)) {
        if (error)
            *error = tr("Version not installed");
        return false;
    }

    const QString program = GamePaths::javaProgram(Settings::get().javaPath());
    const QString gameDir = GamePaths::gameDir();
    QDir().mkpath(gameDir);

    QStringList arguments;
    QStringList afterJar;
    for (const QString &arg : options) {
        // Each list keeps its order: "-Xmx2G", "--width", "800" becomes "-Xmx2G -jar <path>
        // --width 800".
        if (arg.startsWith(QLatin1Char('-')) && !arg.startsWith(QLatin1String("--")))
            arguments.append(arg);
        else
            afterJar.append(arg);
    }
    arguments << QStringLiteral("-jar") << jar << afterJar << gameArgs;

    QStringList secrets;
    // Stops one short, so a trailing "--token" reads nothing past the end. Empty values are
    // skipped because replacing an empty string would put the mask between all characters.
    for (int i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--token") && !arguments.at(i + 1).isEmpty())
            secrets.append(arguments.at(i + 1));
    }

    auto *game = new GameProcess(this);
    connect(game, &GameProcess::lines, this, &GameLauncher::gameLog);
    // Counted down before anyone hears of the exit, so a listener sees the count without it.
    connect(game, &GameProcess::exited, this, [this](int exitCode) {
        --m_runningGames;
        emit gameExited(exitCode);
    });

    // The log takes the same lines as the console, the secrets already masked. Without a log
    // the game still runs.
    auto *log = new GameLog(game);
    const QString logs = GamePaths::logsDir();
    QString logError;
    if (QDir().mkpath(logs)) {
        // Must come before open(), which empties latest.log and would lose the previous run.
        GameLog::rotate(logs);
        log->open(logs + QLatin1Char('/') + GameLog::latestName(), &logError);
    } else {
        logError = tr("Cannot create %1").arg(logs);
    }
    // Connected even if the log did not open: write() and close() then return at once.
    connect(game, &GameProcess::lines, log, &GameLog::write);
    connect(game, &GameProcess::exited, log, &GameLog::close);
    connect(log, &GameLog::stopped, this, [this](const QString &reason) {
        emit gameLog(tr("The log file stopped: %1").arg(reason), GameProcess::Stream::Launcher);
    });
    connect(log, &GameLog::filled, this, [this](const QString &note) {
        emit gameLog(note, GameProcess::Stream::Launcher);
    });

    // Counted from here, so that nothing takes the game for gone while its process starts.
    ++m_runningGames;
    // The log error waits for the start, so it follows the command line in the console.
    connect(game, &GameProcess::started, this, [this, logError] {
        if (!logError.isEmpty())
            emit gameLog(tr("No log file: %1").arg(logError), GameProcess::Stream::Launcher);
        emit gameStarted();
    });
    connect(game, &GameProcess::failedToStart, this, [this] {
        --m_runningGames;
        emit gameFailedToStart(tr("Failed to start java — check java path in settings"));
    });
    game->start(program, arguments, gameDir, secrets);
    return true;
}
