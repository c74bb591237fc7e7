/*
 * Drives the crash panel inside a real main window, mostly by running real processes and in two
 * tests by emitting the launcher's signals by hand. Each data row gets new services and a new
 * window from init(), and cleanup() drops both and removes the profile. launch() saves a profile,
 * starts the game and waits for the outcome, after which a test reads the panel's diagnosis and
 * labels, the clipboard, the console or the log file. The settings and the profile store are
 * process-wide, so what one row changes there lasts until another line sets it back.
 */
#include "base/game/gamelauncher.h"
#include "base/launcherservices.h"
#include "base/profiles/profilemanager.h"
#include "base/settings/settings.h"
#include "base/versions/manifeststore.h"
#include "base/versions/versioninstaller.h"
#include "gui/console/consolepane.h"
#include "gui/console/crashpanel.h"
#include "gui/theme/stylesheet.h"
#include "gui/window/mainwindow.h"
#include "makeprofile.h"
#include "screenshot.h"
#include "testenv.h"
#include "testfiles.h"
#include "urlcatcher.h"
#include "widgetfinder.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QUrl>

using Cause = CrashDiagnosis::Cause;
// Lets the enum be held in a QVariant, which the test data columns and QFETCH need.
Q_DECLARE_METATYPE(CrashDiagnosis::Cause)

namespace {

// The explanations expected in causes_data() and buttons() spell this name out, so it can only be
// changed together with them.
const QString PROFILE = QStringLiteral("Survival");
// Neither an 'x' nor a blank, the filler around it.
const QString PIECE_TOKEN = QStringLiteral("Qm7ZtK2vRb9WcJ4n");

// Words of 'x', none at a piece's edge, so that no blank there is trimmed away. Words, as a
// single word a megabyte long takes the console minutes to wrap.
QByteArray filler(int size)
{
    // Blanks stand at 3, 11, 19 and so on, which leaves words of seven characters after a first
    // one of three. A size of 10 has its only blank at 3; a size such as 12, with remainder 4 when
    // divided by 8, would end in a blank.
    QByteArray text(size, 'x');
    for (int at = 3; at < size; at += 8)
        text[at] = ' ';
    return text;
}

}

// The crash panel in the real window, for real failed runs of Java and the game fixture.
class TestCrashPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void causes_data();
    void causes();
    void buttons();
    void cleanRunShowsNothing();
    void keepsNewestLines_data();
    void keepsNewestLines();
    void commandLineStartsARun_data();
    void commandLineStartsARun();
    void tokenAcrossPieces_data();
    void tokenAcrossPieces();

private:
    // Launches the fixture the way PLAY does for the profile; returns when the panel shows.
    bool launch(const LaunchProfile &profile, const QStringList &gameArgs);
    QString labelText(const char *name) const;
    QStringList panelTexts() const;
    void saveScreenshot(const QString &name);

    // Shared by all rows: the game directory with the installed jar, and the script and text file
    // that tokenAcrossPieces() writes.
    QTemporaryDir m_dir;
    // Built before the window and dropped after it, as main() does.
    std::unique_ptr<LauncherServices> m_services;
    // Declared after m_services, so the window also goes first when the test object itself is
    // destroyed.
    std::unique_ptr<MainWindow> m_window;
    // Not owned here. init() sets these for each row from the new services and window, and none of
    // them may be used once cleanup() has run.
    ManifestStore *m_store = nullptr;
    VersionInstaller *m_installer = nullptr;
    GameLauncher *m_games = nullptr;
    CrashPanel *m_panel = nullptr;
};

