#include "launcherfixture.h"
#include "testenv.h"
#include "update/updatemanager.h"
#include "versions/sha256.h"
#include "zipbuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <memory>
#include <unistd.h>

namespace {

// Tested with a bitwise and, so a check passes when the owner may run the file, whatever the other
// bits are.
const QFileDevice::Permissions EXECUTABLE = QFileDevice::ExeOwner;

// Permission bits don't stop root from writing, so the read-only folder case can't be made to fail
// for it.
bool runningAsRoot()
{
    return ::geteuid() == 0;
}

// The restart script as the launcher must write it, spelled out by hand.
QString expectedScript(qint64 pid, const QString &quotedStaged, const QString &quotedExe)
{
    // The paths must arrive already escaped for single quotes. They are joined with + because a
    // folder name such as "100%1" would be altered by chained arg() calls. kill -0 sends no signal
    // and just tests that the pid exists. A failed mv exits before the launch and before the final
    // rm, so a script that has vanished means the swap went through.
    return QStringLiteral("#!/bin/sh\n") + QStringLiteral("while kill -0 ") + QString::number(pid)
        + QStringLiteral(" 2>/dev/null; do sleep 0.5; done\n") + QStringLiteral("mv '")
        + quotedStaged + QStringLiteral("' '") + quotedExe + QStringLiteral("' || exit 1\n")
        + QStringLiteral("chmod +x '") + quotedExe + QStringLiteral("'\n") + QStringLiteral("'")
        + quotedExe + QStringLiteral("' &\n") + QStringLiteral("rm -f \"$0\"\n");
}

}

class TestUpdateManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void compareVersions_data();
    void compareVersions();
    void runningExeDigest();
    void qtRuntimePresent();

    void scriptText_data();
    void scriptText();
    void staleScriptReplaced_data();
    void staleScriptReplaced();
    void stagingFailsWithoutWritableFolder_data();
    void stagingFailsWithoutWritableFolder();
    void swapReplacesAndRestarts();

    void archiveSwapReplacesBundle();
    void archiveRefused_data();
    void archiveRefused();

private:
    // Points the update at the fixture's stand-in instead of the test binary.
    void aim(UpdateManager &updater) const;
    // Ends the stand-in and waits until a started script has done its work.
    void finishScript();

    std::unique_ptr<LauncherFixture> m_fixture;
};

void TestUpdateManager::init()
{
    m_fixture = std::make_unique<LauncherFixture>();
    QVERIFY(m_fixture->isValid());
    QVERIFY(m_fixture->start());
    // The path is static and shared by all UpdateManager objects; several tests change it, so it
    // is set again here for each row.
    UpdateManager::setExecutablePath(m_fixture->exe());
}

void TestUpdateManager::cleanup()
{
    // A script still waiting works on the fixture's files, so it has to finish before the fixture
    // is destroyed.
    if (m_fixture)
        finishScript();
    m_fixture.reset();
    UpdateManager::setExecutablePath({});
}

void TestUpdateManager::aim(UpdateManager &updater) const
{
    // Both values must be set before staging, since the script is written and started during that
    // call.
    updater.setTempDir(m_fixture->tempDir());
    updater.setWaitPid(m_fixture->pid());
}

void TestUpdateManager::finishScript()
{
    m_fixture->end();
    if (QFile::exists(m_fixture->script()))
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(m_fixture->script()), 10000);
}

