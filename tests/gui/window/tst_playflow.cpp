/*
 * Plays the launcher's PLAY button through from press to game exit, against local servers that
 * hand out the manifest, the jars, the Java runtime and the session answers. init resets settings,
 * profiles, session and server routes; a test then changes what is served or installed, calls
 * startWindow and presses PLAY. The StatusRecorder notes the status texts that go by, which are
 * compared with the expected sequence once running transfer reports are filtered out. Files on
 * disk, requests received and the game's recorded arguments show what really happened. The changes
 * have to come before startWindow, which loads the manifest and waits for it.
 */
#include "base/account/sessionstore.h"
#include "base/game/gamelauncher.h"
#include "base/game/gameprocess.h"
#include "base/launcherservices.h"
#include "base/profiles/profilemanager.h"
#include "base/runtime/runtimemanager.h"
#include "base/settings/settings.h"
#include "base/versions/manifeststore.h"
#include "base/versions/versioninstaller.h"
#include "gui/theme/stylesheet.h"
#include "gui/window/mainwindow.h"
#include "gui/window/playflow.h"
#include "makeprofile.h"
#include "testarchive.h"
#include "testenv.h"
#include "testfiles.h"
#include "testserver.h"
#include "widgetfinder.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <cmath>
#include <memory>

using TestArchive::Entry;

namespace {

// Serves the runtime archive itself. The same path is given as the link in the package description
// at ASSETS_PATH, so requests to it count the runtime downloads.
const QString BINARY_PATH =
    QStringLiteral("/v3/binary/latest/11/ga/linux/x64/jre/hotspot/normal/eclipse");
// Answers with the description of the runtime package, from which its published checksum is read.
const QString ASSETS_PATH = QStringLiteral("/v3/assets/latest/11/hotspot");
const QString RUNTIME_TEXT = QStringLiteral("Downloading Java runtime (one-time)...");
// Has to equal the uuid in the login answer of serveDefaults, because sessions come both from that
// login and straight from signIn, and the game's arguments are compared with this one value.
const QString UUID = QStringLiteral("5f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
const QString REVOKE_PATH = QStringLiteral("/auth/launch-token/revoke");
// A JVM start takes a moment, more so under a sanitizer.
constexpr int GAME_TIMEOUT = 60000;
// Big enough that each download arrives in many pieces.
constexpr qint64 PADDING = 3 << 20;

// Every text the window's status label showed while the event loop ran, in order: a
// zero-time timer looks at it on each pass of the loop.
class StatusRecorder : public QObject
{
public:
    // A timer with interval 0 fires on each pass of the event loop, so a text that is replaced
    // again within one handler is not recorded; one that lasts until the loop runs is.
    explicit StatusRecorder(QObject *parent = nullptr)
        : QObject(parent)
    {
        m_timer.setInterval(0);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            sample();
        });
    }
    // Starts a new record with the current text as its first entry. Calling it again drops what
    // was recorded so far, which loginThroughSidebar uses to leave the login's own texts out.
    void watch(QLabel *label)
    {
        m_label = label;
        m_texts = QStringList { label->text() };
        m_timer.start();
    }
    // Lets go of the label but keeps the recorded texts. It is called before the window is
    // destroyed, so no later timer tick looks at a label that is on its way out.
    void stop()
    {
        m_timer.stop();
        m_label = nullptr;
    }
    // The texts that followed the one shown when watching began.
    QStringList texts()
    {
        // One more look, so that a text set since the last pass of the loop counts too. A test can
        // therefore compare right after a click, before any event has been handled.
        sample();
        return m_texts.mid(1);
    }

private:
    void sample()
    {
        // Only a repeat of the latest text is skipped. A text that comes back after another one is
        // recorded again, so the list keeps the order in which texts followed each other.
        if (m_label && (m_texts.isEmpty() || m_texts.constLast() != m_label->text()))
            m_texts.append(m_label->text());
    }
    // Becomes null by itself when the label is destroyed, and sample then does nothing.
    QPointer<QLabel> m_label;
    QStringList m_texts;
    QTimer m_timer;
};

// Downloads arrive a piece at a time, so a client sees a transfer progress over time (Qt
// reports progress at most every 100 ms).
constexpr qint64 SLOW_RATE = 6 << 20;

// At 6 MiB a second the 3 MiB of padding take about half a second, which leaves room for roughly
// five of Qt's progress reports.
TestServer::Response slowly(const QByteArray &body)
{
    TestServer::Response response;
    response.body = body;
    response.bytesPerSecond = SLOW_RATE;
    return response;
}

// Random bytes do not compress, so an archive packed from them stays about as large as its
// contents. The size has to be a multiple of 4: the buffer starts uninitialised and is filled in
// whole 32-bit words, 786432 of them for the padding.
QByteArray randomBytes(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// Gives lowercase hex, the form in which the manifest and the runtime description carry their
// digests.
QByteArray sha256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

using TestFiles::writeFile;

// A file that cannot be opened gives an empty list, the same as an empty file. Empty lines are
// dropped, so an empty argument in the recorded java call would not show up here.
QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Looks at every second pixel in both directions, a quarter of the image, which is plenty to tell
// a painted window from a blank one.
int colourCount(const QImage &image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    }
    return colours.size();
}

// What the progress bar showed each time its value changed.
struct ProgressStep
{
    // The fields are filled by position from a braced list in playsOnFreshGameDir, so their order
    // here has to match the order there.
    QString status;
    int value;
    QString playText;
    bool playEnabled;
    bool progressVisible;
};

// A status line of a download under way: "<what> - <sizes>[, <speed>[, about <time> left]]".
const QRegularExpression TRANSFER_LINE(QStringLiteral(
    "^(Downloading|Updating) .+ - \\d+\\.\\d( of \\d+\\.\\d)? MB(, \\d+(\\.\\d)? [Mk]B/s"
    "(, about \\d+ (s|min) left)?)?$"));
const QString RETRY_PREFIX = QStringLiteral("Connection lost - retrying (");

// The status texts of a play that downloaded 1.0, started it and saw it end, after `before`.
QStringList installedAndPlayed(QStringList before)
{
    // The list is taken by value and extended, so a caller passes just the texts that differ, such
    // as "Updating 1.0...", and gets the common ending appended.
    return before << QStringLiteral("Getting a game session for 1.0...")
                  << QStringLiteral("Starting 1.0...") << QStringLiteral("Running 1.0")
                  << QStringLiteral("Game closed");
}

// The status texts without the running reports of a download.
QStringList withoutTransferLines(const QStringList &texts)
{
    QStringList out;
    for (const QString &text : texts) {
        // How many transfer reports appear depends on timing, so they cannot be part of an exact
        // comparison. "Downloading 1.0 - 0.4 of 3.1 MB" is dropped, while "Downloading 1.0..." has
        // no sizes and stays.
        if (!TRANSFER_LINE.match(text).hasMatch())
            out.append(text);
    }
    return out;
}

}

class TestPlayFlow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void playsOnFreshGameDir();
    void changedJarIsUpdated();
    void jarChangedAfterCheckIsReadAgain();
    void failuresEndBusy_data();
    void failuresEndBusy();
    void gameExit_data();
    void gameExit();
    void launchToken_data();
    void launchToken();
    void accountChangeCancelsLaunch_data();
    void accountChangeCancelsLaunch();
    void secondPlayWhileBusyIsRefused_data();
    void secondPlayWhileBusyIsRefused();
    void profilePlayDuringLoginIsRefused();
    void gameDirKeptDuringDownload_data();
    void gameDirKeptDuringDownload();
    void playsFromResolvedGameDir_data();
    void playsFromResolvedGameDir();
    void emptyProfileVersionDoesNothing();
    void unlistedVersionOnlyInstallsRuntime();
    void otherJavaPathSkipsRuntime_data();
    void otherJavaPathSkipsRuntime();
    void unknownSizeKeepsProgress();
    void chosenEntryAwaitsManifest();
    void cancelMidDownload_data();
    void cancelMidDownload();
    void connectionLostDuringJar_data();
    void connectionLostDuringJar();
    void transferStatusTexts();
    void versionIdShownAsItStands_data();
    void versionIdShownAsItStands();
    void quitResumesOnNextPlay();
    void progressTextContrast();
    void screenshots();

private:
    void serveDefaults();
    // jarSha is the digest published for 1.0 alone; 1.1 is published with the digest of m_jar.
    // delayMs holds the answer back, for tests that look at the window before the manifest is
    // there.
    void serveManifest(const QByteArray &jarSha, int delayMs = 0);
    void startWindow();
    void loginThroughSidebar();
    // Fills in the login forms and sends one, without waiting for the answer.
    void submitLogin();
    // Puts a session into the store without any request; call it before startWindow, so the window
    // comes up signed in with PLAY visible.
    void signIn();
    void installJar(const QByteArray &data);
    void installRuntime();
    void clickPlay();
    void clickNav(const QString &text);
    void clickPageButton(const QString &text);
    // Selects row of the profiles page's list and presses the page's Play.
    void playListedProfile(int row);
    // A "runtime" column: the runtime's download, or the 1.0 jar's.
    static void downloadRows();
    // Serves that download so that it stops a third of the way in and stays open; the jar is
    // then run by the host's java, with no runtime needed. Returns the path it is served at.
    QString holdDownload(bool runtime);
    void roundTrip();
    void saveScreenshot(const QString &name);
    QPushButton *playButton() const;
    QProgressBar *progressBar() const;
    QComboBox *selector() const;
    QStackedWidget *pages() const;
    QString consoleText() const;
    QString jarPath() const;
    // A download is written here and becomes the jar when it is complete. A ".source" file may lie
    // beside it, so tests that expect no leftovers look for both.
    QString partPath() const { return jarPath() + QStringLiteral(".part"); }
    // The runtime archive requests the server has had.
    int runtimeDownloads() const;
    // The open requests for the version list and the jars.
    int versionReplies() const;

    QTemporaryDir m_shared;
    TestServer m_server;
    TestServer m_slow; // its downloads are rate-limited
    // The archive is packed once for all tests, together with its digest; the servers hand out its
    // bytes as they are.
    QString m_runtimeArchive;
    QByteArray m_runtimeSha;
    QByteArray m_jar; // the fixture game with padding in front, which Java skips
    // Holds the same game as m_jar but has another digest, so as an installed file it stands for a
    // jar the manifest no longer matches.
    QByteArray m_plainJar;
    QString m_servedJar;
    // Written by the runtime's java script, one argument a line. init removes it, so a test cannot
    // read the record of the one before.
    QString m_argsRecord;
    // With this as the Java path the launcher needs no runtime of its own, and a test sees only
    // the jar's side of a play.
    QString m_hostJava;
    std::unique_ptr<QTemporaryDir> m_game;
    // Built before the window and dropped after it, as main() does.
    std::unique_ptr<LauncherServices> m_services;
    std::unique_ptr<MainWindow> m_window;
    // This pointer and the two below belong to m_services and are good only as long as it lives.
    // startWindow sets them anew.
    ManifestStore *m_store = nullptr;
    VersionInstaller *m_installer = nullptr;
    GameLauncher *m_games = nullptr;
    QLabel *m_status = nullptr;
    // Lives as long as the test object, across windows, so it has to be stopped before a window
    // goes and pointed at the new label after the next start.
    StatusRecorder m_statuses;
};