// Prepares what all rows share: the look, the addresses, the game directory and the installed
// fixture. Runs once, before the first init().
void TestCrashPanel::initTestCase()
{
    // The launcher's own look, so the screenshot shows what a player sees.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    qApp->setStyleSheet(styleSheet());
#ifndef TARNWICK_GAME_FIXTURE_JAR
    // A skip in initTestCase() skips every test of the class, so none of them has to ask whether
    // the jar is there.
    QSKIP("the game fixture needs a JDK");
#else
    QVERIFY(m_dir.isValid());
    Settings &settings = Settings::get();
    settings.setManifestUrl(TestEnv::closedAddress() + QStringLiteral("/manifest.json"));
    settings.setServerUrl(TestEnv::closedAddress());
    settings.setGameDir(m_dir.path() + QStringLiteral("/game"));
    // Used only to learn where the jar of version 1.0 belongs, so that the test does not repeat
    // the directory layout.
    VersionInstaller installer;
    const QString jar = installer.jarPath(QStringLiteral("1.0"));
    // QFile::copy() creates no directories, so the parent has to exist first.
    QVERIFY(QDir().mkpath(QFileInfo(jar).path()));
    QVERIFY(QFile::copy(QStringLiteral(TARNWICK_GAME_FIXTURE_JAR), jar));
#endif
}

void TestCrashPanel::init()
{
#ifdef TARNWICK_JAVA
    // causes() and tokenAcrossPieces() point this setting at other programs, so it is put back
    // before each row.
    Settings::get().setJavaPath(QStringLiteral(TARNWICK_JAVA));
#endif
    // Assigning m_services destroys the previous services, so a window built on them has to be
    // gone by then.
    m_window.reset();
    m_services = std::make_unique<LauncherServices>();
    m_window = std::make_unique<MainWindow>(m_services.get());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_store = m_services->manifest();
    m_installer = m_services->installer();
    m_games = m_services->games();
    m_panel = m_window->findChild<CrashPanel *>();
    QVERIFY(m_store && m_installer && m_panel);
    // A new window starts without the panel, so a panel seen later comes from the run under test.
    QVERIFY(m_panel->isHidden());
}

void TestCrashPanel::cleanup()
{
    m_window.reset();
    m_services.reset();
    // The store outlives the window, so the profile would otherwise still be there for the next
    // row.
    ProfileManager::get().remove(PROFILE);
}

// Returns false when the profile cannot be saved, when the launcher refuses to start, when no
// outcome arrives within 60 seconds, or when the panel is not visible at the end. A game that ends
// well without a panel therefore counts as false too, so this helper suits failing runs only.
bool TestCrashPanel::launch(const LaunchProfile &profile, const QStringList &gameArgs)
{
    ProfileManager &store = ProfileManager::get();
    store.remove(profile.name);
    if (!store.save(profile, QString()))
        return false;
    store.setActiveProfile(profile.name);
    // Both spies are in place before the start, so an outcome reported early is not missed.
    QSignalSpy failed(m_games, &GameLauncher::gameFailedToStart);
    QSignalSpy exited(m_games, &GameLauncher::gameExited);
    if (!m_games->launch(QStringLiteral("1.0"), nullptr, store.jvmArgsFor(profile) + gameArgs))
        return false;
    // A start that fails is reported after launch() returns, and no exit follows it.
    return QTest::qWaitFor(
               [&] {
                   // Either signal ends the wait, as a run gives one or the other: a program that
                   // cannot be started has no exit to report.
                   return failed.size() == 1 || exited.size() == 1;
               },
               60000)
        && m_panel->isVisible();
}

QString TestCrashPanel::labelText(const char *name) const
{
    // A missing label gives an empty text, so the caller's comparison fails with a message instead
    // of crashing on a null pointer.
    auto *label = m_panel->findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QString();
}

QStringList TestCrashPanel::panelTexts() const
{
    QStringList texts;
    for (QLabel *label : m_panel->findChildren<QLabel *>()) {
        // isVisibleTo() asks whether the label would show if the panel did, so labels hidden
        // within the panel are left out, whatever the state of the panel or the window.
        if (label->isVisibleTo(m_panel))
            texts.append(label->text());
    }
    return texts;
}

void TestCrashPanel::saveScreenshot(const QString &name)
{
    // Lets pending layout and paint events run, so that the picture shows the panel in its final
    // place.
    QCoreApplication::processEvents();
    const QString path =
        Screenshot::write(m_window.get(), QStringLiteral(TARNWICK_SCREENSHOT_DIR), name);
    QVERIFY2(!path.isEmpty(), qPrintable(name));
    qInfo("screenshot: %s", qPrintable(path));
}