// order is the expected sign of comparing a with b: 1 when a is newer, 0 when they are equal, -1
// when a is older.
void TestUpdateManager::compareVersions_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("order");

    QTest::newRow("patch newer") << "1.0.17"
                                 << "1.0.16" << 1;
    QTest::newRow("minor newer, fewer parts") << "1.1"
                                              << "1.0.16" << 1;
    QTest::newRow("major only") << "2"
                                << "1.0.16" << 1;
    QTest::newRow("extra part") << "1.0.16.1"
                                << "1.0.16" << 1;
    // Missing parts count as zero, so 1.0.16 equals 1.0.16.0.
    QTest::newRow("trailing zero part") << "1.0.16.0"
                                        << "1.0.16" << 0;
    QTest::newRow("leading zero") << "1.0.016"
                                  << "1.0.16" << 0;
    QTest::newRow("same") << "1.0.16"
                          << "1.0.16" << 0;
    // A part that isn't wholly a number reads as zero: "16-beta" makes this 1.0.0, which is older
    // than 1.0.16.
    QTest::newRow("suffix reads as zero") << "1.0.16-beta"
                                          << "1.0.16" << -1;
    QTest::newRow("letter before number") << "v1.0.17"
                                          << "1.0.16" << -1;
    QTest::newRow("older") << "1.0.15"
                           << "1.0.16" << -1;
    QTest::newRow("empty middle part") << "1..16"
                                       << "1.0.16" << 0;
    QTest::newRow("empty text") << ""
                                << "0" << 0;
    QTest::newRow("empty against version") << ""
                                           << "1.0.16" << -1;
    QTest::newRow("trailing dot") << "1.0.16."
                                  << "1.0.16" << 0;
    // 99999999999 is above the int limit of 2147483647, so the part becomes zero and 1.0.0 is
    // compared with 1.0.16.
    QTest::newRow("beyond 32 bits reads as zero") << "1.0.99999999999"
                                                  << "1.0.16" << -1;
    // Subtracting these parts would give 4294967295, which doesn't fit an int; the parts have to
    // be compared, not subtracted.
    QTest::newRow("extremes do not overflow") << "2147483647"
                                              << "-2147483648" << 1;
}

void TestUpdateManager::compareVersions()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    const int result = UpdateManager::compareVersions(a, b);
    // Reduces the result to its sign, so 5 becomes 1 and -3 becomes -1; the size of the returned
    // number is not part of the contract. Swapping the arguments must flip that sign.
    QCOMPARE((result > 0) - (result < 0), order);
    const int reverse = UpdateManager::compareVersions(b, a);
    QCOMPARE((reverse > 0) - (reverse < 0), -order);
}

void TestUpdateManager::runningExeDigest()
{
    const QString digest = UpdateManager::runningExeSha256();
    QCOMPARE(digest, Sha256::hex(LauncherFixture::oldBuild()));
    QCOMPARE(digest, digest.toLower());

    // An executable that can't be read gives an empty digest rather than the hash of no data.
    UpdateManager::setExecutablePath(m_fixture->dir() + QStringLiteral("/missing"));
    QCOMPARE(UpdateManager::runningExeSha256(), QString());
}

void TestUpdateManager::qtRuntimePresent()
{
    QVERIFY(!UpdateManager::qtRuntimePresent());
    // The full version name alone doesn't count: the dynamic loader looks for libQt6Core.so.6, so
    // that exact name has to be in the folder.
    QVERIFY(LauncherFixture::writeFile(
        m_fixture->dir() + QStringLiteral("/libQt6Core.so.6.4.2"), "elf"));
    QVERIFY(!UpdateManager::qtRuntimePresent());
    QVERIFY(
        LauncherFixture::writeFile(m_fixture->dir() + QStringLiteral("/libQt6Core.so.6"), "elf"));
    QVERIFY(UpdateManager::qtRuntimePresent());
}

void TestUpdateManager::scriptText_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("quotedFolder");

    QTest::newRow("plain") << "launcher"
                           << "launcher";
    QTest::newRow("space") << "My Games"
                           << "My Games";
    // Inside single quotes the shell has no escape, so a quote is written as '\'' : close the
    // string, add an escaped quote, open it again. The doubled backslash is C++ escaping.
    QTest::newRow("single quote") << "Tarnwick's"
                                  << "Tarnwick'\\''s";
    // Percent signs followed by digits look like QString::arg() placeholders and must come through
    // unchanged.
    QTest::newRow("percent digit") << "100%1 sure %3%2"
                                   << "100%1 sure %3%2";
    QTest::newRow("all of them") << "it's %1 'done'"
                                 << "it'\\''s %1 '\\''done'\\''";
}

