// Runs the game fixture's output flood into a real main window and reports how long the
// console took to show all of it, the longest stall of the event loop and the peak memory.
// Usage: bench_flood JAVA FIXTURE_JAR LINES GAME_DIR [FILTER]; with FILTER the console shows
// only the lines holding it, as when the player types it into the filter field. LINES as
// <n>x<chars> floods it with n lines of that many letters without a space instead. Needs a
// display (scripts/with-xvfb) and HOME and XDG_CONFIG_HOME pointing at a scratch folder: it
// writes the settings file.
#include "base/game/gamelauncher.h"
#include "base/launcherservices.h"
#include "base/settings/settings.h"
#include "base/versions/manifeststore.h"
#include "base/versions/versioninstaller.h"
#include "closedaddress.h"
#include "gui/console/consolepane.h"
#include "gui/window/mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextStream>
#include <QTimer>

#include <sys/resource.h>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwick Launcher"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnwick"));
    const QStringList args = app.arguments();
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (args.size() != 5 && args.size() != 6) {
        err << "usage: bench_flood JAVA FIXTURE_JAR LINES GAME_DIR [FILTER]\n";
        return 2;
    }
    const QStringList wide = args.at(3).split(QLatin1Char('x'));
    const bool wideLines = wide.size() == 2;
    const qint64 lines = wide.first().toLongLong();
    const qint64 wideChars = wideLines ? wide.last().toLongLong() : 0;
    const QString filter = args.value(5);
    Settings &settings = Settings::get();
    settings.setManifestUrl(closedAddress() + QStringLiteral("/manifest.json"));
    settings.setServerUrl(closedAddress());
    settings.setJavaPath(args.at(1));
    settings.setGameDir(args.at(4));

    LauncherServices windowServices;
    MainWindow window(&windowServices);
    window.show();
    auto *installer = windowServices.installer();
    auto *games = windowServices.games();
    auto *console = window.findChild<QPlainTextEdit *>();
    if (!filter.isEmpty())
        window.findChild<ConsolePane *>()
            ->findChild<QLineEdit *>(QStringLiteral("consoleFilter"))
            ->setText(filter);
    // What the console holds at the end: of the newest 5000 lines, those the filter lets through.
    // Wide lines show their start and a mark.
    QStringList expected;
    if (wideLines) {
        const qint64 bound = ConsolePane::MAX_SHOWN_CHARS;
        const QString shown = QString(qMin(wideChars, bound), QLatin1Char('x'))
            + (wideChars > bound ? QString(QChar(0x2026)) : QString());
        for (qint64 i = 0; i < lines; ++i)
            expected.append(shown);
    } else {
        for (qint64 i = lines - 4998; i <= lines; ++i)
            expected.append(QStringLiteral("line %1").arg(i));
    }
    expected.append(QStringLiteral("process exited (code 0)"));
    if (!filter.isEmpty())
        expected = expected.filter(filter, Qt::CaseInsensitive);
    const QString jar = installer->jarPath(QStringLiteral("flood"));
    QDir().mkpath(QFileInfo(jar).path());
    QFile::remove(jar);
    if (!QFile::copy(args.at(2), jar)) {
        err << "cannot copy the fixture to " << jar << "\n";
        return 1;
    }

    // The tick's lateness is how long the event loop was kept from answering.
    QElapsedTimer sinceTick;
    qint64 worstStallMs = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, &app, [&] {
        worstStallMs = std::max(worstStallMs, sinceTick.elapsed() - 5);
        sinceTick.restart();
    });

    QElapsedTimer clock;
    qint64 exitedMs = -1;
    QObject::connect(games, &GameLauncher::gameExited, &app, [&](int) {
        exitedMs = clock.elapsed();
    });
    bool launched = false;
    QObject::connect(games, &GameLauncher::gameFailedToStart, &app, [&](const QString &error) {
        err << "launch failed: " << error << "\n";
        launched = false;
        app.quit();
    });
    QTimer done;
    done.setInterval(1);
    QObject::connect(&done, &QTimer::timeout, &app, [&] {
        if (exitedMs >= 0
            && console->document()->lastBlock().text() == expected.value(expected.size() - 1))
            app.quit();
    });

    // The window's first frames (style, fonts, GL set-up) are not part of the measurement.
    QTimer::singleShot(1000, &app, [&] {
        QString error;
        sinceTick.start();
        ticker.start();
        clock.start();
        QStringList gameArgs { QStringLiteral("--flood"), QString::number(lines) };
        if (wideLines) {
            gameArgs.clear();
            for (qint64 i = 0; i < lines; ++i)
                gameArgs << QStringLiteral("--wide") << QString::number(wideChars);
        }
        if (!games->launch(QStringLiteral("flood"), &error, gameArgs)) {
            err << "launch failed: " << error << "\n";
            app.quit();
            return;
        }
        launched = true;
        done.start();
    });
    app.exec();
    if (!launched)
        return 1;
    const qint64 totalMs = clock.elapsed();

    QTextDocument *doc = console->document();
    // Quoted short: a wide run's lines would fill the screen.
    const QString lastLine = doc->lastBlock().previous().text().left(80);
    const QString firstLine = doc->firstBlock().text().left(80);
    // The wide run's first lines (the command line, the fixture's own) stay in view.
    const bool complete = wideLines
        ? console->toPlainText().endsWith(QLatin1Char('\n') + expected.join(QLatin1Char('\n')))
        : console->toPlainText() == expected.join(QLatin1Char('\n'));
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    out << "lines " << lines << "\n"
        << "seconds " << totalMs / 1000.0 << "\n"
        << "game exit after seconds " << exitedMs / 1000.0 << "\n"
        << "filter \"" << filter << "\"\n"
        << "worst stall ms " << worstStallMs << "\n"
        << "peak RSS MB " << usage.ru_maxrss / 1024.0 << "\n"
        << "console " << (complete ? "complete" : "INCOMPLETE") << " (" << doc->blockCount()
        << " blocks, first \"" << firstLine << "\", before exit \"" << lastLine << "\")\n";
    return complete ? 0 : 1;
}