// An empty javaPath keeps the one from init(). An empty line means that no single output line
// names the cause, which sends causes() down its other branch.
void TestCrashPanel::causes_data()
{
    QTest::addColumn<int>("xmx");
    QTest::addColumn<QString>("extra");
    QTest::addColumn<QStringList>("gameArgs");
    QTest::addColumn<QString>("javaPath");
    QTest::addColumn<Cause>("cause");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("explanation");
    QTest::addColumn<QString>("line");

    // The real JVM's messages: Java itself refuses the option, cannot reserve the heap, runs
    // out of it, or refuses a class built for a newer Java.
    QTest::newRow("unknown option")
        << 2048 << QStringLiteral("-XX:+NoSuchOption") << QStringList() << QString()
        << Cause::UnknownOption << QStringLiteral("The game could not start")
        << QStringLiteral("Profile 'Survival' has an option Java does not know: -XX:+NoSuchOption. "
                          "Remove it from the profile's extra JVM arguments.")
        << QStringLiteral("Unrecognized VM option 'NoSuchOption'");
    // xmx counts megabytes: 100000 * 1024 is 102400000, and times 1024 that is the 104857600000KB
    // of the expected message.
    QTest::newRow("heap too large")
        << 100000 * 1024 << QString() << QStringList() << QString() << Cause::HeapTooLarge
        << QStringLiteral("The game could not start")
        << QStringLiteral("Java could not reserve the memory that profile 'Survival' asks for. "
                          "Lower the profile's maximum memory.")
        << QStringLiteral("Could not reserve enough space for 104857600000KB object heap");
    // Java starts and the game runs before the small heap is used up, so the title speaks of a
    // stop and not of a failed start.
    QTest::newRow("out of memory while playing")
        << 32 << QString() << QStringList { QStringLiteral("--oom") } << QString()
        << Cause::OutOfMemory << QStringLiteral("The game stopped unexpectedly")
        << QStringLiteral("The game ran out of memory. Raise the maximum memory of profile "
                          "'Survival'.")
        << QStringLiteral(
               "Exception in thread \"main\" java.lang.OutOfMemoryError: Java heap space");
    // Java itself comes up here and only then rejects the class, yet the title is that of a failed
    // start, as no game code of that class ever ran.
    QTest::newRow("built for a newer Java")
        << 2048 << QString() << QStringList { QStringLiteral("--newer-class") } << QString()
        << Cause::NewerJava << QStringLiteral("The game could not start")
        << QStringLiteral("This game version was built for a newer Java than the one that started "
                          "it. Use the launcher's own Java runtime (Java path \"java\" in "
                          "Settings) or a newer Java.")
        << QStringLiteral("Exception in thread \"main\" java.lang.UnsupportedClassVersionError: "
                          "FixtureGame has been compiled by a more recent version of the Java "
                          "Runtime (class file version 99.0)");
    // There is no process and so no output of Java; the line showing the cause is a report of the
    // failed start.
    QTest::newRow("Java not found")
        << 2048 << QString() << QStringList() << QStringLiteral("/nonexistent/bin/java")
        << Cause::JavaNotFound << QStringLiteral("The game could not start")
        << QStringLiteral("Java could not be started. Check the Java path in Settings.")
        << QStringLiteral("FAILED TO START: ");
    // The exit code 7 asked for here comes back in the explanation and in the "arg: 7" line that
    // causes() looks for, so the three have to change together.
    QTest::newRow("anything else")
        << 2048 << QString()
        << QStringList { QStringLiteral("--stderr"),
               QStringLiteral("the dragon ate the save"),
               QStringLiteral("--exit"),
               QStringLiteral("7") }
        << QString() << Cause::Unknown << QStringLiteral("The game stopped unexpectedly")
        << QStringLiteral("The game stopped with exit code 7. Its last lines are below.")
        << QString();
}

