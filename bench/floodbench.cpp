// Runs the game fixture's output flood into a real main window and reports how long the
// console took to show all of it, the longest stall of the event loop and the peak memory.
// Usage: bench_flood JAVA FIXTURE_JAR LINES GAME_DIR. Needs a display (scripts/with-xvfb) and
// HOME and XDG_CONFIG_HOME pointing at a scratch folder: it writes the settings file.
#include "closedaddress.h"
#include "gui/mainwindow.h"
#include "base/settings.h"
#include "base/versionmanager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextStream>
#include <QTimer>

#include <sys/resource.h>

namespace {

}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwick Launcher"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnwick"));
    const QStringList args = app.arguments();
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (args.size() != 5) {
        err << "usage: bench_flood JAVA FIXTURE_JAR LINES GAME_DIR\n";
        return 2;
    }
    const qint64 lines = args.at(3).toLongLong();
    Settings &settings = Settings::get();
    settings.setManifestUrl(closedAddress() + QStringLiteral("/manifest.json"));
    settings.setServerUrl(closedAddress());
    settings.setJavaPath(args.at(1));
    settings.setGameDir(args.at(4));

    MainWindow window;
    window.show();
    auto *versions = window.findChild<VersionManager *>();
    auto *console = window.findChild<QPlainTextEdit *>();
    const QString jar = versions->jarPath(QStringLiteral("flood"));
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

    const QString exitLine = QStringLiteral("process exited (code 0)");
    QElapsedTimer clock;
    qint64 exitedMs = -1;
    QObject::connect(versions, &VersionManager::gameExited, &app, [&](int) {
        exitedMs = clock.elapsed();
    });
    QTimer done;
    done.setInterval(1);
    QObject::connect(&done, &QTimer::timeout, &app, [&] {
        if (exitedMs >= 0 && console->document()->lastBlock().text() == exitLine)
            app.quit();
    });

    // The window's first frames (style, fonts, GL set-up) are not part of the measurement.
    bool launched = false;
    QTimer::singleShot(1000, &app, [&] {
        QString error;
        sinceTick.start();
        ticker.start();
        clock.start();
        if (!versions->launch(QStringLiteral("flood"),
                &error,
                { QStringLiteral("--flood"), QString::number(lines) })) {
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
    const QString lastLine = doc->lastBlock().previous().text();
    const QString firstLine = doc->firstBlock().text();
    const bool complete = doc->blockCount() == 5000
        && lastLine == QStringLiteral("line %1").arg(lines)
        && firstLine == QStringLiteral("line %1").arg(lines - 4998);
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    out << "lines " << lines << "\n"
        << "seconds " << totalMs / 1000.0 << "\n"
        << "game exit after seconds " << exitedMs / 1000.0 << "\n"
        << "worst stall ms " << worstStallMs << "\n"
        << "peak RSS MB " << usage.ru_maxrss / 1024.0 << "\n"
        << "console " << (complete ? "complete" : "INCOMPLETE") << " (" << doc->blockCount()
        << " blocks, first \"" << firstLine << "\", before exit \"" << lastLine << "\")\n";
    return complete ? 0 : 1;
}