void TestUpdateManager::scriptText()
{
    QFETCH(QString, folder);
    QFETCH(QString, quotedFolder);
    // The root goes into the expected text unescaped, so a quote in it would make the expectation
    // wrong.
    QVERIFY(!m_fixture->root().contains(QLatin1Char('\'')));

    const QString dir = m_fixture->root() + QLatin1Char('/') + folder;
    QVERIFY(QDir().mkpath(dir));
    const QString exe = dir + QStringLiteral("/tarnwick-launcher");
    QVERIFY(LauncherFixture::writeFile(exe, LauncherFixture::oldBuild()));
    UpdateManager::setExecutablePath(exe);

    UpdateManager updater;
    aim(updater);
    QVERIFY(updater.stageAndRestart(LauncherFixture::newBuild("script")));

    const QString quotedExe =
        m_fixture->root() + QLatin1Char('/') + quotedFolder + QStringLiteral("/tarnwick-launcher");
    const QString expected =
        expectedScript(m_fixture->pid(), quotedExe + QStringLiteral(".new"), quotedExe);
    // Checks the text twice, once from the function that composes it and once from the file that
    // staging wrote.
    QCOMPARE(UpdateManager::restartScript(m_fixture->pid(), exe + QStringLiteral(".new"), exe),
        expected);
    // The script waits for the stand-in, so it is still there to be read.
    QCOMPARE(QString::fromLocal8Bit(LauncherFixture::readFile(m_fixture->script())), expected);
    QVERIFY(QFileInfo(m_fixture->script()).permissions() & EXECUTABLE);
    QCOMPARE(LauncherFixture::readFile(exe + QStringLiteral(".new")),
        LauncherFixture::newBuild("script"));

    finishScript();
    QCOMPARE(LauncherFixture::readFile(exe), LauncherFixture::newBuild("script"));
    // The script starts the new build in the background, so the marker may appear after the script
    // is gone; hence the polling. This executable has its own folder, and the marker is read from
    // there.
    QTRY_COMPARE(
        LauncherFixture::readFile(dir + QStringLiteral("/started")), QByteArray("script\n"));
}

void TestUpdateManager::staleScriptReplaced_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("read-only leftover") << "file";
    QTest::newRow("link planted at the name") << "link";
}

void TestUpdateManager::staleScriptReplaced()
{
    QFETCH(QString, kind);
    const QString elsewhere = m_fixture->root() + QStringLiteral("/elsewhere.sh");
    QVERIFY(LauncherFixture::writeFile(elsewhere, "echo stale\n"));
    // A read-only file can't be opened for writing by an ordinary user, and writing through a link
    // would change its target. Both leftovers therefore have to be removed and replaced by a new
    // file.
    if (kind == QLatin1String("file")) {
        QVERIFY(LauncherFixture::writeFile(m_fixture->script(), "#!/bin/sh\nexit 3\n"));
        QVERIFY(QFile::setPermissions(m_fixture->script(), QFile::ReadOwner));
    } else {
        QVERIFY(QFile::link(elsewhere, m_fixture->script()));
    }

    UpdateManager updater;
    aim(updater);
    QVERIFY(updater.stageAndRestart(LauncherFixture::newBuild("fresh")));
    QVERIFY(!QFileInfo(m_fixture->script()).isSymLink());
    QVERIFY(LauncherFixture::readFile(m_fixture->script()).contains("mv '"));
    // Whatever the old name pointed at is left alone.
    QCOMPARE(LauncherFixture::readFile(elsewhere), QByteArray("echo stale\n"));

    finishScript();
    QTRY_COMPARE(LauncherFixture::readFile(m_fixture->marker()), QByteArray("fresh\n"));
}

void TestUpdateManager::stagingFailsWithoutWritableFolder_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("folder without write permission") << true;
    QTest::newRow("folder gone") << false;
}

void TestUpdateManager::stagingFailsWithoutWritableFolder()
{
    QFETCH(bool, readOnly);
    QString exe = m_fixture->exe();
    if (readOnly) {
        if (runningAsRoot())
            QSKIP("root writes into read-only folders");
        // The owner keeps read and execute, so the folder can still be entered and listed, but no
        // file can be created in it.
        QVERIFY(QFile::setPermissions(m_fixture->dir(),
            QFile::ReadOwner | QFile::ExeOwner | QFile::ReadUser | QFile::ExeUser));
    } else {
        exe = m_fixture->root() + QStringLiteral("/gone/tarnwick-launcher");
    }
    UpdateManager::setExecutablePath(exe);

    UpdateManager updater;
    aim(updater);
    QVERIFY(!updater.stageAndRestart(LauncherFixture::newBuild("never")));
    // A failed staging must leave neither half behind: no staged build and no script that would
    // try to swap it in.
    QVERIFY(!QFile::exists(exe + QStringLiteral(".new")));
    QVERIFY(!QFile::exists(m_fixture->script()));
}