void TestCrashPanel::causes()
{
    QFETCH(int, xmx);
    QFETCH(QString, extra);
    QFETCH(QStringList, gameArgs);
    QFETCH(QString, javaPath);
    QFETCH(Cause, cause);
    QFETCH(QString, title);
    QFETCH(QString, explanation);
    QFETCH(QString, line);

    if (!javaPath.isEmpty())
        Settings::get().setJavaPath(javaPath);
    // A program that cannot be started gets through here as well, since launch() also ends its
    // wait on gameFailedToStart.
    QVERIFY(launch(profile(PROFILE, QStringLiteral("1.0"), 32, xmx, extra), gameArgs));
    QCOMPARE(m_panel->diagnosis().cause, cause);
    QCOMPARE(labelText("crashTitle"), title);
    const QStringList texts = panelTexts();
    QVERIFY2(texts.contains(explanation), qPrintable(texts.join(QLatin1Char('|'))));
    // The output line that shows the cause, as the game printed it.
    if (line.isEmpty()) {
        // No single line shows the cause: the game's last lines do, errors among them.
        const QString last = m_panel->diagnosis().lastLines.join(QLatin1Char('\n'));
        // The panel shows the last lines as one label, joined by line breaks, so the joined text
        // has to be a single entry of the list.
        QVERIFY(texts.contains(last));
        QVERIFY(last.contains(QLatin1String("arg: 7")));
        QVERIFY(last.contains(QLatin1String("the dragon ate the save")));
    } else {
        // Only the start is compared, as the real message may go on, for example with the class
        // file versions that the running Java knows. The label must then show the line in full.
        QVERIFY(m_panel->diagnosis().line.startsWith(line));
        QVERIFY(texts.contains(m_panel->diagnosis().line));
    }
    QVERIFY(m_panel->isVisible());
    if (cause == Cause::UnknownOption)
        saveScreenshot(QStringLiteral("crash-panel.png"));
}

// Goes through the panel's four buttons on one failed run. The order counts: the console brought
// back by the first button is checked again after the last.
void TestCrashPanel::buttons()
{
    // Java gives up on the unknown option with exit code 1 before any game code runs, which gives
    // a quick failure with a known text.
    QVERIFY(launch(
        profile(PROFILE, QStringLiteral("1.0"), 32, 2048, QStringLiteral("-XX:+Bogus")), {}));
    ConsolePane *console = m_window->findChild<ConsolePane *>();
    console->toggle();
    QVERIFY(console->isHidden());
    // The panel stays while the console is away.
    QVERIFY(m_panel->isVisible());

    QTest::mouseClick(
        WidgetFinder::findButton(m_panel, QStringLiteral("Show console")), Qt::LeftButton);
    QVERIFY(console->isVisible());
    // The cursor stands on the output line that shows the cause, so the button has to jump to that
    // line and not merely open the console.
    QCOMPARE(console->view()->textCursor().block().text(),
        QStringLiteral("Unrecognized VM option 'Bogus'"));

    // Emptied first, so that the text found below can only come from the click.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(
        WidgetFinder::findButton(m_panel, QStringLiteral("Copy details")), Qt::LeftButton);
    const QString copied = QGuiApplication::clipboard()->text();
    QVERIFY(copied.contains(
        QLatin1String("Profile 'Survival' has an option Java does not know: -XX:+Bogus")));
    QVERIFY(copied.contains(QLatin1String("Unrecognized VM option 'Bogus'")));
    QVERIFY(copied.contains(QLatin1String("Exit code: 1")));

    // Has to exist before the click, as the comparison below expects exactly the one address it
    // collected.
    UrlCatcher catcher;
    QTest::mouseClick(
        WidgetFinder::findButton(m_panel, QStringLiteral("Open logs folder")), Qt::LeftButton);
    QCOMPARE(catcher.urls,
        QList<QUrl> { QUrl::fromLocalFile(Settings::get().gameDir() + QStringLiteral("/logs")) });

    QTest::mouseClick(WidgetFinder::findButton(m_panel, QStringLiteral("Dismiss")), Qt::LeftButton);
    // Dismissing takes away the panel only; the console next to it stays open.
    QVERIFY(m_panel->isHidden());
    QVERIFY(console->isVisible());
}

