#include "base/stalefiles.h"
#include "testenv.h"
#include "testfiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

class TestStaleFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void sweep_data();
    void sweep();

private:
    std::unique_ptr<QTemporaryDir> m_tmp;
    QString m_game;
    QString m_exe;
};

void TestStaleFiles::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    m_game = m_tmp->filePath(QStringLiteral("game"));
    m_exe = m_tmp->filePath(QStringLiteral("bin/tarnwick-launcher"));
    QVERIFY(TestFiles::writeFile(m_exe, "the running build"));
}

void TestStaleFiles::sweep_data()
{
    QTest::addColumn<QString>("relative"); // under the temporary folder
    QTest::addColumn<bool>("old");
    QTest::addColumn<bool>("removed");

    const auto row = [](const char *name, const char *path, bool old, bool removed) {
        QTest::newRow(name) << QString::fromLatin1(path) << old << removed;
    };
    row("runtime archive of a killed run", "game/runtime/jre-download.zip", true, true);
    row("runtime archive still being written", "game/runtime/jre-download.zip", false, false);
    row("jar download", "game/versions/1.0/tarnwick-1.0.jar.a1B2c3", true, true);
    row("jar download still running", "game/versions/1.0/tarnwick-1.0.jar.a1B2c3", false, false);
    row("the jar itself", "game/versions/1.0/tarnwick-1.0.jar", true, false);
    row("a user's backup of the jar", "game/versions/1.0/tarnwick-1.0.jar.old", true, false);
    row("unpacked file in the making", "game/runtime/jdk-11/lib/.tarnwick-Zx9Yw8", true, true);
    row("link in the making", "game/runtime/jre-11/bin/java.tarnwick-link", true, true);
    row("a runtime's own file", "game/runtime/jre-11/lib/modules", true, false);
    row("update download", "bin/tarnwick-launcher.download-Qw3rTy", true, true);
    row("update download still running", "bin/tarnwick-launcher.download-Qw3rTy", false, false);
    row("another program's download", "bin/other.download-Qw3rTy", true, false);
    row("a file beside the game folder", "game/options.txt", true, false);
    row("an archive outside the runtime folder", "game/jre-download.zip", true, false);
}

void TestStaleFiles::sweep()
{
    QFETCH(QString, relative);
    QFETCH(bool, old);
    QFETCH(bool, removed);
    const QString path = m_tmp->filePath(relative);
    QVERIFY(TestFiles::writeFile(path, "partial"));
    const QString bystander = m_game + QStringLiteral("/versions/2.0/tarnwick-2.0.jar");
    QVERIFY(TestFiles::writeFile(bystander, "a jar"));
    for (const QString &file : { path, bystander }) {
        QFile handle(file);
        QVERIFY(handle.open(QIODevice::ReadWrite));
        const QDateTime when = old
            ? QDateTime::currentDateTime().addSecs(-StaleFiles::MIN_AGE_SECS - 60)
            : QDateTime::currentDateTime().addSecs(-30);
        QVERIFY(handle.setFileTime(when, QFileDevice::FileModificationTime));
    }

    QCOMPARE(StaleFiles::find(m_game, m_exe), removed ? QStringList { path } : QStringList());
    QCOMPARE(StaleFiles::sweep(m_game, m_exe), removed ? 1 : 0);
    QCOMPARE(QFile::exists(path), !removed);
    QVERIFY(QFile::exists(bystander));
    QVERIFY(QFile::exists(m_exe));
}

TARNWICK_TEST_GUILESS_MAIN(TestStaleFiles)
#include "tst_stalefiles.moc"