void TestPlayFlow::initTestCase()
{
    // The launcher's own look, so the screenshots show what a player sees.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    qApp->setStyleSheet(styleSheet());
#if !defined(TARNWICK_GAME_FIXTURE_JAR) || !defined(TARNWICK_JAVA)
    // A skip in initTestCase skips the whole class: without the fixture jar and a java there is no
    // game to start.
    QSKIP("No JDK: the game fixture is not built");
#else
    QVERIFY(m_shared.isValid());
    QVERIFY(m_server.listen());
    QVERIFY(m_slow.listen());
    m_hostJava = QStringLiteral(TARNWICK_JAVA);

    QFile fixture(QStringLiteral(TARNWICK_GAME_FIXTURE_JAR));
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    m_plainJar = fixture.readAll();
    // A jar is a zip archive, whose directory is found from the end of the file, so bytes in front
    // do no harm. They make the download last and give it a digest different from the bare
    // fixture's.
    m_jar = randomBytes(PADDING) + m_plainJar;
    m_servedJar = m_shared.filePath(QStringLiteral("served.jar"));
    QVERIFY(writeFile(m_servedJar, m_jar));

    // The runtime's java writes down exactly what it was given, then becomes the real one.
    m_argsRecord = m_shared.filePath(QStringLiteral("java-args.txt"));
    // printf repeats its format for each argument and so writes one a line. exec then replaces the
    // shell, so the process the launcher started becomes the real java and its exit code arrives
    // unaltered.
    const QByteArray script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '"
        + QFile::encodeName(m_argsRecord) + "'\nexec '" + QFile::encodeName(m_hostJava)
        + "' \"$@\"\n";
    const QByteArray top = "jdk-11.0.25+9-jre";
    m_runtimeArchive = m_shared.filePath(QStringLiteral("runtime.tar.gz"));
    // The modules file is random padding, so the packed archive stays above 3 MiB and its download
    // can be watched. The java script needs mode 0755 to be run after unpacking.
    QVERIFY(TestArchive::write(m_runtimeArchive,
        TestArchive::Format::TarGz,
        { Entry::dir(top),
            Entry::dir(top + "/bin"),
            Entry::file(top + "/bin/java", script, 0755),
            Entry::dir(top + "/lib"),
            Entry::file(top + "/lib/modules", randomBytes(PADDING)),
            Entry::file(top + "/release", "JAVA_VERSION=\"11.0.25\"\n") }));
    m_runtimeSha = sha256(TestFiles::readFile(m_runtimeArchive));
    // These two routes are set once and stay for all tests, as serveDefaults clears only m_server.
    // A test reaches them by a redirect from the main server.
    m_slow.route("GET", "/runtime.tar.gz", slowly(TestFiles::readFile(m_runtimeArchive)));
    m_slow.route("GET", "/jars/1.0.jar", slowly(m_jar));

    Settings &settings = Settings::get();
    settings.setManifestUrl(m_server.url("/manifest.json").toString());
    settings.setServerUrl(m_server.url().toString());
    // Sends the runtime manager's questions to the local server, which answers at BINARY_PATH and
    // ASSETS_PATH; without it a test would go out to the public service.
    settings.setValue(RuntimeManager::apiUrlKey(), m_server.url().toString());

#endif
}

void TestPlayFlow::init()
{
    m_game = std::make_unique<QTemporaryDir>();
    QVERIFY(m_game->isValid());
    Settings &settings = Settings::get();
    // A name inside the temporary directory that does not exist yet, so each test begins like a
    // first start, with no jar, no runtime and no stored manifest.
    settings.setGameDir(m_game->filePath(QStringLiteral("game")));
    // With exactly this value the launcher fetches and uses its own runtime. Tests that want to
    // leave the runtime out set another path.
    settings.setJavaPath(QStringLiteral("java"));
    // A value no version has, so a test can tell a refused play, which leaves it standing, from an
    // accepted one, which writes its version over it.
    settings.setLastVersion(QStringLiteral("none yet"));
    SessionStore::get().clear();
    ProfileManager &store = ProfileManager::get();
    // Profiles are kept in the shared settings and would otherwise show up in the next test's
    // selector. The first one is removed until none is left, so the list is read afresh after each
    // removal.
    while (!store.profiles().isEmpty())
        QVERIFY(store.remove(store.profiles().constFirst().name));
    settings.remove(QStringLiteral("activeProfile"));
    QFile::remove(m_argsRecord);
    serveDefaults();
}

void TestPlayFlow::cleanup()
{
    // The order matters: the recorder lets go of the label, the window goes while its services
    // still exist, then the services, and the game directory last, once nothing writes into it any
    // more.
    m_statuses.stop();
    m_window.reset();
    m_services.reset();
    m_store = nullptr;
    m_installer = nullptr;
    m_game.reset();
}

void TestPlayFlow::serveDefaults()
{
    // Clearing first drops routes a previous test replaced and the requests it caused, so counts
    // in a test start from zero.
    m_server.clearRoutes();
    m_server.clearRequests();
    serveManifest(sha256(m_jar));
    m_server.route("GET", "/jars/1.0.jar", TestServer::Response::file(m_servedJar));
    m_server.route("GET", "/jars/1.1.jar", TestServer::Response::file(m_servedJar));
    m_server.route("GET", BINARY_PATH, TestServer::Response::file(m_runtimeArchive));
    // The checksum is that of the real archive. failuresEndBusy serves the same structure with a
    // wrong one to see the install refused.
    const QJsonObject package { { QStringLiteral("name"), QStringLiteral("runtime.tar.gz") },
        { QStringLiteral("link"), m_server.url(BINARY_PATH).toString() },
        { QStringLiteral("checksum"), QString::fromLatin1(m_runtimeSha) } };
    const QJsonArray assets { QJsonObject {
        { QStringLiteral("binary"), QJsonObject { { QStringLiteral("package"), package } } } } };
    m_server.route("GET", ASSETS_PATH, TestServer::Response::json(QJsonDocument(assets).toJson()));
    // There is no route for "/auth/launch-token" here. The server then counts as one without
    // launch tokens, and the game is started with the session token from this answer, unless a
    // test adds that route.
    m_server.route("POST",
        "/auth/login",
        TestServer::Response::json(
            R"({"username":"steve","uuid":"5f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b","token":"tok-very-secret"})"));
    m_server.route("GET", "/auth/validate", TestServer::Response::json(R"({"valid":true})"));
}

// Puts the manifest together with the server's current address, since its port is known only once
// it listens. Both versions and both news items are counted on elsewhere: startWindow expects "2
// versions available" and screenshots two news entries.
void TestPlayFlow::serveManifest(const QByteArray &jarSha, int delayMs)
{
    const QByteArray base = m_server.url().toString().toUtf8();
    const QByteArray json = "{\"versions\":["
                            "{\"id\":\"1.0\",\"url\":\""
        + base + "/jars/1.0.jar\",\"sha256\":\"" + jarSha
        + "\",\"released\":\"2026-11-02\"},"
          "{\"id\":\"1.1\",\"url\":\""
        + base + "/jars/1.1.jar\",\"sha256\":\"" + sha256(m_jar)
        + "\",\"released\":\"2026-12-01\"}],"
          "\"news\":["
          "{\"title\":\"Winter update\",\"date\":\"2026-12-01\",\"body\":\"Snow and ice.\"},"
          "{\"title\":\"Tarnwick opens\",\"date\":\"2026-11-02\",\"body\":\"Welcome!\"}]}";
    TestServer::Response response = TestServer::Response::json(json);
    response.delayMs = delayMs;
    m_server.route("GET", "/manifest.json", response);
}

void TestPlayFlow::startWindow()
{
    // The old window has to go before the line below replaces the services it uses. A test may
    // call startWindow twice, as quitResumesOnNextPlay does.
    m_window.reset();
    m_services = std::make_unique<LauncherServices>();
    m_window = std::make_unique<MainWindow>(m_services.get());
    m_store = m_services->manifest();
    m_installer = m_services->installer();
    m_games = m_services->games();
    QVERIFY(m_store && m_installer);
    // The spy is in place before the event loop runs, so the manifest's arrival cannot be missed.
    // Failed checks in this helper leave only the helper, and the calling test goes on.
    QSignalSpy ready(m_store, &ManifestStore::manifestReady);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QTRY_COMPARE(ready.count(), 1);
    QCOMPARE(ready.at(0).at(0).toBool(), false);
    // The window's own status label sits in the bottom bar by PLAY.
    m_status = playButton()->parentWidget()->findChild<QLabel *>(QStringLiteral("status"));
    QVERIFY(m_status);
    // A test that serves its own manifest has to list two versions as well, or the start is taken
    // for a failure here.
    QCOMPARE(m_status->text(), QStringLiteral("2 versions available"));
    // A jar put there by hand gets its mark once its background check is back; PLAY would
    // wait for that check too.
    if (QFile::exists(jarPath())) {
        // The text is "1.0" until the check is done and then gets a mark in brackets. Waiting for
        // the bracket accepts both "(installed)" and "(update available)", so the helper fits
        // matching and outdated jars.
        const int item = selector()->findData(QStringLiteral("version:1.0"));
        QTRY_VERIFY(selector()->itemText(item).contains(QLatin1String("  (")));
    }
    // Recording starts after the window has settled, so the texts of the start are not part of
    // what a test compares.
    m_statuses.watch(m_status);
}

// Logs in as a player does, by typing and pressing Return, and waits until the answer has made
// PLAY visible. The recorder is started again at the end, so the login's texts are forgotten.
void TestPlayFlow::loginThroughSidebar()
{
    QLineEdit *user = WidgetFinder::findByPlaceholder(m_window.get(), QStringLiteral("Username"));
    QLineEdit *password =
        WidgetFinder::findByPlaceholder(m_window.get(), QStringLiteral("Password"));
    QVERIFY(user && password);
    QTest::keyClicks(user, QStringLiteral("steve"));
    QTest::keyClicks(password, QStringLiteral("hunter2"));
    QTest::keyClick(password, Qt::Key_Return);
    QTRY_VERIFY(playButton()->isVisible());
    QCOMPARE(m_status->text(), QStringLiteral("Logged in as steve"));
    m_statuses.watch(m_status);
}

void TestPlayFlow::submitLogin()
{
    // The window may hold more than one login form. The name is put into each of them, and the
    // password into the last field found, so the form that is sent has both. setText works on a
    // form that is not visible too.
    QLineEdit *password = nullptr;
    for (QLineEdit *edit : m_window->findChildren<QLineEdit *>()) {
        if (edit->placeholderText() == QLatin1String("Username"))
            edit->setText(QStringLiteral("steve"));
        else if (edit->placeholderText() == QLatin1String("Password"))
            password = edit;
    }
    QVERIFY(password);
    password->setText(QStringLiteral("hunter2"));
    QTest::keyClick(password, Qt::Key_Return);
}

void TestPlayFlow::signIn()
{
    SessionStore::get().save(QStringLiteral("tok-very-secret"), QStringLiteral("steve"), UUID);
}

void TestPlayFlow::installJar(const QByteArray &data)
{
    // The path follows the game directory set at this moment, so a test that moves the directory
    // has to do so first.
    QVERIFY(writeFile(jarPath(), data));
}