void TestCrashPanel::cleanRunShowsNothing()
{
    // A failure first, then a good run: the new run takes the old panel away.
    QVERIFY(launch(
        profile(PROFILE, QStringLiteral("1.0"), 32, 2048, QStringLiteral("-XX:+Bogus")), {}));
    // Created after the first run has ended, so its entry 0 belongs to the second run. That run is
    // started directly on m_games, as the launch() helper would report a run without a panel as a
    // failure.
    QSignalSpy exited(m_games, &GameLauncher::gameExited);
    QVERIFY(m_games->launch(QStringLiteral("1.0"), nullptr, {}));
    // Checked before the wait: the old panel goes when the new run starts, not when it ends.
    QVERIFY(m_panel->isHidden());
    QVERIFY(exited.wait(30000));
    QCOMPARE(exited.at(0).at(0).toInt(), 0);
    QVERIFY(m_panel->isHidden());
    // A good run leaves no diagnosis at all, which is different from Unknown, the result for a
    // failure without a recognised cause.
    QCOMPARE(m_panel->diagnosis().cause, Cause::None);
}

namespace {

// Numbers the lines from `from` on, so that a later batch can continue the count: fillers(4, 2)
// gives "filler 4" and "filler 5" with one break between them and none at the end.
QString fillers(int from, int count)
{
    QStringList lines;
    for (int i = from; i < from + count; ++i)
        lines.append(QStringLiteral("filler %1").arg(i));
    return lines.join(QLatin1Char('\n'));
}

}

void TestCrashPanel::keepsNewestLines_data()
{
    // After the command line, a batch that starts with the line that shows the cause and
    // goes on with `with` more lines, then batches of as many lines as `later` says. The cause
    // is found only within the run's newest 200 lines.
    QTest::addColumn<int>("with");
    QTest::addColumn<QList<int>>("later");
    QTest::addColumn<bool>("found");
    // The cause and 199 lines after it make exactly 200, so it is the oldest line still searched;
    // with one line more it falls out.
    QTest::newRow("one batch, last kept") << 199 << QList<int>() << true;
    QTest::newRow("one batch, just beyond") << 200 << QList<int>() << false;
    // Counted over all batches: 1 + 50 + 100 + 49 is 200, and the row below comes to 201.
    QTest::newRow("across batches, last kept") << 50 << QList<int> { 100, 49 } << true;
    QTest::newRow("across batches, just beyond") << 50 << QList<int> { 100, 50 } << false;
    // QList<int>(199, 1) is 199 entries of 1, that is 199 batches of a single line each.
    QTest::newRow("single lines, last kept") << 0 << QList<int>(199, 1) << true;
    QTest::newRow("single lines, just beyond") << 0 << QList<int>(200, 1) << false;
    // Each batch alone is larger than the 200 lines searched, so nothing from before it may
    // remain.
    QTest::newRow("behind a flood") << 0 << QList<int> { 3000, 3000 } << false;
}

// Plays a run by emitting the launcher's signals, as a real process gives no control over how its
// lines are grouped into batches.
void TestCrashPanel::keepsNewestLines()
{
    QFETCH(int, with);
    QFETCH(QList<int>, later);
    QFETCH(bool, found);
    const QString cause =
        QStringLiteral("Exception in thread \"main\" java.lang.OutOfMemoryError: Java heap space");
    emit m_games->gameLog(QStringLiteral("> java -jar game.jar"), GameProcess::Stream::Launcher);
    QString first = cause;
    if (with > 0)
        first += QLatin1Char('\n') + fillers(1, with);
    emit m_games->gameLog(first, GameProcess::Stream::Error);
    // The number of the next filler line. It also equals the count of lines sent after the command
    // line, as the cause takes the place of number 0: with 199 fillers it is 200.
    int next = with + 1;
    for (const int count : std::as_const(later)) {
        emit m_games->gameLog(fillers(next, count), GameProcess::Stream::Output);
        next += count;
    }
    emit m_games->gameExited(1);
    QVERIFY(m_panel->isVisible());
    // A cause that has dropped out still leaves a visible panel, with the diagnosis Unknown and an
    // empty line.
    QCOMPARE(m_panel->diagnosis().cause, found ? Cause::OutOfMemory : Cause::Unknown);
    QCOMPARE(m_panel->diagnosis().line, found ? cause : QString());
    // The last lines, in order, whichever batches they came in.
    QStringList last;
    // The upper end is the last filler sent, so the loop gives LAST_LINES entries when enough were
    // sent. It never goes below 1, as 0 is the cause and not a filler.
    for (int i = qMax(1, next - CrashDiagnosis::LAST_LINES); i < next; ++i)
        last.append(QStringLiteral("filler %1").arg(i));
    // Only when every line sent fits does the cause itself belong in front of the fillers.
    if (next <= CrashDiagnosis::LAST_LINES)
        last.prepend(cause);
    QCOMPARE(m_panel->diagnosis().lastLines, last);
}