void TestUpdateManager::swapReplacesAndRestarts()
{
    UpdateManager updater;
    aim(updater);
    QVERIFY(updater.stageAndRestart(LauncherFixture::newBuild("swapped")));
    QVERIFY(QFile::exists(m_fixture->staged()));
    QVERIFY(QFile::exists(m_fixture->script()));
    QCOMPARE(LauncherFixture::readFile(m_fixture->exe()), LauncherFixture::oldBuild());
    QVERIFY(!QFile::exists(m_fixture->marker()));

    m_fixture->end();
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(m_fixture->script()), 10000);
    QVERIFY(!QFile::exists(m_fixture->staged()));
    QCOMPARE(LauncherFixture::readFile(m_fixture->exe()), LauncherFixture::newBuild("swapped"));
    QVERIFY(QFileInfo(m_fixture->exe()).permissions() & EXECUTABLE);
    QTRY_COMPARE(LauncherFixture::readFile(m_fixture->marker()), QByteArray("swapped\n"));
}

void TestUpdateManager::archiveSwapReplacesBundle()
{
    const QString dir = m_fixture->dir();
    QVERIFY(QDir().mkpath(dir + QStringLiteral("/lib")));
    QVERIFY(LauncherFixture::writeFile(dir + QStringLiteral("/lib/libcore.so.1"), "old library"));
    QVERIFY(LauncherFixture::writeFile(dir + QStringLiteral("/keep.txt"), "not in the archive"));
    // The running launcher holds its libraries open; they must keep their old bytes.
    QFile openLibrary(dir + QStringLiteral("/lib/libcore.so.1"));
    // Opened before staging, so the handle stays on the old file. It reads the old bytes later
    // only if the update puts a new file under the name instead of overwriting the existing one.
    QVERIFY(openLibrary.open(QIODevice::ReadOnly));

    // Covers entry forms that must be accepted: a folder with a trailing slash, a path starting
    // with "./", a link whose parent folder has no entry of its own, a link with ".." that stays
    // inside the launcher's folder, and an executable name in unusual case.
    const QByteArray zip =
        ZipBuilder()
            .dir(QStringLiteral("lib/"))
            .file(QStringLiteral("lib/libcore.so.1"), "new library", 0755)
            .link(QStringLiteral("lib/libcore.so"), QStringLiteral("libcore.so.1"))
            .link(QStringLiteral("plugins/core"), QStringLiteral("../lib"))
            .file(QStringLiteral("./share/readme.txt"), "readme", 0640)
            .file(QStringLiteral("tarnwicklauncher.EXE"), LauncherFixture::newBuild("bundle"), 0755)
            .build();
    QVERIFY(!zip.isEmpty());

    UpdateManager updater;
    aim(updater);
    QVERIFY(updater.stageZipAndRestart(zip));

    QCOMPARE(LauncherFixture::readFile(dir + QStringLiteral("/lib/libcore.so.1")),
        QByteArray("new library"));
    QCOMPARE(openLibrary.readAll(), QByteArray("old library"));
    // The mask keeps the owner, group and other digits and drops the user digit, which describes
    // whoever runs the test. Mode 0755 thus compares as 0x7055, and 0640 below as 0x6040.
    QCOMPARE(QFileInfo(dir + QStringLiteral("/lib/libcore.so.1")).permissions() & 0x7077,
        QFileDevice::Permissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
            | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    QCOMPARE(QFileInfo(dir + QStringLiteral("/share/readme.txt")).permissions() & 0x7077,
        QFileDevice::Permissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    QCOMPARE(QFileInfo(dir + QStringLiteral("/lib/libcore.so")).symLinkTarget(),
        dir + QStringLiteral("/lib/libcore.so.1"));
    // Reads through two links: plugins/core leads to lib, and libcore.so there leads to
    // libcore.so.1.
    QCOMPARE(LauncherFixture::readFile(dir + QStringLiteral("/plugins/core/libcore.so")),
        QByteArray("new library"));
    QCOMPARE(LauncherFixture::readFile(dir + QStringLiteral("/keep.txt")),
        QByteArray("not in the archive"));
    // The executable entry is staged, not unpacked under its own name.
    QVERIFY(!QFile::exists(dir + QStringLiteral("/tarnwicklauncher.EXE")));
    QCOMPARE(LauncherFixture::readFile(m_fixture->staged()), LauncherFixture::newBuild("bundle"));

    finishScript();
    QCOMPARE(LauncherFixture::readFile(m_fixture->exe()), LauncherFixture::newBuild("bundle"));
    QVERIFY(QFileInfo(m_fixture->exe()).permissions() & EXECUTABLE);
    QTRY_COMPARE(LauncherFixture::readFile(m_fixture->marker()), QByteArray("bundle\n"));
    // No temporary names are left behind.
    for (const QString &entry : LauncherFixture::listing(dir))
        QVERIFY2(!entry.contains(QLatin1String(".tarnwick")), qPrintable(entry));
}

void TestUpdateManager::archiveRefused_data()
{
    QTest::addColumn<QByteArray>("zip");
    QTest::addColumn<QString>("outside");

    // outside: a path below the fixture's root, outside the launcher's folder,
    // that a refused archive must not create.
    const QByteArray exe = LauncherFixture::newBuild("refused");
    const QString escape = QStringLiteral("escaped.txt");
    // Begins with two good entries, so a row is refused for what it adds. If entries were unpacked
    // before all were checked, first.txt would show up in the folder.
    auto base = [&exe] {
        return ZipBuilder()
            .file(QStringLiteral("first.txt"), "first")
            .file(QStringLiteral("TarnwickLauncher.exe"), exe, 0755);
    };

    QTest::newRow("absolute path")
        << base().file(QStringLiteral("%1/absolute.txt").arg(TestEnv::root()), "x").build()
        << QStringLiteral("%1/absolute.txt").arg(TestEnv::root());
    QTest::newRow("parent folder")
        << base().file(QStringLiteral("../escaped.txt"), "x").build() << escape;
    // lib goes down one level and the two ".." go up two, ending beside the launcher's folder.
    QTest::newRow("parent inside the path")
        << base().file(QStringLiteral("lib/../../escaped.txt"), "x").build() << escape;
    QTest::newRow("link to an absolute path")
        << base().link(QStringLiteral("etc"), QStringLiteral("/etc")).build() << QString();
    QTest::newRow("link climbing out")
        << base().link(QStringLiteral("lib/up"), QStringLiteral("../../escaped.txt")).build()
        << QString();
    // Resolved from lib, the target goes down to lib/x and up three levels, ending one above the
    // launcher's folder. Looking at the start of the target alone would miss this.
    QTest::newRow("link climbing back after descending")
        << base().link(QStringLiteral("lib/l"), QStringLiteral("x/../../..")).build() << QString();
    // The link itself stays inside the folder; the refusal comes from the second entry, whose path
    // passes through it.
    QTest::newRow("entry written through a link")
        << base()
               .link(QStringLiteral("self"), QStringLiteral("."))
               .file(QStringLiteral("self/file.txt"), "x")
               .build()
        << QString();
    QTest::newRow("no executable")
        << ZipBuilder().file(QStringLiteral("first.txt"), "first").build() << QString();
    // An executable entry with no bytes is refused just like a missing one.
    QTest::newRow("empty executable") << ZipBuilder()
                                             .file(QStringLiteral("first.txt"), "first")
                                             .file(QStringLiteral("TarnwickLauncher.exe"), {})
                                             .build()
                                      << QString();
    // Starts with the zip signature, so the refusal has to come from reading the archive and not
    // from its first bytes.
    QTest::newRow("not an archive") << QByteArray("PK\x03\x04 broken") << QString();
    QTest::newRow("empty body") << QByteArray() << QString();
}

void TestUpdateManager::archiveRefused()
{
    QFETCH(QByteArray, zip);
    QFETCH(QString, outside);
    if (outside.isEmpty())
        outside = QStringLiteral("escaped.txt");
    // Relative names are placed under the fixture's root; the absolute path row keeps its own
    // path.
    if (QFileInfo(outside).isRelative())
        outside = m_fixture->root() + QLatin1Char('/') + outside;
    // The absolute path lies outside the fixture's folder, so a file from an earlier run could
    // still be there and fail the check below. It is removed before the listing is taken.
    QFile::remove(outside);

    const QStringList before = LauncherFixture::listing(m_fixture->root());
    UpdateManager updater;
    aim(updater);
    QVERIFY(!updater.stageZipAndRestart(zip));
    // Equal listings mean that no unpacked file, staged build or script was left under the root.
    // The executable's bytes are checked separately below.
    QCOMPARE(LauncherFixture::listing(m_fixture->root()), before);
    QVERIFY(!QFile::exists(outside));
    QCOMPARE(LauncherFixture::readFile(m_fixture->exe()), LauncherFixture::oldBuild());
}

TARNWICK_TEST_GUILESS_MAIN(TestUpdateManager)
#include "tst_updatemanager.moc"
