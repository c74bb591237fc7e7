/*
 * Starts the built launcher as separate processes that share one temporary home, and checks that a
 * second start gives way to the first and that a killed launcher does not block the next. init()
 * creates the directories and a configuration file, startLauncher() points each process at them
 * through its environment, and answers() asks over the local socket whether a launcher responds.
 * cleanup() kills what still runs before the home is removed.
 */
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>
#include <vector>

#include <signal.h>

namespace {

constexpr int LAUNCHER_MS = 30000;

}

// The built launcher started more than once for one user.
class TestTwoLaunchers : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void secondStartLeaves();

private:
    QProcess *startLauncher();
    QString socketPath() const;
    // True when a launcher listens on the socket and confirms a request.
    bool answers() const;

    std::unique_ptr<QTemporaryDir> m_home;
    // Holds pointers rather than the processes themselves, so those returned by startLauncher()
    // stay valid when the vector grows.
    std::vector<std::unique_ptr<QProcess>> m_launchers;
};

void TestTwoLaunchers::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    const QString root = m_home->path();
    for (const char *dir : { "home", "config/Tarnwick", "data", "cache" })
        QVERIFY(QDir().mkpath(root + QLatin1Char('/') + QLatin1String(dir)));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/runtime")));
    // Owner-only access, as the XDG base directory specification asks of a runtime directory.
    QVERIFY(QFile::setPermissions(
        root + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The values reach the file at the latest when conf is destroyed at the end of init(), before
    // a launcher starts.
    QSettings conf(root + QStringLiteral("/config/Tarnwick/Launcher.conf"), QSettings::IniFormat);
    const QString closed = TestEnv::closedAddress();
    conf.setValue(
        QStringLiteral("manifestUrl"), QString(closed + QStringLiteral("/manifest.json")));
    conf.setValue(QStringLiteral("serverUrl"), closed);
}

void TestTwoLaunchers::cleanup()
{
    for (auto &launcher : m_launchers) {
        // Does nothing for a process that has already ended.
        launcher->kill();
        launcher->waitForFinished(LAUNCHER_MS);
    }
    m_launchers.clear();
    m_home.reset();
}

QProcess *TestTwoLaunchers::startLauncher()
{
    const QString root = m_home->path();
    auto launcher = std::make_unique<QProcess>();
    // Starts from the test's own environment, so DISPLAY, which xcb needs, carries over.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    launcher->setProcessEnvironment(env);
    // The launchers' output appears among that of the test.
    launcher->setProcessChannelMode(QProcess::ForwardedChannels);
    launcher->start(QStringLiteral(TARNWICK_LAUNCHER_PATH), QStringList());
    m_launchers.push_back(std::move(launcher));
    return m_launchers.back().get();
}

QString TestTwoLaunchers::socketPath() const
{
    return m_home->filePath(QStringLiteral("runtime/tarnwick-launcher.socket"));
}

bool TestTwoLaunchers::answers() const
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(1000))
        return false;
    socket.write("raise\n");
    QByteArray answer;
    // The answer may come in pieces, such as "o" and then "k\n", so reading goes on until three
    // bytes are there or 5 seconds pass without more.
    while (answer.size() < 3 && socket.waitForReadyRead(5000))
        answer += socket.readAll();
    return answer == "ok\n";
}

void TestTwoLaunchers::secondStartLeaves()
{
    QProcess *first = startLauncher();
    QVERIFY(first->waitForStarted(LAUNCHER_MS));
    // A started process does not listen at once, so it is asked repeatedly.
    QTRY_VERIFY_WITH_TIMEOUT(answers(), LAUNCHER_MS);

    // The second start hands over and goes; the first one stays.
    QProcess *second = startLauncher();
    QVERIFY(second->waitForFinished(LAUNCHER_MS));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(first->state(), QProcess::Running);

    // Killed, the first leaves its socket; the next start is the launcher all the same.
    ::kill(pid_t(first->processId()), SIGKILL);
    // SIGKILL cannot be caught, so the launcher gets no chance to remove its socket file.
    QVERIFY(first->waitForFinished(LAUNCHER_MS));
    // Both checks set the scene for the third start: the file is still there, yet nobody answers
    // behind it.
    QVERIFY(QFileInfo::exists(socketPath()));
    QVERIFY(!answers());
    QProcess *third = startLauncher();
    QTRY_VERIFY_WITH_TIMEOUT(answers(), LAUNCHER_MS);
    QCOMPARE(third->state(), QProcess::Running);
}

TARNWICK_TEST_MAIN(TestTwoLaunchers)
#include "tst_twolaunchers.moc"