void TestCrashPanel::commandLineStartsARun_data()
{
    QTest::addColumn<QString>("between");
    QTest::addColumn<GameProcess::Stream>("stream");
    QTest::addColumn<Cause>("cause");
    // The memory error then belongs to the run before, so the exit that follows has no known
    // cause.
    QTest::newRow("a new command line") << QStringLiteral("> java -jar other.jar")
                                        << GameProcess::Stream::Launcher << Cause::Unknown;
    // Comes from the launcher but does not begin with "> ", so the run goes on and its error still
    // counts.
    QTest::newRow("another line of the launcher")
        << QStringLiteral("  (working dir: /tmp)") << GameProcess::Stream::Launcher
        << Cause::OutOfMemory;
    // Begins with "> " but comes from the game, so the stream has to be looked at as well as the
    // text.
    QTest::newRow("the game's own \"> \"")
        << QStringLiteral("> prompt\nmore") << GameProcess::Stream::Output << Cause::OutOfMemory;
}

void TestCrashPanel::commandLineStartsARun()
{
    QFETCH(QString, between);
    QFETCH(GameProcess::Stream, stream);
    QFETCH(Cause, cause);
    emit m_games->gameLog(QStringLiteral("> java -jar game.jar"), GameProcess::Stream::Launcher);
    // The error stands in the middle of its batch, so it has to be found among other lines and not
    // just at the start.
    emit m_games->gameLog(
        QStringLiteral("starting\njava.lang.OutOfMemoryError: Java heap space\nstopping"),
        GameProcess::Stream::Error);
    emit m_games->gameLog(between, stream);
    emit m_games->gameLog(QStringLiteral("fine\nstill fine"), GameProcess::Stream::Output);
    emit m_games->gameExited(1);
    QCOMPARE(m_panel->diagnosis().cause, cause);
    // Only a new run's command line drops what came before it.
    const QStringList last = m_panel->diagnosis().lastLines;
    // "stopping" came before the line under test, so it is kept exactly when that line did not
    // start a new run.
    QCOMPARE(last.contains(QStringLiteral("stopping")), cause != Cause::Unknown);
    QCOMPARE(last.mid(last.size() - 2),
        (QStringList { QStringLiteral("fine"), QStringLiteral("still fine") }));
}

void TestCrashPanel::tokenAcrossPieces_data()
{
    // One line longer than a piece, written with a pause after pauseAt bytes, the token after
    // `before` bytes of it.
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("pauseAt"); // -1: written without a pause
    QTest::addColumn<int>("pauseMs");
    const int piece = int(GameProcess::MAX_LINE_PIECE);
    const int token = int(PIECE_TOKEN.size());
    // The token begins 6 bytes before the boundary, so 6 of its 16 characters end one piece and 10
    // begin the next. The pause falls one byte after the boundary.
    QTest::newRow("across the piece boundary") << piece - 6 << piece + 1 << 300;
    QTest::newRow("across the piece boundary, unbroken") << piece - 6 << -1 << 0;
    // Begins 16 bytes before the boundary, so its last character is also the last one of the
    // piece.
    QTest::newRow("ending at the piece boundary") << piece - token << piece + 1 << 300;
    QTest::newRow("starting at the piece boundary") << piece << piece + 1 << 300;
    // Long enough for the unfinished line to be shown while the game is quiet.
    QTest::newRow("across a pause") << 6 << 6 + 5 << 1200;
}

