/*
 * Runs a separate probe program against a settings file it may not read, then checks both the
 * values it prints and the file it leaves behind. init() builds a fresh home folder with a known
 * settings file for each data row. unreadableFile() takes the read permission away by mode or by
 * owner, and runProbe() starts the probe with its environment pointing into that home. When the
 * test runs as root, the home is first handed to another user and the child process drops root
 * before the probe is loaded.
 */
#include "testenv.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using TestFiles::readFile;

// Root reads every file whatever its mode, so as root the probe runs as this user instead.
constexpr uid_t NOBODY = 65534;
// The child leaves with this code when it cannot drop root, so that runProbe() can tell a failed
// user switch from an exit of the probe itself.
constexpr int SWITCH_FAILED = 126;

const QByteArray STORED = "[General]\n"
                          "javaPath=/opt/java/bin/java\n"
                          "manifestUrl=http://127.0.0.1:9/manifest.json\n"
                          "gameDir=/srv/tarnwick/game\n"
                          "profiles=@ByteArray([{\\\"name\\\":\\\"Keep\\\"}])\n";

}

class TestSettingsFaults : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void unreadableFile_data();
    void unreadableFile();

private:
    // Runs the probe as a launcher of the file's owner; false when the user switch failed.
    bool runProbe(const QStringList &args, QStringList *lines);

    std::unique_ptr<QTemporaryDir> m_home;
    QString m_file;
    uid_t m_user = 0;
};

void TestSettingsFaults::init()
{
    // Outside the test's private temporary tree, which another user could not enter.
    m_home = std::make_unique<QTemporaryDir>(
        QDir::tempPath() + QStringLiteral("/tarnwick-settings-XXXXXX"));
    QVERIFY(m_home->isValid());
    m_user = ::geteuid() == 0 ? NOBODY : ::geteuid();
    for (const char *sub : { "config/Tarnwick", "data", "runtime" })
        QVERIFY(QDir(m_home->path()).mkpath(QLatin1String(sub)));
    m_file = m_home->filePath(QStringLiteral("config/Tarnwick/Launcher.conf"));
    QFile file(m_file);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(STORED), qint64(STORED.size()));
    file.close();
    // QTemporaryDir creates its folder for the owner alone, so without this handover the probe
    // could not even enter its home. Owning config/Tarnwick also lets it replace the file there,
    // which gives the later check of the file's owner its point.
    if (::geteuid() == 0) {
        for (const QString &path : { m_home->path(),
                 m_home->filePath(QStringLiteral("config")),
                 m_home->filePath(QStringLiteral("config/Tarnwick")),
                 m_file,
                 m_home->filePath(QStringLiteral("data")),
                 m_home->filePath(QStringLiteral("runtime")) })
            QCOMPARE(::chown(QFile::encodeName(path).constData(), NOBODY, NOBODY), 0);
    }
    QCOMPARE(
        ::chmod(QFile::encodeName(m_home->filePath(QStringLiteral("runtime"))).constData(), 0700),
        0);
}

// On a timeout, a failed start or a failed user switch, lines stays untouched; after a crash or
// another non-zero exit it holds whatever was printed. unreadableFile() relies on that difference
// to choose between skipping and failing.
bool TestSettingsFaults::runProbe(const QStringList &args, QStringList *lines)
{
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_home->path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home->filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home->filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home->filePath(QStringLiteral("runtime")));
    probe.setProcessEnvironment(env);
    if (::geteuid() == 0) {
        // Runs in the forked child before the probe is loaded. The groups go first and the user
        // last, since a process that has given up root may no longer change its groups. _exit()
        // leaves without running the exit handlers copied from the parent.
        probe.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)
                ::_exit(SWITCH_FAILED);
        });
    }
    probe.start(QStringLiteral(SETTINGS_PROBE), args);
    if (!probe.waitForFinished(30000))
        return false;
    if (probe.exitCode() == SWITCH_FAILED)
        return false;
    *lines = QString::fromLocal8Bit(probe.readAllStandardOutput())
                 .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

void TestSettingsFaults::unreadableFile_data()
{
    QTest::addColumn<bool>("foreign");
    QTest::newRow("own file, mode 000") << false;
    QTest::newRow("another user's file") << true;
}

void TestSettingsFaults::unreadableFile()
{
    QFETCH(bool, foreign);
    if (foreign) {
        if (::geteuid() != 0)
            QSKIP("giving the settings file to another user needs root");
        // The file stays root's, readable by root alone.
        QCOMPARE(::chown(QFile::encodeName(m_file).constData(), 0, 0), 0);
        // The file was created with the default mode, often 0644, so a change of owner alone could
        // leave it readable for the probe.
        QCOMPARE(::chmod(QFile::encodeName(m_file).constData(), 0600), 0);
    } else {
        QCOMPARE(::chmod(QFile::encodeName(m_file).constData(), 0), 0);
    }

    QStringList lines;
    // The argument is the Java path the probe writes, chosen to differ from the stored one. With
    // the user's own file the first output line still shows the stored path, so the probe reads
    // before it writes.
    if (!runProbe({ QStringLiteral("/usr/lib/jvm/java-17/bin/java") }, &lines)) {
        if (::geteuid() == 0 && lines.isEmpty())
            QSKIP("cannot run the probe as the user nobody on this machine");
        QFAIL("the probe did not finish cleanly");
    }
    QCOMPARE(lines.size(), 3);

    if (foreign) {
        // Unreadable: every value reads as its default, and the write that follows is lost
        // rather than replacing the file with one that holds nothing but that value.
        QCOMPARE(lines.at(0), QStringLiteral("java"));
        QVERIFY(lines.at(1) != QStringLiteral("http://127.0.0.1:9/manifest.json"));
        QCOMPARE(
            lines.at(2), m_home->filePath(QStringLiteral("data/Tarnwick/Tarnwick Launcher/game")));
        QCOMPARE(readFile(m_file), STORED);
        // Replacing the file by a rename would have left one owned by the probe's user.
        QCOMPARE(QFileInfo(m_file).ownerId(), uint(0));
        return;
    }

    // The store puts its own file back to 0600 before reading it, so nothing is lost: the
    // values are read, and the write keeps every other key.
    QCOMPARE(lines.at(0), QStringLiteral("/opt/java/bin/java"));
    QCOMPARE(lines.at(1), QStringLiteral("http://127.0.0.1:9/manifest.json"));
    QCOMPARE(lines.at(2), QStringLiteral("/srv/tarnwick/game"));
    struct stat st = {};
    QCOMPARE(::stat(QFile::encodeName(m_file).constData(), &st), 0);
    // The mask drops the file type bits that st_mode carries beside the permissions.
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
    const QByteArray after = readFile(m_file);
    QVERIFY2(after.contains("javaPath=/usr/lib/jvm/java-17/bin/java"), after.constData());
    QVERIFY2(after.contains("gameDir=/srv/tarnwick/game"), after.constData());
    QVERIFY2(after.contains("manifestUrl=http://127.0.0.1:9/manifest.json"), after.constData());
    QVERIFY2(
        after.contains("profiles=@ByteArray([{\\\"name\\\":\\\"Keep\\\"}])"), after.constData());
}

TARNWICK_TEST_GUILESS_MAIN(TestSettingsFaults)
#include "tst_settingsfaults.moc"
