#include "base/utils/singleinstance.h"
#include "testenv.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>
#include <vector>

#include <signal.h>

namespace {

constexpr int PROBE_MS = 20000;

}

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void secondStartHandsOver_data();
    void secondStartHandsOver();
    void staleSocket();
    void overlongRequest();
    void silentLauncherKeepsItsSocket();

private:
    // Starts a probe claiming with `request`; owned by the test until cleanup.
    QProcess *startProbe(const QByteArray &request);
    // Waits until the probe has printed `line` as a line of its own.
    bool waitForLine(QProcess *probe, const QByteArray &line);

    std::unique_ptr<QTemporaryDir> m_runtime;
    std::vector<std::unique_ptr<QProcess>> m_probes;
};

void TestSingleInstance::init()
{
    m_runtime = std::make_unique<QTemporaryDir>();
    QVERIFY(m_runtime->isValid());
    QVERIFY(QFile::setPermissions(
        m_runtime->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

void TestSingleInstance::cleanup()
{
    for (auto &probe : m_probes) {
        probe->kill();
        probe->waitForFinished(PROBE_MS);
    }
    m_probes.clear();
    m_runtime.reset();
}

QProcess *TestSingleInstance::startProbe(const QByteArray &request)
{
    auto probe = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime->path());
    probe->setProcessEnvironment(env);
    probe->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe->start(QStringLiteral(INSTANCE_PROBE), { QString::fromUtf8(request) });
    m_probes.push_back(std::move(probe));
    return m_probes.back().get();
}

bool TestSingleInstance::waitForLine(QProcess *probe, const QByteArray &line)
{
    QByteArray seen;
    return QTest::qWaitFor(
        [&] {
            seen += probe->readAllStandardOutput();
            return seen.split('\n').contains(line);
        },
        PROBE_MS);
}

void TestSingleInstance::secondStartHandsOver_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("raise") << QByteArray("raise");
    QTest::newRow("text with spaces") << QByteArray("profile Survival world");
}

void TestSingleInstance::secondStartHandsOver()
{
    QFETCH(QByteArray, request);

    QProcess *first = startProbe("raise");
    QVERIFY(waitForLine(first, "primary"));
    // The socket lives in the runtime folder given, not on the network.
    QVERIFY(QFileInfo(m_runtime->filePath(QStringLiteral("tarnwick-launcher.socket"))).exists());

    QProcess *second = startProbe(request);
    QVERIFY(second->waitForFinished(PROBE_MS));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(second->readAllStandardOutput(), QByteArray("handed over\n"));
    QVERIFY(waitForLine(first, "request: " + request));

    // Each later start is taken, and the first one stays.
    QProcess *third = startProbe("raise");
    QVERIFY(third->waitForFinished(PROBE_MS));
    QCOMPARE(third->readAllStandardOutput(), QByteArray("handed over\n"));
    QCOMPARE(first->state(), QProcess::Running);
}

void TestSingleInstance::staleSocket()
{
    QProcess *killed = startProbe("raise");
    QVERIFY(waitForLine(killed, "primary"));
    ::kill(pid_t(killed->processId()), SIGKILL);
    QVERIFY(killed->waitForFinished(PROBE_MS));
    // Killed, it left its socket behind; a new start still becomes the launcher.
    QVERIFY(QFileInfo(m_runtime->filePath(QStringLiteral("tarnwick-launcher.socket"))).exists());
    QProcess *next = startProbe("raise");
    QVERIFY(waitForLine(next, "primary"));
    QProcess *after = startProbe("raise");
    QVERIFY(after->waitForFinished(PROBE_MS));
    QCOMPARE(after->readAllStandardOutput(), QByteArray("handed over\n"));
    QVERIFY(waitForLine(next, "request: raise"));
}

void TestSingleInstance::overlongRequest()
{
    SingleInstance instance(m_runtime->path());
    QVERIFY(instance.claim("raise"));
    QSignalSpy requested(&instance, &SingleInstance::requested);
    // A line past the bound is dropped unread, not gathered without end.
    QLocalSocket socket;
    socket.connectToServer(instance.socketPath());
    QVERIFY(socket.waitForConnected(PROBE_MS));
    socket.write(QByteArray(SingleInstance::MAX_REQUEST * 4, 'x'));
    QTRY_COMPARE(socket.state(), QLocalSocket::UnconnectedState);
    QCOMPARE(requested.count(), 0);
    // The launcher still takes the next start's request.
    QProcess *next = startProbe("raise");
    QTRY_COMPARE(requested.count(), 1);
    QCOMPARE(requested.at(0).at(0).toByteArray(), QByteArray("raise"));
    // Answered from this event loop, which must keep running meanwhile.
    QTRY_COMPARE_WITH_TIMEOUT(next->state(), QProcess::NotRunning, PROBE_MS);
    QCOMPARE(next->exitCode(), 0);
    QCOMPARE(next->readAllStandardOutput(), QByteArray("handed over\n"));
}

void TestSingleInstance::silentLauncherKeepsItsSocket()
{
    // A launcher busy past the answer time: the new start goes without taking its place.
    QLocalServer silent;
    QVERIFY(silent.listen(m_runtime->filePath(QStringLiteral("tarnwick-launcher.socket"))));
    QProcess *next = startProbe("raise");
    QTRY_COMPARE_WITH_TIMEOUT(next->state(), QProcess::NotRunning, PROBE_MS);
    QCOMPARE(next->exitCode(), 2);
    QVERIFY(next->readAllStandardOutput().startsWith("error: "));
    QVERIFY(silent.hasPendingConnections());
    QLocalSocket check;
    check.connectToServer(silent.fullServerName());
    QVERIFY(check.waitForConnected(PROBE_MS));
}

TARNWICK_TEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
