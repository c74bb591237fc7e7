// The launcher's window, or a bare Qt Widgets window built the same way (bench_bare, from the
// same source without the launcher), for two measurements:
//   startup          prints "painted <CLOCK_REALTIME ns>" at the first paint and quits, so the
//                    calling script can take the time from the process start.
//   stalls REFILLS GAME_DIR
//                    the worst event-loop stall from the first frame until every installed
//                    version's mark is known,
//                    then the worst during REFILLS selector refills (a manifest fetch that
//                    falls back to the cached copy, as after a Save on the settings page).
// Needs a display (scripts/with-xvfb) and HOME and XDG_CONFIG_HOME pointing at a scratch folder.
#ifdef BARE_WINDOW
#include <QLabel>
#include <QMainWindow>
#else
#include "base/launcherservices.h"
#include "base/settings/settings.h"
#include "base/versions/manifeststore.h"
#include "base/versions/versioninstaller.h"
#include "closedaddress.h"
#include "gui/window/applicationsetup.h"
#include "gui/window/mainwindow.h"

#include <QComboBox>
#include <QPushButton>
#endif

#include <QApplication>
#include <QElapsedTimer>
#include <QStyleFactory>
#include <QTextStream>
#include <QTimer>

#include <ctime>
#include <functional>

namespace {

// Quits once the watched widget has painted for the first time.
class FirstPaint : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_done) {
            m_done = true;
            timespec now {};
            clock_gettime(CLOCK_REALTIME, &now);
            QTextStream(stdout) << "painted " << qint64(now.tv_sec) * 1000000000 + now.tv_nsec
                                << "\n";
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_done = false;
};

// The lateness of a 5 ms tick is how long the event loop was kept from answering.
class StallMeter : public QObject
{
public:
    StallMeter()
    {
        m_ticker.setInterval(5);
        connect(&m_ticker, &QTimer::timeout, this, [this] {
            m_worst = std::max(m_worst, m_sinceTick.elapsed() - 5);
            m_sinceTick.restart();
        });
    }
    void start()
    {
        m_worst = 0;
        m_sinceTick.start();
        m_ticker.start();
    }
    qint64 worst() const { return m_worst; }

private:
    QTimer m_ticker;
    QElapsedTimer m_sinceTick;
    qint64 m_worst = 0;
};

#ifndef BARE_WINDOW
// True when every installed version's entry in the selector carries its mark.
bool marksKnown(QComboBox *selector, const ManifestStore &store, const VersionInstaller &installer)
{
    for (const GameVersion &version : store.versions()) {
        if (!installer.isInstalled(version.id))
            continue;
        const int item = selector->findData(QString(QStringLiteral("version:") + version.id));
        if (item < 0 || !selector->itemText(item).contains(QLatin1String("  (")))
            return false;
    }
    return true;
}
#endif

}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
#ifdef BARE_WINDOW
    QCoreApplication::setApplicationName(QStringLiteral("Bare"));
    if (auto *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
#else
    // The launcher's own set-up, as main() runs it: language, style, icon and theme.
    setUpApplication(app);
#endif
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    QTextStream out(stdout);

#ifdef BARE_WINDOW
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare"));
    window.resize(1080, 600);
    window.setCentralWidget(new QLabel(QStringLiteral("A bare Qt Widgets window")));
#else
    // Nothing to fetch: the manifest comes from the game directory's cached copy.
    Settings &settings = Settings::get();
    settings.setManifestUrl(closedAddress() + QStringLiteral("/manifest.json"));
    settings.setServerUrl(closedAddress());
    if (args.size() == 4)
        settings.setGameDir(args.at(3));
    // As main() builds it: the pages not shown at first come after the first frame.
    LauncherServices windowServices;
    MainWindow window(&windowServices, nullptr, MainWindow::PageBuild::AfterFirstFrame);
#endif

    FirstPaint painted;
    if (mode == QLatin1String("startup")) {
        window.installEventFilter(&painted);
        window.show();
        return app.exec();
    }
    if (mode != QLatin1String("stalls") || args.size() != 4) {
        QTextStream(stderr) << "usage: " << args.value(0) << " startup | stalls REFILLS GAME_DIR\n";
        return 2;
    }
    const int refills = args.at(2).toInt();

    StallMeter meter;
    QElapsedTimer clock;
    qint64 knownMs = -1;
    qint64 startStall = 0;
    int done = 0;
    // From the first frame on: the window has answered once, and must keep answering.
    class Painted : public QObject
    {
    public:
        std::function<void()> onFirst;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Paint && onFirst) {
                QTimer::singleShot(0, qApp, onFirst);
                onFirst = nullptr;
            }
            return QObject::eventFilter(watched, event);
        }
    } firstFrame;
    QTimer poll;
    firstFrame.onFirst = [&] {
        meter.start();
        clock.start();
        poll.start();
    };
    window.installEventFilter(&firstFrame);
    window.show();
#ifdef BARE_WINDOW
    // The anchor: the same span of idle event loop in a window with nothing to do.
    QTimer::singleShot(1000, &app, [&] {
        startStall = meter.worst();
        meter.start();
        QTimer::singleShot(200 * refills, &app, &QCoreApplication::quit);
    });
#else
    auto *store = windowServices.manifest();
    auto *installer = windowServices.installer();
    auto *selector = window.findChild<QPushButton *>(QStringLiteral("playButton"))
                         ->parentWidget()
                         ->findChild<QComboBox *>();
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (knownMs >= 0 || store->versions().isEmpty()
            || !marksKnown(selector, *store, *installer))
            return;
        knownMs = clock.elapsed();
        startStall = meter.worst();
        poll.stop();
        meter.start();
        // What a Save on the settings page starts, without the settings file's own writes: the
        // fetch fails at once and the cached copy refills the selector.
        QObject::connect(store, &ManifestStore::manifestReady, &app, [&] {
            if (++done < refills)
                QTimer::singleShot(200, store, &ManifestStore::refreshManifest);
            else
                QTimer::singleShot(200, &app, &QCoreApplication::quit);
        });
        store->refreshManifest();
    });
#endif
    app.exec();
    out << "start stall ms " << startStall << "\n"
        << "marks known ms " << knownMs << "\n"
        << "refills " << done << "\n"
        << "refill stall ms " << meter.worst() << "\n";
    return 0;
}
