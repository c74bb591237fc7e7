#include "base/account/sessionstore.h"
#include "base/crypto/manifestsignature.h"
#include "base/launcherservices.h"
#include "base/runtime/runtimemanager.h"
#include "base/settings/settings.h"
#include "gui/window/mainwindow.h"
#include "testenv.h"
#include "widgetfinder.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <memory>

// The demo's path, headless: the reference server with the demo content, a new account,
// PLAY, the one-time runtime download, the version download, and the demo game reporting
// that the server accepted the session it was handed.
class TestDemo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void registerAndPlay();

private:
    QTemporaryDir m_dir;
    QProcess m_server;
    QString m_url;
    QString m_publicKey;
};

void TestDemo::initTestCase()
{
#ifndef TARNWICK_JAVA
    QSKIP("no JDK: the demo game is not built");
#endif
    QVERIFY(m_dir.isValid());
    QProcess content;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BUILD_DIR"), QStringLiteral(TARNWICK_BUILD_DIR));
    content.setProcessEnvironment(env);
    content.setProcessChannelMode(QProcess::ForwardedChannels);
    content.start(QStringLiteral(TARNWICK_SOURCE_DIR "/scripts/demo-content"),
        { m_dir.filePath(QStringLiteral("content")) });
    QVERIFY(content.waitForFinished(120000));
    QCOMPARE(content.exitCode(), 0);

    // Signed as scripts/demo runs it: a key made for the demo, trusted by its launcher.
    const QString key = m_dir.filePath(QStringLiteral("demo-signing.key"));
    QProcess keygen;
    keygen.start(QStringLiteral(TARNWICK_SERVER_BIN), { QStringLiteral("keygen"), key });
    QVERIFY(keygen.waitForFinished(30000));
    QCOMPARE(keygen.exitCode(), 0);
    m_publicKey = QString::fromLatin1(keygen.readAllStandardOutput().trimmed());

    m_server.setProgram(QStringLiteral(TARNWICK_SERVER_BIN));
    m_server.setArguments({ QStringLiteral("--signing-key"),
        key,
        QStringLiteral("--port"),
        QStringLiteral("0"),
        QStringLiteral("--data"),
        m_dir.filePath(QStringLiteral("data")),
        QStringLiteral("--content"),
        m_dir.filePath(QStringLiteral("content")),
        QStringLiteral("--operations-listen"),
        QStringLiteral("127.0.0.1:0") });
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server.start();
    QVERIFY(m_server.waitForStarted());
    while (!m_server.canReadLine())
        QVERIFY(m_server.waitForReadyRead(10000));
    const QByteArray line = m_server.readLine().trimmed();
    QVERIFY(line.startsWith("Listening on "));
    m_url = QString::fromUtf8(line.mid(13));

    Settings &settings = Settings::get();
    settings.setManifestUrl(m_url + QStringLiteral("/manifest.json"));
    settings.setServerUrl(m_url);
    settings.setValue(RuntimeManager::apiUrlKey(), m_url);
    settings.setGameDir(m_dir.filePath(QStringLiteral("game")));
    // The game finds no display and only prints, as on a headless machine.
    qunsetenv("DISPLAY");
}

void TestDemo::cleanupTestCase()
{
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        m_server.waitForFinished(10000);
    }
}

void TestDemo::registerAndPlay()
{
    // What the demo's build setting gives the launcher's main(), with its window built as main()
    // builds it: the pages not shown at first come after the first frame.
    ManifestSignature::setDefaultKeys(ManifestSignature::parseKeys(m_publicKey));
    LauncherServices windowServices;
    MainWindow window(&windowServices, nullptr, MainWindow::PageBuild::AfterFirstFrame);
    ManifestSignature::setDefaultKeys({});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *play = window.findChild<QPushButton *>(QStringLiteral("playButton"));
    QVERIFY(play);
    // The bottom bar's selector, not the profile editor's.
    auto *selector = play->parentWidget()->findChild<QComboBox *>();
    auto *console = window.findChild<QPlainTextEdit *>();
    QVERIFY(selector && console);
    QLabel *status = nullptr;
    for (QLabel *label : window.findChildren<QLabel *>(QStringLiteral("status"))) {
        if (label->parentWidget() == play->parentWidget())
            status = label;
    }
    QVERIFY(status);
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("2 versions available"), 10000);
    QCOMPARE(selector->count(), 2);
    QCOMPARE(selector->itemText(0), QStringLiteral("1.1"));

    QTest::keyClicks(WidgetFinder::findByPlaceholder(&window, QStringLiteral("Username")),
        QStringLiteral("demo_player"));
    QTest::keyClicks(WidgetFinder::findByPlaceholder(&window, QStringLiteral("Password")),
        QStringLiteral("correct horse"));
    QTest::mouseClick(
        WidgetFinder::findButton(&window, QStringLiteral("Register")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(play->isVisible(), 20000);
    QVERIFY(!RuntimeManager::isInstalled());

    QTest::mouseClick(play, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(
        console->toPlainText().contains(QStringLiteral("Session valid: playing as demo_player")),
        60000);
    QVERIFY(RuntimeManager::isInstalled());
    // Running while the game runs; the demo game may already have ended.
    QVERIFY2(status->text() == QLatin1String("Running 1.1")
            || status->text() == QLatin1String("Game closed"),
        qPrintable(status->text()));
    const QString output = console->toPlainText();
    QVERIFY(output.contains(QStringLiteral("Tarnwick demo game 1.1")));
    const QString token = SessionStore::get().token();
    QVERIFY(!token.isEmpty());
    QVERIFY(!output.contains(token));
    // The game tells what it was handed without showing it.
    QVERIFY(output.contains(QStringLiteral("(token, 64 characters)")));
    QTRY_VERIFY_WITH_TIMEOUT(
        console->toPlainText().contains(QStringLiteral("process exited (code 0)")), 20000);
    QTRY_COMPARE(status->text(), QStringLiteral("Game closed"));
}

TARNWICK_TEST_MAIN(TestDemo)
#include "tst_demo.moc"