// Puts a java in the place where the launcher looks for its runtime, so the runtime counts as
// installed and is not fetched. It only passes its arguments on; launchToken writes its own script
// to record them.
void TestPlayFlow::installRuntime()
{
    const QString java = RuntimeManager::javaExe();
    const QByteArray script = "#!/bin/sh\nexec '" + QFile::encodeName(m_hostJava) + "' \"$@\"\n";
    QVERIFY(writeFile(java, script));
    // The file has just been written as plain data and could not be started without the execute
    // permission.
    QVERIFY(QFile::setPermissions(java, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// The same button cancels while a download runs, so a second call in a test means Cancel.
void TestPlayFlow::clickPlay()
{
    QVERIFY(playButton()->isVisible());
    QTest::mouseClick(playButton(), Qt::LeftButton);
}

void TestPlayFlow::clickNav(const QString &text)
{
    QToolButton *button = WidgetFinder::findNavButton(m_window.get(), text);
    QVERIFY2(button, qPrintable(QStringLiteral("no nav button ") + text));
    QTest::mouseClick(button, Qt::LeftButton);
}

void TestPlayFlow::clickPageButton(const QString &text)
{
    // Only the page in front is searched, as several pages may have a button with the same text,
    // such as Play or Save.
    QPushButton *button = WidgetFinder::findButton(pages()->currentWidget(), text);
    QVERIFY2(button, qPrintable(QStringLiteral("no button ") + text));
    QVERIFY(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
}

void TestPlayFlow::playListedProfile(int row)
{
    auto *list = m_window->findChild<QListWidget *>(QStringLiteral("profileList"));
    QVERIFY(list);
    // The row is clicked in the list's viewport, because visualItemRect is given in its
    // coordinates. The Profiles page has to be in front already, as Play is then looked up on the
    // current page.
    QTest::mouseClick(
        list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
    QCOMPARE(list->currentRow(), row);
    clickPageButton(QStringLiteral("Play"));
}

void TestPlayFlow::downloadRows()
{
    QTest::addColumn<bool>("runtime");
    QTest::newRow("runtime download") << true;
    QTest::newRow("version download") << false;
}

QString TestPlayFlow::holdDownload(bool runtime)
{
    const QString path = runtime ? BINARY_PATH : QStringLiteral("/jars/1.0.jar");
    TestServer::Response hanging =
        TestServer::Response::file(runtime ? m_runtimeArchive : m_servedJar);
    // One third of the padding is 1048576 bytes, while either file is over 3 MiB, so the transfer
    // cannot finish and the window stays busy for as long as the test needs.
    hanging.stallAfter = PADDING / 3;
    m_server.route("GET", path, hanging);
    if (!runtime)
        Settings::get().setJavaPath(m_hostJava);
    return path;
}

// A request of our own answered after everything the window sent before it.
void TestPlayFlow::roundTrip()
{
    // A network manager of its own keeps this request out of what versionReplies counts. The path
    // needs no route: finished is emitted for an error answer too, and the answer's content does
    // not matter.
    QNetworkAccessManager net;
    QNetworkReply *reply = net.get(QNetworkRequest(m_server.url("/barrier")));
    QSignalSpy done(reply, &QNetworkReply::finished);
    QVERIFY(done.wait());
    reply->deleteLater();
}

void TestPlayFlow::saveScreenshot(const QString &name)
{
    // Lets pending layout and text changes take effect, so the picture shows the state the test
    // has just checked.
    QCoreApplication::processEvents();
    const QImage image = m_window->grab().toImage();
    QVERIFY(!image.isNull());
    // The image is measured in device pixels and the window in logical ones, so this holds at a
    // scale factor of 1.
    QCOMPARE(image.size(), m_window->size());
    // A blank or unpainted capture has a handful of colours at most.
    QVERIFY2(colourCount(image) >= 64, qPrintable(name));
    const QString dir = QStringLiteral(TARNWICK_SCREENSHOT_DIR);
    QVERIFY(QDir().mkpath(dir));
    const QString path = dir + QLatin1Char('/') + name;
    QVERIFY(image.save(path));
    qInfo("screenshot: %s", qPrintable(path));
}

// Looked up afresh on each call, so it follows m_window when a test replaces it. A pointer kept by
// a test is good only until then.
QPushButton *TestPlayFlow::playButton() const
{
    return m_window->findChild<QPushButton *>(QStringLiteral("playButton"));
}

QProgressBar *TestPlayFlow::progressBar() const
{
    return m_window->findChild<QProgressBar *>();
}

QComboBox *TestPlayFlow::selector() const
{
    // Searched in the bar around PLAY and not in the whole window, where another combo box could
    // be found first.
    return playButton()->parentWidget()->findChild<QComboBox *>();
}

QStackedWidget *TestPlayFlow::pages() const
{
    return m_window->findChild<QStackedWidget *>();
}

QString TestPlayFlow::consoleText() const
{
    return m_window->findChild<QPlainTextEdit *>()->toPlainText();
}

QString TestPlayFlow::jarPath() const
{
    // Names version 1.0 and reads the directory from the settings on each call, so it moves along
    // when a test changes the game directory.
    return Settings::get().resolvedGameDir() + QStringLiteral("/versions/1.0/tarnwick-1.0.jar");
}

int TestPlayFlow::versionReplies() const
{
    // A QNetworkAccessManager is the parent of its replies until they are deleted. Counting them
    // shows a request at once, even before it has reached the server, which is why tests compare
    // this number and then the server's list as well.
    const QList<QNetworkReply *> replies = m_services->network()->findChildren<QNetworkReply *>();
    return int(std::count_if(replies.cbegin(), replies.cend(), [](const QNetworkReply *reply) {
        const QString path = reply->url().path();
        return path == QLatin1String("/manifest.json") || path.startsWith(QLatin1String("/jars/"));
    }));
}

int TestPlayFlow::runtimeDownloads() const
{
    return int(m_server.requests(BINARY_PATH).size());
}

void TestPlayFlow::playsOnFreshGameDir()
{
    // Minimum heap, maximum heap and extra arguments of the profile come back below as -Xms256m,
    // -Xmx768m and the -D option, in front of -jar.
    QVERIFY(ProfileManager::get().save(profile(QStringLiteral("Main"),
                                           QStringLiteral("1.0"),
                                           256,
                                           768,
                                           QStringLiteral("-Dtarnwick.mode=test")),
        QString()));
    ProfileManager::get().setActiveProfile(QStringLiteral("Main"));
    // Both downloads lead to a server that takes its time, so their progress shows.
    m_server.route(
        "GET", BINARY_PATH, TestServer::Response::redirect(m_slow.url("/runtime.tar.gz")));
    m_server.route(
        "GET", "/jars/1.0.jar", TestServer::Response::redirect(m_slow.url("/jars/1.0.jar")));
    startWindow();
    loginThroughSidebar();
    QCOMPARE(selector()->currentData().toString(), QStringLiteral("Main"));
    QCOMPARE(selector()->itemText(2), QStringLiteral("1.0"));
    QVERIFY(playButton()->isEnabled());

    QList<ProgressStep> steps;
    // The slot runs at the moment the value changes, so the status, the button and the bar's
    // visibility are noted as they stood together at that value.
    connect(progressBar(), &QProgressBar::valueChanged, this, [&steps, this](int value) {
        steps.append({ m_status->text(),
            value,
            playButton()->text(),
            playButton()->isEnabled(),
            progressBar()->isVisible() });
    });
    QSignalSpy exited(m_games, &GameLauncher::gameExited);

    clickPlay();
    // No waiting here and in the lines below: the press itself changes the status, the button and
    // the stored version, before any answer from a server.
    QCOMPARE(m_status->text(), RUNTIME_TEXT);
    QCOMPARE(playButton()->text(), QStringLiteral("Cancel"));
    QVERIFY(progressBar()->isVisible());
    QCOMPARE(Settings::get().lastVersion(), QStringLiteral("1.0"));

    QTRY_COMPARE_WITH_TIMEOUT(exited.count(), 1, GAME_TIMEOUT);
    QCOMPARE(exited.at(0).at(0).toInt(), 0);
    const QStringList shown = m_statuses.texts();
    // The runtime comes before the version, and the game session is asked for only when both are
    // in place. The transfer reports in between are checked separately.
    QCOMPARE(withoutTransferLines(shown),
        installedAndPlayed({ RUNTIME_TEXT, QStringLiteral("Downloading 1.0...") }));
    // Each download told what it fetched, as which step, and how far it was.
    for (const QString &subject : { QStringLiteral("Downloading Java runtime (step 1 of 2) - "),
             QStringLiteral("Downloading 1.0 (step 2 of 2) - ") }) {
        QVERIFY2(std::any_of(shown.cbegin(),
                     shown.cend(),
                     [&subject](const QString &text) {
                         return text.startsWith(subject) && TRANSFER_LINE.match(text).hasMatch()
                             && text.contains(QLatin1String(" of "));
                     }),
            qPrintable(shown.join(QLatin1Char('\n'))));
    }
    QVERIFY(playButton()->isEnabled());
    QCOMPARE(playButton()->text(), QStringLiteral("PLAY"));
    QVERIFY(progressBar()->isHidden());

    // Both downloads moved the bar forward through values in between, with Cancel offered.
    for (const QString &phase :
        { QStringLiteral("Downloading Java runtime"), QStringLiteral("Downloading 1.0") }) {
        QList<int> values;
        for (const ProgressStep &step : qAsConst(steps)) {
            // Leaves out changes made under another text, so each download is judged by its own
            // values.
            if (!step.status.startsWith(phase))
                continue;
            QCOMPARE(step.playText, QStringLiteral("Cancel"));
            QVERIFY(step.playEnabled);
            QVERIFY(step.progressVisible);
            values.append(step.value);
        }
        QVERIFY2(values.size() >= 2, qPrintable(phase));
        QVERIFY2(std::any_of(values.cbegin(),
                     values.cend(),
                     [](int v) {
                         return v > 0 && v < 100;
                     }),
            qPrintable(phase));
        // The values may repeat but not fall. Together with the checks around it, 0, 40, 80, 100
        // passes, while a bar that jumps back, or goes from 0 straight to 100, does not.
        QVERIFY2(std::is_sorted(values.cbegin(), values.cend()), qPrintable(phase));
        QCOMPARE(values.constLast(), 100);
    }

    QVERIFY(RuntimeManager::isInstalled());
    QCOMPARE(sha256(TestFiles::readFile(jarPath())), sha256(m_jar));

    // What the runtime's java was started with, in order.
    QCOMPARE(readLines(m_argsRecord),
        (QStringList { QStringLiteral("-Xms256m"),
            QStringLiteral("-Xmx768m"),
            QStringLiteral("-Dtarnwick.mode=test"),
            QStringLiteral("-jar"),
            jarPath(),
            QStringLiteral("--username"),
            QStringLiteral("steve"),
            QStringLiteral("--uuid"),
            UUID,
            QStringLiteral("--token"),
            QStringLiteral("tok-very-secret"),
            QStringLiteral("--authserver"),
            m_server.url().toString() }));
    // The game printed what reached it; the token never reaches the pane.
    QTRY_VERIFY(consoleText().contains(QLatin1String("process exited (code 0)")));
    // The fixture prints each argument it gets as "arg: " and the value, so the pane shows that
    // name, uuid and server arrived. The recorded call above proves the token was passed, and the
    // pane proves it was not shown.
    const QString console = consoleText();
    QVERIFY(console.contains(QLatin1String("fixture started")));
    QVERIFY(
        console.contains(QLatin1String("arg: --username\narg: steve\narg: --uuid\narg: ") + UUID));
    QVERIFY(
        console.contains(QStringLiteral("arg: --authserver\narg: ") + m_server.url().toString()));
    QVERIFY(!console.contains(QLatin1String("tok-very-secret")));
    QVERIFY(!m_statuses.texts().join(QLatin1Char('\n')).contains(QLatin1String("tok-very-secret")));

    // The selector now knows the jar.
    QCOMPARE(selector()->itemText(2), QStringLiteral("1.0  (installed)"));
    QCOMPARE(selector()->currentData().toString(), QStringLiteral("Main"));
    // The main server saw one request for each file and answered with a redirect; the slow server
    // then sent each file once. Nothing was fetched twice.
    QCOMPARE(m_server.requests(BINARY_PATH).size(), 1);
    QCOMPARE(m_server.requests("/jars/1.0.jar").size(), 1);
    // The slow server's requests are not cleared between tests. These counts of 1 hold because
    // this test is declared first and Qt Test runs tests in that order.
    QCOMPARE(m_slow.requests(QStringLiteral("/runtime.tar.gz")).size(), 1);
    QCOMPARE(m_slow.requests(QStringLiteral("/jars/1.0.jar")).size(), 1);

    saveScreenshot(QStringLiteral("console-after-game.png"));
}

void TestPlayFlow::changedJarIsUpdated()
{
    Settings::get().setJavaPath(m_hostJava);
    ProfileManager::get().setActiveProfile(QStringLiteral("version:1.0"));
    // The bare fixture lacks the padding, so its digest differs from the one in the manifest and
    // the entry is marked as outdated.
    installJar(m_plainJar);
    signIn();
    startWindow();
    // A jar put there by hand is checked in the background before it gets its mark.
    QTRY_COMPARE(selector()->currentText(), QStringLiteral("1.0  (update available)"));

    QSignalSpy exited(m_games, &GameLauncher::gameExited);
    clickPlay();
    // The text says "Updating" because a jar of this version is already there; on a fresh
    // directory the same step is "Downloading 1.0...".
    QCOMPARE(m_status->text(), QStringLiteral("Updating 1.0..."));
    QCOMPARE(playButton()->text(), QStringLiteral("Cancel"));
    QTRY_COMPARE_WITH_TIMEOUT(exited.count(), 1, GAME_TIMEOUT);
    QCOMPARE(withoutTransferLines(m_statuses.texts()),
        installedAndPlayed({ QStringLiteral("Updating 1.0...") }));
    QCOMPARE(sha256(TestFiles::readFile(jarPath())), sha256(m_jar));
    QCOMPARE(selector()->currentText(), QStringLiteral("1.0  (installed)"));
    QVERIFY(playButton()->isEnabled());
    // A version entry runs with the default heap.
    QVERIFY(consoleText().contains(QLatin1String("-Xms512m -Xmx2048m -jar ")));
}

void TestPlayFlow::jarChangedAfterCheckIsReadAgain()
{
    Settings::get().setJavaPath(m_hostJava);
    ProfileManager::get().setActiveProfile(QStringLiteral("version:1.0"));
    // This jar matches the manifest, so startWindow returns only once the background check has
    // marked it as installed. The change that follows therefore comes after the check.
    installJar(m_jar);
    signIn();
    startWindow();
    QCOMPARE(selector()->currentText(), QStringLiteral("1.0  (installed)"));

    // Damaged after its check: the record no longer matches, so PLAY reads it again first.
    installJar(m_plainJar);
    QSignalSpy exited(m_games, &GameLauncher::gameExited);
    clickPlay();
    QCOMPARE(m_status->text(), QStringLiteral("Checking 1.0..."));
    // texts takes a last look itself, so the text is found although the event loop has not run
    // since the click.
    QCOMPARE(m_statuses.texts(), QStringList { QStringLiteral("Checking 1.0...") });
    // During the check the button is disabled; it offers Cancel only once a download runs.
    QVERIFY(!playButton()->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(exited.count(), 1, GAME_TIMEOUT);
    QCOMPARE(withoutTransferLines(m_statuses.texts()),
        installedAndPlayed(
            { QStringLiteral("Checking 1.0..."), QStringLiteral("Updating 1.0...") }));
    QCOMPARE(sha256(TestFiles::readFile(jarPath())), sha256(m_jar));
    // The check found the changed file and led to one download, after which the digest above is
    // right again.
    QCOMPARE(m_server.requests("/jars/1.0.jar").size(), 1);
    QCOMPARE(selector()->currentText(), QStringLiteral("1.0  (installed)"));
}

void TestPlayFlow::failuresEndBusy_data()
{
    // An empty path leaves the server's routes as they are, and a status of 0 goes with rows that
    // fail by a digest and not by an HTTP error. busyText tells which download the row reaches:
    // with ownJava the version's, without it the runtime's.
    QTest::addColumn<bool>("ownJava");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("badDigest");
    QTest::addColumn<QString>("busyText");
    QTest::addColumn<QString>("expected");

    QTest::newRow("version missing on the server")
        << true << QStringLiteral("/jars/1.0.jar") << 404 << false
        << QStringLiteral("Downloading 1.0...")
        << QStringLiteral("Download failed: Error transferring %1/jars/1.0.jar - server replied: "
                          "Not Found");
    QTest::newRow("version digest differs")
        << true << QString() << 0 << true << QStringLiteral("Downloading 1.0...")
        << QStringLiteral("Download failed: Checksum mismatch — download corrupted");
    QTest::newRow("runtime missing on the server")
        << false << BINARY_PATH << 404 << false << RUNTIME_TEXT
        << QStringLiteral("Runtime download failed: Error transferring %1") + BINARY_PATH
            + QStringLiteral(" - server replied: Not Found");
    QTest::newRow("runtime checksum differs")
        << false << ASSETS_PATH << 0 << false << RUNTIME_TEXT
        << QStringLiteral(
               "Runtime download failed: the archive does not match its published checksum");
}

void TestPlayFlow::failuresEndBusy()
{
    QFETCH(bool, ownJava);
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(bool, badDigest);
    QFETCH(QString, busyText);
    QFETCH(QString, expected);

    if (ownJava)
        Settings::get().setJavaPath(m_hostJava);
    // Well formed as a SHA-256, 64 hex digits, but not the jar's, so the download itself succeeds
    // and fails only at the comparison.
    if (badDigest)
        serveManifest(QByteArray(64, 'a'));
    // The link still leads to the real archive, so the transfer runs to its end and it is the zero
    // checksum that turns it down.
    if (path == ASSETS_PATH) {
        const QJsonObject package { { QStringLiteral("link"),
                                        m_server.url(BINARY_PATH).toString() },
            { QStringLiteral("checksum"), QString(64, QLatin1Char('0')) } };
        const QJsonArray assets { QJsonObject { { QStringLiteral("binary"),
            QJsonObject { { QStringLiteral("package"), package } } } } };
        m_server.route(
            "GET", ASSETS_PATH, TestServer::Response::json(QJsonDocument(assets).toJson()));
    } else if (!path.isEmpty()) {
        TestServer::Response missing;
        missing.status = status;
        missing.body = "Not Found";
        m_server.route("GET", path, missing);
    }
    ProfileManager::get().setActiveProfile(QStringLiteral("version:1.0"));
    signIn();
    startWindow();
    // The launcher echoes the command line through this signal when it starts a game, so no log at
    // all means that no start was tried.
    QSignalSpy log(m_games, &GameLauncher::gameLog);

    clickPlay();
    QCOMPARE(m_status->text(), busyText);
    QCOMPARE(playButton()->text(), QStringLiteral("Cancel"));
    // The "%1" stands for the server's address. Rows without it are left alone, because
    // QString::arg warns when it finds no placeholder to fill.
    const QString text =
        expected.contains(QLatin1String("%1")) ? expected.arg(m_server.url().toString()) : expected;
    // A long error is cut at a word to the bar's two lines; the whole of it is read out.
    QTRY_COMPARE_WITH_TIMEOUT(m_status->accessibleDescription(), text, 20000);
    const QString shown = m_status->text();
    // A cut text ends in an ellipsis, a single character. With that removed, the rest has to be
    // the beginning of the full error.
    QVERIFY2(shown == text || text.startsWith(shown.chopped(1)), qPrintable(shown));
    QVERIFY(playButton()->isEnabled());
    QCOMPARE(playButton()->text(), QStringLiteral("PLAY"));
    QVERIFY(progressBar()->isHidden());
    QCOMPARE(log.count(), 0);
    // A download that failed its check must not be left under the jar's name, or the next PLAY
    // would take it for an installed version.
    QVERIFY(!QFile::exists(jarPath()));
    if (!ownJava)
        QVERIFY(!RuntimeManager::isInstalled());
}

void TestPlayFlow::gameExit_data()
{
    // The code is passed to the fixture as "--exit", so the row decides how the game ends. A code
    // of 0 is reported as closed and any other is named in the status.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("expected");
    QTest::newRow("clean exit") << 0 << QStringLiteral("Game closed");
    QTest::newRow("exit code 3") << 3 << QStringLiteral("Game exited with code 3 - see Console");
}

void TestPlayFlow::gameExit()
{
    QFETCH(int, code);
    QFETCH(QString, expected);

    // The game takes anything that is not a JVM option from the profile's extra arguments.
    QVERIFY(ProfileManager::get().save(profile(QStringLiteral("Exit"),
                                           QStringLiteral("1.0"),
                                           512,
                                           1024,
                                           QStringLiteral("--sleep 3000 --exit %1").arg(code)),
        QString()));
    ProfileManager::get().setActiveProfile(QStringLiteral("Exit"));
    installJar(m_jar);
    // The Java path is still "java" here, so without an installed runtime the press would start a
    // download first.
    installRuntime();
    signIn();
    startWindow();
    // Set up before the press; the three seconds the game sleeps are the time the test has to look
    // at the running state.
    QSignalSpy exited(m_games, &GameLauncher::gameExited);

    clickPlay();
    // Signed in, the game starts once the server has answered for a launch token.
    QTRY_COMPARE(m_status->text(), QStringLiteral("Running 1.0"));
    // While the game runs, PLAY says so and starts no second copy.
    QCOMPARE(playButton()->text(), QStringLiteral("Running"));
    QVERIFY(!playButton()->isEnabled());
    QVERIFY(progressBar()->isHidden());
    auto *flow = m_window->findChild<PlayFlow *>();
    QVERIFY(flow->isGameRunning());
    QVERIFY(m_games->isGameRunning());
    // A new look at the version list leaves the running game's text in place.
    QSignalSpy manifest(m_store, &ManifestStore::manifestReady);
    // The F5 shortcut reaches only an active window, so the activation is waited for before the
    // key is sent.
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QTest::keyClick(m_window.get(), Qt::Key_F5);
    QVERIFY(manifest.wait());
    QCOMPARE(m_status->text(), QStringLiteral("Running 1.0"));
    // Neither the play flow itself nor the profiles page starts a second copy meanwhile.
    QVERIFY(QMetaObject::invokeMethod(flow, "play"));
    clickNav(QStringLiteral("Profiles"));
    auto *list = m_window->findChild<QListWidget *>(QStringLiteral("profileList"));
    list->setCurrentRow(0);
    clickPageButton(QStringLiteral("Play"));
    QCOMPARE(m_status->text(), QStringLiteral("Running 1.0"));
    // Each running game is a GameProcess below the launcher object, so a second start would show
    // here even if the status text did not change.
    QCOMPARE(m_games->findChildren<GameProcess *>().size(), 1);
    if (code == 0)
        saveScreenshot(QStringLiteral("game-running.png"));
    QTRY_COMPARE_WITH_TIMEOUT(exited.count(), 1, GAME_TIMEOUT);
    QVERIFY(!flow->isGameRunning());
    QVERIFY(!m_games->isGameRunning());
    // One command line echoed: one game started.
    const QStringList lines = consoleText().split(QLatin1Char('\n'));
    // The launcher echoes each command line with "> " in front, so the count of such lines is the
    // count of games started during the test.
    QCOMPARE(std::count_if(lines.cbegin(),
                 lines.cend(),
                 [](const QString &line) {
                     return line.startsWith(QLatin1String("> "));
                 }),
        1);
    QCOMPARE(exited.at(0).at(0).toInt(), code);
    QCOMPARE(m_status->text(), expected);
    QVERIFY(playButton()->isEnabled());
    QCOMPARE(playButton()->text(), QStringLiteral("PLAY"));
    // Waited for, because the console may get its closing line a little after the exit was
    // reported.
    QTRY_VERIFY(consoleText().contains(QStringLiteral("process exited (code %1)").arg(code)));
    QCOMPARE(m_server.requests(BINARY_PATH).size(), 0);
    QCOMPARE(m_server.requests("/jars/1.0.jar").size(), 0);
}

void TestPlayFlow::launchToken_data()
{
    QTest::addColumn<int>("status"); // of POST /auth/launch-token; 0: no such route (404)
    QTest::addColumn<QString>("token"); // the launch token the server hands out
    QTest::addColumn<QStringList>("session"); // the game's session arguments
    QTest::addColumn<QString>("running"); // the status while the game runs
    QTest::addColumn<bool>("sessionKept");

    // Ends with "--token" on purpose: each row goes on with the value of that argument and then
    // the server. An empty list stands for a game started without any session arguments.
    const QStringList identity { QStringLiteral("--username"),
        QStringLiteral("steve"),
        QStringLiteral("--uuid"),
        UUID,
        QStringLiteral("--token") };
    const QString server = m_server.url().toString();
    const QString token = QStringLiteral("run-7e1");
    const QString running = QStringLiteral("Running 1.0");
    const QString offline =
        QStringLiteral("Can't reach the server - playing offline (single-player only)");
    // With status 200 the handed out token replaces the session token in the game's arguments, so
    // the long-lived one stays with the launcher.
    QTest::newRow("launch token") << 200 << token
                                  << identity
            + QStringList { token, QStringLiteral("--authserver"), server }
                                  << running << true;
    // The server's values are values of the game's arguments, whatever they look like.
    QTest::newRow("launch token like a JVM option") << 200 << QStringLiteral("-Xmx4m")
                                                    << identity
            + QStringList { QStringLiteral("-Xmx4m"), QStringLiteral("--authserver"), server }
                                                    << running << true;
    QTest::newRow("server without launch tokens") << 0 << token
                                                  << identity
            + QStringList {
                  QStringLiteral("tok-very-secret"), QStringLiteral("--authserver"), server
              } << running << true;
    // The game plays without a session, and the player is told.
    QTest::newRow("server error: no session at all")
        << 500 << token << QStringList() << offline << true;
    // The server refused the session itself: it has ended for the launcher too.
    QTest::newRow("session refused: no session, signed out")
        << 401 << token << QStringList() << offline << false;
}

void TestPlayFlow::launchToken()
{
    QFETCH(int, status);
    QFETCH(QString, token);
    QFETCH(QStringList, session);
    QFETCH(QString, running);
    QFETCH(bool, sessionKept);

    // Status 0 adds no route at all, which the server answers with 404. For the first row the
    // pieces below join to {"token":"run-7e1","expiresIn":86400}.
    if (status != 0) {
        // Answered late, so the wait for it is visible.
        TestServer::Response answer = TestServer::Response::json(
            R"({"token":")" + token.toUtf8() + R"(","expiresIn":86400})", status);
        answer.delayMs = 300;
        m_server.route("POST", "/auth/launch-token", answer);
    }
    // The route is there in every row, also where no token should be given back, so a request that
    // is made by mistake would be seen.
    m_server.route("POST", REVOKE_PATH, TestServer::Response::json("", 204));
    ProfileManager::get().setActiveProfile(QStringLiteral("version:1.0"));
    installJar(m_jar);
    // The runtime's java writes down what it was given.
    const QString java = RuntimeManager::javaExe();
    QVERIFY(writeFile(java,
        "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + QFile::encodeName(m_argsRecord) + "'\nexec '"
            + QFile::encodeName(m_hostJava) + "' \"$@\"\n"));
    QVERIFY(QFile::setPermissions(java, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    signIn();
    startWindow();
    QSignalSpy exited(m_games, &GameLauncher::gameExited);

    clickPlay();
    // Until the answer, PLAY waits, and a second press starts nothing.
    QVERIFY(!playButton()->isEnabled());
    // Goes to a disabled button and must have no effect; the single launch token request counted
    // further down confirms it.
    QTest::mouseClick(playButton(), Qt::LeftButton);
    if (status != 0) {
        // The wait has its own text and a bar that shows no share.
        QTRY_COMPARE(m_status->text(), QStringLiteral("Getting a game session for 1.0..."));
        QVERIFY(progressBar()->isVisible());
        // A maximum of 0 is how QProgressBar shows that it is busy without a share of anything.
        QCOMPARE(progressBar()->maximum(), 0);
        QVERIFY(!playButton()->isEnabled());
    }
    QTRY_COMPARE_WITH_TIMEOUT(exited.count(), 1, GAME_TIMEOUT);
    // By now the status has moved on to "Game closed", so the text shown during the game is looked
    // up in the recorded ones.
    QVERIFY2(m_statuses.texts().contains(running), qPrintable(m_statuses.texts().join(u'|')));
    if (running != QLatin1String("Running 1.0"))
        QVERIFY(consoleText().contains(QLatin1String("the game starts offline")));
    QCOMPARE(m_status->text(), QStringLiteral("Game closed"));
    QVERIFY(playButton()->isEnabled());

    const QStringList args = readLines(m_argsRecord);
    const qsizetype jar = args.indexOf(jarPath());
    QVERIFY(jar > 0);
    // What follows the jar's path goes to the game and not to Java. That is why a token like
    // "-Xmx4m" is harmless there, and why the comparison covers all that is left.
    QCOMPARE(args.mid(jar + 1), session);

    const QList<TestServer::Request> asked = m_server.requests("/auth/launch-token");
    // Asked once, with the session token as proof. The second press and the game's end add no
    // further request.
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.at(0).header("authorization"), QByteArray("Bearer tok-very-secret"));
    QCOMPARE(exited.count(), 1);

    // At the game's end its launch token is taken back, as others could read it in `ps`. The
    // session token of a server without launch tokens is left alone, and so is the session.
    if (status == 200) {
        // The launch token itself authorises its own withdrawal, so the header carries that token
        // and the body stays empty.
        QTRY_COMPARE(m_server.requests(REVOKE_PATH).size(), 1);
        const TestServer::Request revoke = m_server.requests(REVOKE_PATH).constFirst();
        QCOMPARE(revoke.method, QByteArray("POST"));
        QCOMPARE(revoke.header("authorization"), "Bearer " + token.toUtf8());
        QVERIFY(revoke.body.isEmpty());
    } else {
        // The request would be made as the exit is reported.
        for (const QNetworkReply *reply : m_services->findChildren<QNetworkReply *>())
            QVERIFY(reply->url().path() != REVOKE_PATH);
        QVERIFY(m_server.requests(REVOKE_PATH).isEmpty());
    }
    // Only the 401 row ends with an empty store. A server error says nothing about the session, so
    // it is kept for the next play.
    QCOMPARE(
        SessionStore::get().token(), sessionKept ? QStringLiteral("tok-very-secret") : QString());
}

void TestPlayFlow::accountChangeCancelsLaunch_data()
{
    QTest::addColumn<QString>("other"); // who is signed in meanwhile; empty: nobody
    QTest::newRow("logged out meanwhile") << QString();
    QTest::newRow("another account meanwhile") << QStringLiteral("bob");
}

// The game is for the account PLAY was pressed with, or for nobody.
void TestPlayFlow::accountChangeCancelsLaunch()
{
    QFETCH(QString, other);

    TestServer::Response answer = TestServer::Response::json(R"({"token":"run-ann"})");
    // Long enough for the account to change while the answer is still out, and short enough for
    // the late token to be seen coming back.
    answer.delayMs = 600;
    m_server.route("POST", "/auth/launch-token", answer);
    m_server.route("POST", REVOKE_PATH, TestServer::Response::json("", 204));
    ProfileManager::get().setActiveProfile(QStringLiteral("version:1.0"));
    installJar(m_jar);
    installRuntime();
    signIn();
    startWindow();
    QSignalSpy started(m_games, &GameLauncher::gameStarted);

    clickPlay();
    QTRY_COMPARE(m_status->text(), QStringLiteral("Getting a game session for 1.0..."));
    // The account controls are held while the wait lasts.
    for (QPushButton *button :
        WidgetFinder::findAllByText<QPushButton>(m_window.get(), QStringLiteral("Logout")))
        QVERIFY(!button->isEnabled());
    // The store is changed directly, since the Logout buttons are disabled during the wait. The
    // second case keeps the uuid and differs in name and token.
    if (other.isEmpty())
        SessionStore::get().clear();
    else
        SessionStore::get().save(QStringLiteral("tok-bob"), other, UUID);
    // Checked without waiting: the change of the session itself ends the launch, and not the
    // answer that arrives later.
    QCOMPARE(m_status->text(),
        QStringLiteral("The account changed before the game started - press PLAY again"));
    QVERIFY(progressBar()->isHidden());
    // The token that comes after is given back, never used.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requests(REVOKE_PATH).size(), 1, 10000);
    QCOMPARE(m_server.requests(REVOKE_PATH).constFirst().header("authorization"),
        QByteArray("Bearer run-ann"));
    // Gives a start that came after the late token time to show before its absence is checked.
    roundTrip();
    QCOMPARE(started.count(), 0);
    QVERIFY(!m_games->isGameRunning());
    QVERIFY(!consoleText().contains(QLatin1String("> ")));
}

void TestPlayFlow::secondPlayWhileBusyIsRefused_data()
{
    // runtime picks the download that is held open. The login columns count only in rows that log
    // out first, as the login form is needed for them.
    QTest::addColumn<bool>("runtime");
    QTest::addColumn<bool>("logOut");
    // After logging out, a login whose answer is this body and status; empty: none.
    QTest::addColumn<QByteArray>("loginAnswer");
    QTest::addColumn<int>("loginStatus");
    QTest::addColumn<QString>("loginText");
    QTest::newRow("runtime download") << true << false << QByteArray() << 0 << QString();
    QTest::newRow("version download") << false << false << QByteArray() << 0 << QString();
    // Logging out resets the account controls, but the download keeps running.
    QTest::newRow("runtime download, logged out meanwhile")
        << true << true << QByteArray() << 0 << QString();
    QTest::newRow("version download, logged out meanwhile")
        << false << true << QByteArray() << 0 << QString();
    // So does a login that ends without a session.
    QTest::newRow("version download, login refused meanwhile")
        << false << true << QByteArray(R"({"error":"Wrong password"})") << 401
        << QStringLiteral("Login failed: Wrong password");
    QTest::newRow("runtime download, login without token meanwhile")
        << true << true << QByteArray(R"({"username":"steve"})") << 200
        << QStringLiteral("Login failed: the server sent no session");
}

void TestPlayFlow::secondPlayWhileBusyIsRefused()
{
    QFETCH(bool, runtime);
    QFETCH(bool, logOut);
    QFETCH(QByteArray, loginAnswer);
    QFETCH(int, loginStatus);
    QFETCH(QString, loginText);

    // The first download hangs after a few bytes, so the window stays busy.
    const QString path = holdDownload(runtime);

    ProfileManager &store = ProfileManager::get();
    QVERIFY(store.save(profile(QStringLiteral("First"), QStringLiteral("1.0")), QString()));
    // Version 1.1 is not installed, so if this profile's play were accepted, a request for
    // "/jars/1.1.jar" would give it away.
    QVERIFY(store.save(profile(QStringLiteral("Second"), QStringLiteral("1.1")), QString()));
    store.setActiveProfile(QStringLiteral("First"));
    signIn();
    startWindow();

    clickPlay();
    const QString busyText = runtime ? RUNTIME_TEXT : QStringLiteral("Downloading 1.0...");
    QCOMPARE(m_status->text(), busyText);
    QTRY_COMPARE(m_server.requests(path).size(), 1);
    // The open requests at this moment, with the held download among them where it is the jar's.
    // The refused plays must leave this number as it is.
    const int replies = versionReplies();
    QStringList texts { busyText };
    if (logOut) {
        m_server.route("*", "/auth/logout", TestServer::Response::json("{}"));
        bool clicked = false;
        const auto logouts =
            WidgetFinder::findAllByText<QPushButton>(m_window.get(), QStringLiteral("Logout"));
        for (QPushButton *button : logouts) {
            // More than one Logout button may exist in the window; only a visible one takes the
            // click.
            if (button->isVisible()) {
                QTest::mouseClick(button, Qt::LeftButton);
                clicked = true;
            }
        }
        QVERIFY(clicked);
        QTRY_COMPARE(m_status->text(), QStringLiteral("Logged out"));
        QVERIFY(!playButton()->isVisible());
        texts << m_status->text();
    }
    if (!loginAnswer.isEmpty()) {
        m_server.route("POST", "/auth/login", TestServer::Response::json(loginAnswer, loginStatus));
        submitLogin();
        QTRY_COMPARE(m_status->text(), loginText);
        // Both texts are added, because the recorder also sees "Logging in..." before the answer
        // replaces it.
        texts << QStringLiteral("Logging in...") << loginText;
    }

    // Play on the profiles page, for a profile whose version is not installed either.
    clickNav(QStringLiteral("Profiles"));
    QCOMPARE(pages()->currentIndex(), 2);
    // Logging in or out during a download leaves the window busy: the button still cancels.
    QCOMPARE(playButton()->text(), QStringLiteral("Cancel"));
    QVERIFY(progressBar()->isVisible());
    // Row 1 is the profile "Second", whose version differs from the one being downloaded.
    playListedProfile(1);
    // So does the PLAY button, were it not disabled.
    QMetaObject::invokeMethod(m_window->findChild<PlayFlow *>(), "play");

    QCOMPARE(m_status->text(), texts.constLast());
    QCOMPARE(Settings::get().lastVersion(), QStringLiteral("1.0"));
    // The refused play leaves the entry the running download will launch.
    QCOMPARE(store.activeProfile(), QStringLiteral("First"));
    QCOMPARE(playButton()->text(), QStringLiteral("Cancel"));
    QVERIFY(progressBar()->isVisible());
    // The first counts are taken at once and catch a request just sent by the window. After
    // roundTrip the server's lists are compared too, when a stray request would have arrived.
    QCOMPARE(runtimeDownloads(), runtime ? 1 : 0);
    QCOMPARE(versionReplies(), replies);
    roundTrip();
    QCOMPARE(m_server.requests(path).size(), 1);
    QCOMPARE(m_server.requests("/jars/1.1.jar").size(), 0);
    QCOMPARE(m_server.requests(BINARY_PATH).size(), runtime ? 1 : 0);
    QCOMPARE(withoutTransferLines(m_statuses.texts()), texts);
}

void TestPlayFlow::profilePlayDuringLoginIsRefused()
{
    // The login's answer never comes while the test looks.
    TestServer::Response pending = TestServer::Response::json("{}");
    // A day in milliseconds, 86400000, which still fits an int. The login therefore stays pending
    // for the whole test, and so does the window's busy state.
    pending.delayMs = 24 * 3600 * 1000;
    m_server.route("POST", "/auth/login", pending);
    Settings::get().setJavaPath(m_hostJava);
    ProfileManager &store = ProfileManager::get();
    QVERIFY(store.save(profile(QStringLiteral("First"), QStringLiteral("1.0")), QString()));
    QVERIFY(store.save(profile(QStringLiteral("Second"), QStringLiteral("1.1")), QString()));
    store.setActiveProfile(QStringLiteral("First"));
    startWindow();

    submitLogin();
    QCOMPARE(m_status->text(), QStringLiteral("Logging in..."));
    QTRY_COMPARE(m_server.requests("/auth/login").size(), 1);

    clickNav(QStringLiteral("Profiles"));
    playListedProfile(1);

    // A refused play changes nothing: not the active entry, not the selector, not the status.
    QCOMPARE(store.activeProfile(), QStringLiteral("First"));
    QCOMPARE(selector()->currentData().toString(), QStringLiteral("First"));
    // The sentinel from init is still there, so the refused play did not get as far as storing its
    // version.
    QCOMPARE(Settings::get().lastVersion(), QStringLiteral("none yet"));
    QCOMPARE(m_status->text(), QStringLiteral("Logging in..."));
    QVERIFY(progressBar()->isVisible());
    roundTrip();
    QCOMPARE(m_server.requests("/jars/1.1.jar").size(), 0);
    QCOMPARE(m_statuses.texts(), QStringList { QStringLiteral("Logging in...") });
}

void TestPlayFlow::gameDirKeptDuringDownload_data()
{
    downloadRows();
}

void TestPlayFlow::gameDirKeptDuringDownload()
{
    QFETCH(bool, runtime);
    const QString path = holdDownload(runtime);
    ProfileManager::get().setActiveProfile(QStringLiteral("version:1.0"));
    signIn();
    startWindow();
    const QString before = Settings::get().gameDir();

    clickPlay();
    QTRY_COMPARE(m_server.requests(path).size(), 1);
    clickNav(QStringLiteral("Settings"));
    QWidget *page = pages()->currentWidget();
    auto *form = page->findChild<QFormLayout *>();
    QVERIFY(form);
    // The fields are found by their row in the form, Java path in row 2 and game directory in row
    // 3. Moving a row in the settings page means changing these numbers; the comparison with the
    // current directory below notices a wrong one.
    auto *gameDir = qobject_cast<QLineEdit *>(form->itemAt(3, QFormLayout::FieldRole)->widget());
    auto *javaPath = qobject_cast<QLineEdit *>(form->itemAt(2, QFormLayout::FieldRole)->widget());
    QVERIFY(gameDir && javaPath);
    QCOMPARE(gameDir->text(), before);
    const QString moved = m_game->filePath(QStringLiteral("moved"));
    gameDir->setText(moved);
    javaPath->setText(QStringLiteral("/opt/other/java"));
    clickPageButton(QStringLiteral("Save"));

    // Refused as a whole, with the reason on the page; the download goes on.
    QCOMPARE(pages()->currentWidget(), page);
    auto *refusal = page->findChild<QLabel *>(QStringLiteral("settingsRefusal"));
    QVERIFY(refusal);
    QVERIFY(refusal->isVisible());
    QCOMPARE(refusal->text(),
        QStringLiteral("The game directory cannot be changed while a download is running. Save "
                       "again once it has finished."));
    QCOMPARE(Settings::get().gameDir(), before);
    // The Java path could have been saved by itself, but a refused save stores nothing, so the
    // settings do not end up half changed.
    QCOMPARE(Settings::get().javaPath(), runtime ? QStringLiteral("java") : m_hostJava);
    QCOMPARE(gameDir->text(), moved);
    QCOMPARE(playButton()->text(), QStringLiteral("Cancel"));
    QVERIFY(progressBar()->isVisible());

    // The other settings may change meanwhile.
    gameDir->setText(QStringLiteral("  ") + before);
    // The directory now differs from the stored one only by leading spaces, which do not count as
    // a change. The save is accepted while the download still runs.
    clickPageButton(QStringLiteral("Save"));
    // An accepted save leaves the settings page for the first one, whereas the refused save stayed
    // on it.
    QCOMPARE(pages()->currentIndex(), 0);
    QCOMPARE(Settings::get().javaPath(), QStringLiteral("/opt/other/java"));
    QCOMPARE(Settings::get().gameDir(), before);
    QVERIFY(!QFileInfo::exists(moved));
}

void TestPlayFlow::playsFromResolvedGameDir_data()
{
    // Where the typed text leads, below the home folder; empty: the default game directory.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("underHome");
    // A relative text is taken from the home folder: "relgame" leads to the folder of that name
    // there, and "~/tilde game/" to "tilde game" without the closing slash.
    QTest::newRow("relative") << QStringLiteral("relgame") << QStringLiteral("relgame");
    QTest::newRow("below tilde") << QStringLiteral("~/tilde game/") << QStringLiteral("tilde game");
    QTest::newRow("empty") << QString() << QString();
}

void TestPlayFlow::playsFromResolvedGameDir()
{
    QFETCH(QString, typed);
    QFETCH(QString, underHome);
    const QString dir = underHome.isEmpty()
        ? QString(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
            + QStringLiteral("/game"))
        : QString(QDir::homePath() + QLatin1Char('/') + underHome);
    // The home folder is the test's own temporary one.
    QVERIFY(QDir::homePath().startsWith(TestEnv::root()));
    // Checked before the directory is deleted recursively, so that a home folder that was not
    // redirected ends the test and loses no files.
    QVERIFY(dir.startsWith(TestEnv::root()));
    // Clears what an earlier run left behind. The call also succeeds when the directory does not
    // exist.
    QVERIFY(QDir(dir).removeRecursively());

    Settings::get().setGameDir(typed);
    Settings::get().setJavaPath(m_hostJava);
    ProfileManager::get().setActiveProfile(QStringLiteral("version:1.0"));
    signIn();
    startWindow();
    QSignalSpy exited(m_games, &GameLauncher::gameExited);

    clickPlay();
    QCOMPARE(m_status->text(), QStringLiteral("Downloading 1.0..."));
    QTRY_COMPARE_WITH_TIMEOUT(exited.count(), 1, GAME_TIMEOUT);
    QCOMPARE(exited.at(0).at(0).toInt(), 0);
    QCOMPARE(m_status->text(), QStringLiteral("Game closed"));
    // The setting keeps the text as typed; it is resolved when it is used, so the settings page
    // shows the player's own words.
    QCOMPARE(Settings::get().gameDir(), typed);
    QFile jar(dir + QStringLiteral("/versions/1.0/tarnwick-1.0.jar"));
    QVERIFY(jar.open(QIODevice::ReadOnly));
    QCOMPARE(sha256(jar.readAll()), sha256(m_jar));
    // The manifest's copy lies in the same resolved directory as the jar, so the parts of the
    // launcher agree on where the typed text leads.
    QVERIFY(QFileInfo::exists(dir + QStringLiteral("/versions_manifest.json")));
    QVERIFY(!consoleText().contains(QLatin1String("Unable to access jarfile")));
    // These directories are outside m_game, which cleanup removes, and so have to be deleted here.
    QVERIFY(QDir(dir).removeRecursively());
}

void TestPlayFlow::emptyProfileVersionDoesNothing()
{
    QVERIFY(ProfileManager::get().save(profile(QStringLiteral("Blank"), QString()), QString()));
    ProfileManager::get().setActiveProfile(QStringLiteral("Blank"));
    signIn();
    startWindow();
    // The brackets hold the profile's version, which is empty here, so nothing stands between
    // them.
    QCOMPARE(selector()->currentText(), QStringLiteral("Blank  ()"));

    clickPlay();
    QCOMPARE(m_status->text(), QStringLiteral("2 versions available"));
    QCOMPARE(Settings::get().lastVersion(), QStringLiteral("none yet"));
    QCOMPARE(runtimeDownloads(), 0);
    QVERIFY(playButton()->isEnabled());
    QVERIFY(progressBar()->isHidden());
    roundTrip();
    QCOMPARE(m_server.requests(BINARY_PATH).size(), 0);
    // Not even a passing text appeared: the press is dropped before the window turns busy.
    QVERIFY(m_statuses.texts().isEmpty());
}

void TestPlayFlow::unlistedVersionOnlyInstallsRuntime()
{
    // The manifest lists 1.0 and 1.1 but no 9.9, so there is no address to fetch a jar from.
    QVERIFY(ProfileManager::get().save(
        profile(QStringLiteral("Ghost"), QStringLiteral("9.9")), QString()));
    ProfileManager::get().setActiveProfile(QStringLiteral("Ghost"));
    signIn();
    startWindow();

    clickPlay();
    QCOMPARE(m_status->text(), RUNTIME_TEXT);
    // The runtime does not depend on the version and is installed all the same. With no jar to
    // follow, the play ends with this text and no game.
    QTRY_COMPARE_WITH_TIMEOUT(m_status->text(), QStringLiteral("Java runtime installed"), 20000);
    QVERIFY(RuntimeManager::isInstalled());
    QVERIFY(playButton()->isEnabled());
    QVERIFY(progressBar()->isHidden());
    QCOMPARE(Settings::get().lastVersion(), QStringLiteral("9.9"));

    // With the runtime in place, a second press finds nothing to do.
    clickPlay();
    QCOMPARE(m_status->text(), QStringLiteral("Java runtime installed"));
    QCOMPARE(runtimeDownloads(), 1);
    roundTrip();
    QCOMPARE(m_server.requests(BINARY_PATH).size(), 1);
}

void TestPlayFlow::otherJavaPathSkipsRuntime_data()
{
    // An empty path stands for the host's java, which the test puts in its place.
    QTest::addColumn<QString>("javaPath");
    QTest::addColumn<QString>("expected");
    QTest::newRow("capital J") << QStringLiteral(
        "Java") << QStringLiteral("Failed to start java — check java path in settings");
    QTest::newRow("missing file") << QStringLiteral("/nonexistent/bin/java")
                                  << QStringLiteral(
                                         "Failed to start java — check java path in settings");
    QTest::newRow("host java") << QString() << QStringLiteral("Running 1.0");
}

void TestPlayFlow::otherJavaPathSkipsRuntime()
{
    QFETCH(QString, javaPath);
    QFETCH(QString, expected);

    Settings::get().setJavaPath(javaPath.isEmpty() ? m_hostJava : javaPath);
    ProfileManager::get().setActiveProfile(QStringLiteral("version:1.0"));
    installJar(m_jar);
    signIn();
    startWindow();
    QSignalSpy exited(m_games, &GameLauncher::gameExited);

    clickPlay();
    QTRY_COMPARE(m_status->text(), expected);
    // The start is tried in each row, and the text after "Starting 1.0..." tells whether it
    // worked. No runtime text comes in between, as only the exact path "java" asks for the
    // runtime.
    QCOMPARE(m_statuses.texts(),
        (QStringList { QStringLiteral("Getting a game session for 1.0..."),
            QStringLiteral("Starting 1.0..."),
            expected }));
    QCOMPARE(runtimeDownloads(), 0);
    // Only a game that started holds PLAY.
    QCOMPARE(playButton()->isEnabled(), !javaPath.isEmpty());
    QCOMPARE(Settings::get().lastVersion(), QStringLiteral("1.0"));
    if (javaPath.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(exited.count(), 1, GAME_TIMEOUT);
    roundTrip();
    QCOMPARE(m_server.requests(BINARY_PATH).size(), 0);
    // Waits until after the round trip, so an install that was begun by mistake would have left a
    // request behind.
    QVERIFY(!RuntimeManager::isInstalled());
}

void TestPlayFlow::unknownSizeKeepsProgress()
{
    // Sent chunked, the jar's size is unknown until the end.
    TestServer::Response chunked = TestServer::Response::file(m_servedJar);
    chunked.chunked = true;
    m_server.route("GET", "/jars/1.0.jar", chunked);
    Settings::get().setJavaPath(m_hostJava);
    ProfileManager::get().setActiveProfile(QStringLiteral("version:1.0"));
    signIn();
    startWindow();
    // A value this download does not report by itself, so a change from it is sure to be recorded
    // by the spy that is set up next.
    progressBar()->setValue(37);
    QSignalSpy values(progressBar(), &QProgressBar::valueChanged);
    QSignalSpy exited(m_games, &GameLauncher::gameExited);

    clickPlay();
    QCOMPARE(m_status->text(), QStringLiteral("Downloading 1.0..."));
    QTRY_COMPARE_WITH_TIMEOUT(exited.count(), 1, GAME_TIMEOUT);
    QCOMPARE(withoutTransferLines(m_statuses.texts()),
        installedAndPlayed({ QStringLiteral("Downloading 1.0...") }));
    // Qt reports the size as known once the last chunk is in; nothing before that moved the bar.
    for (const QList<QVariant> &change : qAsConst(values))
        QCOMPARE(change.at(0).toInt(), 100);
}

void TestPlayFlow::chosenEntryAwaitsManifest()
{
    signIn();
    startWindow();
    QCOMPARE(selector()->currentData().toString(), QStringLiteral("version:1.0"));
    selector()->setFocus();
    // Choosing an entry by key stores it as the active one straight away, which is what the second
    // start below has to bring back.
    QTest::keyClick(selector(), Qt::Key_Down);
    QCOMPARE(selector()->currentData().toString(), QStringLiteral("version:1.1"));
    QCOMPARE(ProfileManager::get().activeProfile(), QStringLiteral("version:1.1"));
    // The window first, then the services it uses; both have to be gone before the stored manifest
    // is removed.
    m_window.reset();
    m_services.reset();

    // The next start has no cache to fall back on and a server that takes its time.
    QVERIFY(QFile::remove(Settings::get().gameDir() + QStringLiteral("/versions_manifest.json")));
    serveManifest(sha256(m_jar), 300);
    m_window.reset();
    // Done by hand here, because startWindow waits for the manifest and this test has to look at
    // the window before it arrives.
    m_services = std::make_unique<LauncherServices>();
    m_window = std::make_unique<MainWindow>(m_services.get());
    m_store = m_services->manifest();
    m_installer = m_services->installer();
    m_games = m_services->games();
    QSignalSpy ready(m_store, &ManifestStore::manifestReady);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QCOMPARE(ready.count(), 0);
    // The selector is still empty here. Filling it later must not store its first entry over the
    // remembered one, so 1.1 has to be both selected and stored at the end.
    QCOMPARE(selector()->count(), 0);
    QVERIFY(ready.wait());
    QCOMPARE(selector()->count(), 2);
    QCOMPARE(selector()->currentData().toString(), QStringLiteral("version:1.1"));
    QCOMPARE(ProfileManager::get().activeProfile(), QStringLiteral("version:1.1"));
}

void TestPlayFlow::cancelMidDownload_data()
{
    downloadRows();
}

void TestPlayFlow::cancelMidDownload()
{
    QFETCH(bool, runtime);
    const QString path = holdDownload(runtime);
    ProfileManager::get().setActiveProfile(QStringLiteral("version:1.0"));
    signIn();
    startWindow();
    // Size and place are noted while the button says PLAY, to compare them once it says Cancel and
    // again after the cancel.
    const QSize playSize = playButton()->size();
    const QPoint playPlace = playButton()->pos();
    // The file the transfer writes into while it runs: the runtime's below the game directory, or
    // the jar's partial file.
    const QString written = runtime
        ? Settings::get().gameDir() + QStringLiteral("/runtime/jre-download.zip")
        : partPath();

    clickPlay();
    // A quarter of the padding is 786432 bytes and the server sends 1048576 before it stalls, so
    // this point is reached and the download is still open when it is cancelled.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(written).size() >= PADDING / 4, 20000);
    const int connections = m_server.openConnections();
    // The same button in the same place, now for stopping.
    QCOMPARE(playButton()->text(), QStringLiteral("Cancel"));
    QVERIFY(playButton()->isEnabled());
    QCOMPARE(playButton()->size(), playSize);
    QCOMPARE(playButton()->pos(), playPlace);

    clickPlay();
    // Cancelling works at once, without waiting for the network, so the status, the button and the
    // removed files can be checked straight after the click.
    QCOMPARE(m_status->text(), QStringLiteral("Download cancelled"));
    QCOMPARE(m_window->findChild<PlayFlow *>()->state(), PlayFlow::State::Idle);
    QCOMPARE(playButton()->text(), QStringLiteral("PLAY"));
    QVERIFY(playButton()->isEnabled());
    QCOMPARE(playButton()->size(), playSize);
    QVERIFY(progressBar()->isHidden());
    QVERIFY(!QFileInfo::exists(written));
    // A cancel throws away what had arrived along with its ".source" file, unlike quitting, which
    // keeps the partial jar for the next play.
    QVERIFY(!QFileInfo::exists(written + QStringLiteral(".source")));
    QVERIFY(!QFileInfo::exists(jarPath()));
    QVERIFY(!RuntimeManager::isInstalled());
    // The transfer's connection is let go of, and nothing reports afterwards.
    QTRY_VERIFY(m_server.openConnections() < connections);
    // A late report from the cancelled transfer would have arrived by the end of this exchange and
    // replaced the status.
    roundTrip();
    QCOMPARE(m_status->text(), QStringLiteral("Download cancelled"));

    // A new press starts afresh.
    clickPlay();
    QTRY_COMPARE(m_server.requests(path).size(), 2);
    // With nothing kept there is nothing to resume, so the second request asks for the whole file.
    QVERIFY(m_server.requests(path).at(1).header("range").isEmpty());
    QCOMPARE(playButton()->text(), QStringLiteral("Cancel"));
    // The second attempt goes through the runtime manager of the first, the launcher's only one.
    QCOMPARE(m_window->findChildren<RuntimeManager *>().size()
            + m_services->findChildren<RuntimeManager *>().size(),
        1);
}

void TestPlayFlow::connectionLostDuringJar_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("expected"); // empty: installed and started
    QTest::newRow("reset, resumed by Range") << QStringLiteral("reset, ranges") << QString();
    QTest::newRow("reset, Range ignored") << QStringLiteral("reset once") << QString();
    QTest::newRow("reset every time") << QStringLiteral(
        "reset always") << QStringLiteral("Download failed: connection lost after 4 attempts");
    QTest::newRow("stalls every time") << QStringLiteral(
        "stall") << QStringLiteral("Download failed: no data received for 0.3 seconds");
}

void TestPlayFlow::connectionLostDuringJar()
{
    QFETCH(QString, fault);
    QFETCH(QString, expected);
    // A third of the jar and a little more. With ranges two cut answers bring two thirds and 2000
    // bytes, and the third request gets the rest, which is shorter than the cut, so the jar is
    // complete within the four attempts.
    const qint64 cut = m_jar.size() / 3 + 1000;
    int answered = 0;
    m_server.route("GET", "/jars/1.0.jar", [&](const TestServer::Request &) {
        TestServer::Response response = TestServer::Response::file(m_servedJar);
        if (fault == QLatin1String("reset, ranges")) {
            // Each answer is cut, but the server honours Range, so every attempt starts where the
            // one before ended.
            response.ranges = true;
            response.resetAfter = cut;
        } else if (fault == QLatin1String("reset once")) {
            // Only the first answer is cut. This server does not know ranges and sends the jar
            // from its beginning again, which must not be appended to what is already there.
            if (answered == 0)
                response.resetAfter = cut;
        } else if (fault == QLatin1String("reset always")) {
            response.resetAfter = cut;
        } else {
            response.stallAfter = cut;
        }
        ++answered;
        return response;
    });
    Settings::get().setJavaPath(m_hostJava);
    ProfileManager::get().setActiveProfile(QStringLiteral("version:1.0"));
    signIn();
    startWindow();
    // Three pauses mean three retries, so four attempts in all, as the error text says. They are
    // short to keep the test quick.
    m_installer->setRetryPauses({ 100, 200, 300 });
    m_store->setTransferTimeout(300);
    // Set to 300 ms, which the stall row's error text gives as 0.3 seconds.
    m_installer->setTransferTimeout(300);
    QSignalSpy exited(m_games, &GameLauncher::gameExited);

    clickPlay();
    if (expected.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(exited.count(), 1, GAME_TIMEOUT);
        QCOMPARE(sha256(TestFiles::readFile(jarPath())), sha256(m_jar));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(m_status->text(), expected, 20000);
        QVERIFY(!QFileInfo::exists(jarPath()));
        QCOMPARE(playButton()->text(), QStringLiteral("PLAY"));
        QVERIFY(playButton()->isEnabled());
        QVERIFY(progressBar()->isHidden());
    }
    // Nothing of the attempts is left beside the jar.
    QVERIFY(!QFileInfo::exists(partPath()));
    QVERIFY(!QFileInfo::exists(partPath() + QStringLiteral(".source")));

    const QStringList shown = m_statuses.texts();
    // Every row loses its connection at least once, so the first retry is announced in each of
    // them, also where the jar arrives in the end.
    QVERIFY2(shown.contains(QStringLiteral("Connection lost - retrying (1 of 3)...")),
        qPrintable(shown.join(QLatin1Char('\n'))));
    const QList<TestServer::Request> requests = m_server.requests("/jars/1.0.jar");
    QVERIFY(requests.size() >= 2);
    if (fault == QLatin1String("reset, ranges")) {
        // Each retry asks for the rest only: what came before the reset is not fetched again.
        qint64 previous = 0;
        for (const TestServer::Request &request : requests.mid(1)) {
            const QByteArray range = request.header("range");
            QVERIFY2(range.startsWith("bytes="), range.constData());
            // Cuts the number out of the header: "bytes=1049576-" has 14 characters, so 7 are
            // taken from position 6, without the dash at the end.
            const qint64 start = range.mid(6, range.size() - 7).toLongLong();
            // Qt may send a request once more with the same Range when a connection dies early.
            QVERIFY(start > 0 && start >= previous && start <= previous + cut);
            previous = start;
        }
    }
    if (!expected.isEmpty()) {
        QVERIFY(shown.contains(QStringLiteral("Connection lost - retrying (3 of 3)...")));
        // At least four and not exactly four, because Qt may send a request again by itself when a
        // connection dies early.
        QVERIFY(requests.size() >= 4);
    }
}

void TestPlayFlow::transferStatusTexts()
{
    // About a megabyte a second, so speed and time left have time to settle.
    constexpr qint64 RATE = 1000 * 1000;
    // At this rate the jar of a little over 3 MB takes three seconds or more, long enough for the
    // speed and then the time left to appear in the status.
    TestServer::Response slow = TestServer::Response::file(m_servedJar);
    slow.bytesPerSecond = RATE;
    m_slow.route("GET", "/jars/slow.jar", slow);
    m_server.route(
        "GET", "/jars/1.0.jar", TestServer::Response::redirect(m_slow.url("/jars/slow.jar")));
    Settings::get().setJavaPath(m_hostJava);
    ProfileManager::get().setActiveProfile(QStringLiteral("version:1.0"));
    signIn();
    startWindow();
    QSignalSpy exited(m_games, &GameLauncher::gameExited);

    QElapsedTimer clock;
    clock.start();
    clickPlay();
    // Sizes are shown in millions of bytes with one decimal, so the 3145728 bytes of padding alone
    // would read "3.1".
    const QString total = QString::number(double(m_jar.size()) / 1e6, 'f', 1);
    // The total is escaped before it goes into the pattern, as its decimal point would otherwise
    // match any character.
    const QRegularExpression withTimeLeft(QStringLiteral(
        "^Downloading 1\\.0 - (\\d+\\.\\d) of %1 MB, (\\d+\\.\\d) MB/s, about (\\d+) s left$")
                                              .arg(QRegularExpression::escape(total)));
    QTRY_VERIFY_WITH_TIMEOUT(withTimeLeft.match(m_status->text()).hasMatch(), 20000);
    // The event loop does not run between the wait and this line, so the same text is matched
    // again, this time for its captured numbers.
    const QRegularExpressionMatch match = withTimeLeft.match(m_status->text());
    const double speed = match.captured(2).toDouble();
    // The bounds are wide around the server's 1 MB a second, so a busy machine does not fail the
    // test, but a wrong unit does.
    QVERIFY2(speed > 0.5 && speed < 2.0, qPrintable(m_status->text()));
    QVERIFY(match.captured(3).toInt() <= 4);
    QCOMPARE(playButton()->text(), QStringLiteral("Cancel"));
    saveScreenshot(QStringLiteral("download-in-progress.png"));
    QTRY_COMPARE_WITH_TIMEOUT(exited.count(), 1, GAME_TIMEOUT);
    // Covers the game's run as well as the download, so the limit on the number of lines is
    // generous: 4000 ms allow 22 of them.
    const qint64 elapsed = clock.elapsed();

    const QStringList shown = m_statuses.texts();
    QStringList lines;
    for (const QString &text : shown) {
        if (TRANSFER_LINE.match(text).hasMatch())
            lines.append(text);
    }
    // Sizes first, the speed once a second has passed, the time left once it is steady.
    QVERIFY(!lines.isEmpty());
    // The first report ends right after the sizes. Without a second of data behind it there is no
    // speed to show yet.
    QVERIFY2(lines.constFirst().endsWith(QStringLiteral(" of %1 MB").arg(total)),
        qPrintable(lines.constFirst()));
    // Looks for a line that has a speed but no time left, which shows that the two appear one
    // after the other.
    QVERIFY(std::any_of(lines.cbegin(), lines.cend(), [](const QString &line) {
        return line.endsWith(QLatin1String(" MB/s"));
    }));
    // A few updates a second at most.
    QVERIFY2(lines.size() <= elapsed / 200 + 2,
        qPrintable(QStringLiteral("%1 lines in %2 ms").arg(lines.size()).arg(elapsed)));
    QCOMPARE(
        withoutTransferLines(shown), installedAndPlayed({ QStringLiteral("Downloading 1.0...") }));
}

void TestPlayFlow::versionIdShownAsItStands_data()
{
    QTest::addColumn<QString>("id");
    // Put into a text by QString::arg, such an id could have its "%1" or "%2" replaced by the
    // value of the next arg call.
    QTest::newRow("first placeholder") << QStringLiteral("1.%1");
    QTest::newRow("later placeholder") << QStringLiteral("1.%2");
}

void TestPlayFlow::versionIdShownAsItStands()
{
    // An id from the manifest is shown in the step line and the selector, never read as a
    // placeholder of the text around it.
    QFETCH(QString, id);
    // The manifest is written out here, as serveManifest has fixed ids. It lists two versions,
    // which startWindow expects, and uses a plain file name for the jar, so only the id is
    // unusual.
    const QByteArray base = m_server.url().toString().toUtf8();
    const QByteArray json = "{\"versions\":["
                            "{\"id\":\"1.0\",\"url\":\""
        + base + "/jars/1.0.jar\",\"sha256\":\"" + sha256(m_jar)
        + "\",\"released\":\"2026-11-02\"},"
          "{\"id\":\""
        + id.toUtf8() + "\",\"url\":\"" + base + "/jars/odd.jar\",\"sha256\":\"" + sha256(m_jar)
        + "\",\"released\":\"2026-12-01\"}],\"news\":[]}";
    m_server.route("GET", "/manifest.json", TestServer::Response::json(json));
    m_server.route(
        "GET", BINARY_PATH, TestServer::Response::redirect(m_slow.url("/runtime.tar.gz")));
    m_server.route(
        "GET", "/jars/odd.jar", TestServer::Response::redirect(m_slow.url("/jars/1.0.jar")));
    const QString entry = QStringLiteral("version:") + id;
    ProfileManager::get().setActiveProfile(entry);
    signIn();
    startWindow();
    QCOMPARE(selector()->currentData().toString(), entry);
    QSignalSpy exited(m_games, &GameLauncher::gameExited);

    clickPlay();
    QTRY_COMPARE_WITH_TIMEOUT(exited.count(), 1, GAME_TIMEOUT);
    const QStringList shown = m_statuses.texts();
    // Joined with + and not with arg, so the expected text cannot fall into the trap it checks
    // for.
    const QString subject =
        QStringLiteral("Downloading ") + id + QStringLiteral(" (step 2 of 2) - ");
    QVERIFY2(std::any_of(shown.cbegin(),
                 shown.cend(),
                 [&subject](const QString &text) {
                     return text.startsWith(subject) && TRANSFER_LINE.match(text).hasMatch();
                 }),
        qPrintable(shown.join(QLatin1Char('\n'))));
    // The entry is found by its data, which also contains the id. The mark is waited for, as the
    // selector may be updated after the game has exited.
    QTRY_COMPARE(
        selector()->itemText(selector()->findData(entry)), id + QStringLiteral("  (installed)"));
}

void TestPlayFlow::quitResumesOnNextPlay()
{
    TestServer::Response hanging = TestServer::Response::file(m_servedJar);
    hanging.ranges = true;
    // The server sends 1572864 bytes and stalls. The test goes on once half of that is on disk, so
    // the quit falls into a running download.
    hanging.stallAfter = PADDING / 2;
    m_server.route("GET", "/jars/1.0.jar", hanging);
    Settings::get().setJavaPath(m_hostJava);
    ProfileManager::get().setActiveProfile(QStringLiteral("version:1.0"));
    signIn();
    startWindow();
    clickPlay();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(partPath()).size() >= PADDING / 4, 20000);

    // Quitting mid-way closes the window cleanly and keeps what has arrived.
    m_statuses.stop();
    m_window.reset();
    m_services.reset();
    // With no connection left nothing more can be written, so the size read next is final.
    QTRY_COMPARE(m_server.openConnections(), 0);
    const qint64 kept = QFileInfo(partPath()).size();
    QVERIFY(kept > 0 && kept < m_jar.size());
    // What was kept has to be the exact beginning of the jar, since the rest is appended to it
    // later.
    QCOMPARE(TestFiles::readFile(partPath()), m_jar.left(kept));
    QVERIFY(!QFileInfo::exists(jarPath()));

    TestServer::Response whole = TestServer::Response::file(m_servedJar);
    whole.ranges = true;
    m_server.route("GET", "/jars/1.0.jar", whole);
    // Leaves only the requests of the second start to be counted below.
    m_server.clearRequests();
    startWindow();
    QSignalSpy exited(m_games, &GameLauncher::gameExited);
    clickPlay();
    QTRY_COMPARE_WITH_TIMEOUT(exited.count(), 1, GAME_TIMEOUT);
    QCOMPARE(exited.at(0).at(0).toInt(), 0);
    // The next PLAY asked only for the rest, and the digest covered the whole jar.
    const QList<TestServer::Request> requests = m_server.requests("/jars/1.0.jar");
    QCOMPARE(requests.size(), 1);
    // The request starts at the number of bytes already on disk, leaving its end open, so no byte
    // is fetched twice and none is missed.
    QCOMPARE(requests.at(0).header("range"), "bytes=" + QByteArray::number(kept) + '-');
    QCOMPARE(sha256(TestFiles::readFile(jarPath())), sha256(m_jar));
    QVERIFY(!QFileInfo::exists(partPath()));
    QVERIFY(!QFileInfo::exists(partPath() + QStringLiteral(".source")));
}

void TestPlayFlow::progressTextContrast()
{
    // WCAG's relative luminance and contrast ratio.
    auto luminance = [](QColor colour) {
        // Turns an sRGB channel from 0 to 1 into linear light: a straight line near black and a
        // power curve above it.
        auto channel = [](double c) {
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        colour = colour.toRgb();
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF())
            + 0.0722 * channel(colour.blueF());
    };
    auto contrast = [&luminance](const QColor &a, const QColor &b) {
        const double la = luminance(a);
        const double lb = luminance(b);
        // Puts the lighter colour on top, so the order of the arguments does not matter. Black on
        // white gives 1.05 / 0.05, which is 21, and equal colours give 1.
        return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
    };

    signIn();
    startWindow();
    QProgressBar *bar = progressBar();
    // Without a download the bar is hidden, and it has to be laid out before it can be grabbed at
    // its real size.
    bar->show();
    const QColor text = bar->palette().color(QPalette::Text);
    // Empty, half and full, so the text is measured against the bare track, against both at once
    // and against the fill alone.
    for (int value : { 0, 50, 100 }) {
        bar->setValue(value);
        const QImage image = bar->grab().toImage();
        const QRect label = bar->fontMetrics().boundingRect(bar->text());
        // The row through the text's middle, beside the text: track and fill, both ends of
        // the fill's gradient included.
        const int y = image.height() / 2;
        // The text is taken as centred, with 4 pixels to spare on each side. In a bar 200 wide
        // with a text of 30, columns 81 to 119 are left out.
        const int textLeft = (image.width() - label.width()) / 2 - 4;
        const int textRight = (image.width() + label.width()) / 2 + 4;
        int sampled = 0;
        // Starts and ends 4 pixels inside, so the bar's border is not taken for its background.
        for (int x = 4; x < image.width() - 4; ++x) {
            if (x >= textLeft && x <= textRight)
                continue;
            const QColor behind = image.pixelColor(x, y);
            // WCAG asks for at least 4.5 to 1 for text of normal size. The message names the
            // value, the column and both colours, which is enough to find the spot in the style
            // sheet.
            QVERIFY2(contrast(text, behind) >= 4.5,
                qPrintable(QStringLiteral("%1% at x=%2: %3 on %4, %5:1")
                               .arg(value)
                               .arg(x)
                               .arg(text.name(), behind.name())
                               .arg(contrast(text, behind))));
            ++sampled;
        }
        // Guards against a test that passes because almost nothing was measured, for example in a
        // very narrow bar.
        QVERIFY(sampled > image.width() / 2);
    }
}

void TestPlayFlow::screenshots()
{
    QVERIFY(ProfileManager::get().save(profile(QStringLiteral("Survival"),
                                           QStringLiteral("1.1"),
                                           1024,
                                           4096,
                                           QStringLiteral("-XX:+UseG1GC")),
        QString()));
    QVERIFY(ProfileManager::get().save(
        profile(QStringLiteral("Classic"), QStringLiteral("1.0")), QString()));
    // With the jar in place the selector has its mark by the time startWindow returns, so the
    // pictures do not depend on the background check.
    installJar(m_jar);
    signIn();
    startWindow();

    // Pages are told apart by their place in the stack: 0 is the news, 2 the profiles and 5 the
    // settings. Adding or moving a page shifts these numbers here and in the other tests.
    QCOMPARE(pages()->currentIndex(), 0);
    QCOMPARE(pages()->widget(0)->findChild<QListWidget *>()->count(), 2);
    saveScreenshot(QStringLiteral("home-news.png"));
    clickNav(QStringLiteral("Profiles"));
    QCOMPARE(pages()->currentIndex(), 2);
    saveScreenshot(QStringLiteral("profiles.png"));
    clickNav(QStringLiteral("Settings"));
    QCOMPARE(pages()->currentIndex(), 5);
    saveScreenshot(QStringLiteral("settings.png"));
}

TARNWICK_TEST_MAIN(TestPlayFlow)
#include "tst_playflow.moc"