// Runs a shell script in the place of Java, whose output is one long line with the token in it,
// and checks that neither the signals nor the places that show or store the output give the token
// away.
void TestCrashPanel::tokenAcrossPieces()
{
    QFETCH(int, before);
    QFETCH(int, pauseAt);
    QFETCH(int, pauseMs);
    const QByteArray after = filler(50000);
    const QByteArray line = filler(before) + PIECE_TOKEN.toLatin1() + after + " end\n";
    const QString linePath = m_dir.filePath(QStringLiteral("line.txt"));
    QVERIFY(TestFiles::writeFile(linePath, line));
    QByteArray script = "#!/bin/sh\n";
    if (pauseAt < 0) {
        script += "cat '" + linePath.toUtf8() + "'\n";
    } else {
        // head writes the first pauseAt bytes and tail goes on right after them. tail counts from
        // 1, so a pauseAt of 11 gives bytes 1 to 11 and then 12 onwards. sleep takes seconds, so
        // 300 ms becomes 0.3.
        script += "head -c " + QByteArray::number(pauseAt) + " '" + linePath.toUtf8() + "'\n"
            + "sleep " + QByteArray::number(pauseMs / 1000.0) + "\n" + "tail -c +"
            + QByteArray::number(pauseAt + 1) + " '" + linePath.toUtf8() + "'\n";
    }
    // A nonzero exit code brings up the panel, without which launch() would return false.
    script += "exit 3\n";
    const QString program = m_dir.filePath(QStringLiteral("game.sh"));
    QVERIFY(TestFiles::writeFile(program, script));
    // The launcher starts the script as a program, so the owner needs the right to execute it.
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Settings::get().setJavaPath(program);

    // Has to exist before the launch, or the first pieces would be missing from the line put
    // together below.
    QSignalSpy log(m_games, &GameLauncher::gameLog);
    // The script ignores its arguments; they are what tells the launcher which token to mask.
    QVERIFY(launch(profile(PROFILE, QStringLiteral("1.0"), 32, 2048, QString()),
        { QStringLiteral("--token"), PIECE_TOKEN }));
    QCOMPARE(m_panel->diagnosis().cause, Cause::Unknown);
    const QString logPath = Settings::get().gameDir() + QStringLiteral("/logs/latest.log");
    // Polled, as the log file may get its closing line only after the panel has appeared.
    QTRY_VERIFY(TestFiles::readFile(logPath).contains("process exited (code 3)"));

    // Nothing is lost or doubled: the pieces make up the line, the token masked.
    QString shown;
    for (const QList<QVariant> &args : std::as_const(log)) {
        // Only the game's standard output makes up the line; what the launcher itself reports is
        // left out.
        if (args.at(1).value<GameProcess::Stream>() == GameProcess::Stream::Output)
            shown += args.at(0).toString().remove(QLatin1Char('\n'));
    }
    // The mask is eight characters long, although the token has 16, so it does not show the
    // token's length.
    QCOMPARE(shown,
        QString::fromLatin1(filler(before)) + QStringLiteral("********")
            + QString::fromLatin1(after) + QStringLiteral(" end"));

    auto *console = m_window->findChild<ConsolePane *>();
    // A failure message names the place by its index here: 0 is the console, 1 the log file, 2 the
    // panel's labels and 3 its details.
    const QStringList places { console->view()->toPlainText(),
        QString::fromUtf8(TestFiles::readFile(logPath)),
        panelTexts().join(QLatin1Char('\n')),
        m_panel->details() };
    // Not even a part of the token: every four of its characters in a row.
    for (qsizetype at = 0; at + 4 <= PIECE_TOKEN.size(); ++at) {
        // With 16 characters `at` runs from 0 to 12, which gives 13 overlapping parts.
        const QString part = PIECE_TOKEN.mid(at, 4);
        for (qsizetype place = 0; place < places.size(); ++place)
            QVERIFY2(!places.at(place).contains(part),
                qPrintable(QStringLiteral("%1 in place %2").arg(part).arg(place)));
    }
}

TARNWICK_TEST_MAIN(TestCrashPanel)
#include "tst_crashpanel.moc"
