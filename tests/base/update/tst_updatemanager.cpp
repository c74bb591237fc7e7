#include "base/crypto/sha256.h"
#include "base/settings/settings.h"
#include "base/update/updatemanager.h"
#include "launcherfixture.h"
#include "signingkey.h"
#include "testarchive.h"
#include "testenv.h"
#include "testserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <unistd.h>

namespace {

const QFileDevice::Permissions EXECUTABLE = QFileDevice::ExeOwner;

TestServer::Response bodyResponse(const QByteArray &body, int status = 200)
{
    TestServer::Response response;
    response.status = status;
    response.body = body;
    return response;
}

// Every entry below path with a file's bytes or a link's target: what "byte-identical" compares.
QMap<QString, QByteArray> snapshot(const QString &path)
{
    // The key carries the path, the target of a link and the mode, and the value the bytes, so a
    // change in one of them makes two snapshots differ. Folders and links have an empty value.
    QMap<QString, QByteArray> entries;
    for (const QString &entry : LauncherFixture::listing(path)) {
        // listing() gives a link as "name -> target"; the part before the arrow is the path on
        // disk. QFileInfo::isFile() follows links, which is why links are excluded by isSymLink()
        // before reading.
        const QString name = entry.section(QStringLiteral(" -> "), 0, 0);
        const QFileInfo info(path + QLatin1Char('/') + name);
        entries.insert(
            entry + QStringLiteral(" mode ") + QString::number(int(info.permissions()), 16),
            info.isFile() && !info.isSymLink() ? LauncherFixture::readFile(info.filePath())
                                               : QByteArray());
    }
    return entries;
}

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

const char ROOT_IGNORES_READ_ONLY[] =
    "root writes into read-only folders: update.updatemanager.unprivileged runs this";

// The restart script as the launcher must write it, spelled out by hand.
QString expectedScript(qint64 pid, const QString &quotedStaged, const QString &quotedExe)
{
    return QStringLiteral("#!/bin/sh\n") + QStringLiteral("while kill -0 ") + QString::number(pid)
        + QStringLiteral(" 2>/dev/null; do sleep 0.5; done\n") + QStringLiteral("mv '")
        + quotedStaged + QStringLiteral("' '") + quotedExe + QStringLiteral("' || exit 1\n")
        + QStringLiteral("chmod +x '") + quotedExe + QStringLiteral("'\n") + QStringLiteral("'")
        + quotedExe + QStringLiteral("' &\n") + QStringLiteral("rm -f \"$0\"\n")
        + QStringLiteral("rmdir \"${0%/*}\"\n");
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
    void archiveCreatesNothingThroughLink();
    void archiveFailureKeepsOldBundle_data();
    void archiveFailureKeepsOldBundle();
    void unusableScriptFolderLeavesNothing_data();
    void unusableScriptFolderLeavesNothing();

    void checkDecision_data();
    void checkDecision();
    void checkIgnoresUnreachableManifest();
    void checkNeedsSignature_data();
    void checkNeedsSignature();
    void checkRefusesOlderManifest_data();
    void checkRefusesOlderManifest();
    void checkChoosesArchive_data();
    void checkChoosesArchive();
    void checkDefersToPackageManager_data();
    void checkDefersToPackageManager();
    void downloadOutcome_data();
    void downloadOutcome();
    void hostileDownloads_data();
    void hostileDownloads();
    void downloadResumesAfterLostConnection();
    void downloadIntoUnwritableFolder_data();
    void downloadIntoUnwritableFolder();

private:
    // The manifest with its placeholders filled in: %ROOT% the server, %SELF% the
    // stand-in's digest in upper case, %SINGLE%, %LINUX% and %BUNDLE% the digests
    // of the builds the server offers, %SINGLEUC% the first in upper case.
    QByteArray fill(QByteArray manifest) const;
    void serveManifest(const QByteArray &manifest, int status = 200);
    // Requests for the builds, not the manifest.
    int buildRequests() const;

    // Points the update at the fixture's stand-in instead of the test binary.
    void aim(UpdateManager &updater) const;
    // Ends the stand-in and waits until a started script has done its work.
    void finishScript();
    // A "readOnly" column: the launcher's folder without write permission, or gone.
    static void unwritableFolderRows();
    // Leaves the launcher no folder it may write into, as unwritableFolderRows() says. Returns
    // the executable path it leaves; empty when the folder kept its permissions.
    QString unwritableExe(bool readOnly);

    std::unique_ptr<LauncherFixture> m_fixture;
    std::unique_ptr<TestServer> m_server;
    QByteArray m_bundle;
};

// The executable path is static in UpdateManager, so it is set here for the objects the tests
// create later. The server has to listen before its url() can give the address for the manifest
// setting.
void TestUpdateManager::init()
{
    m_fixture = std::make_unique<LauncherFixture>();
    QVERIFY(m_fixture->isValid());
    QVERIFY(m_fixture->start());
    UpdateManager::setExecutablePath(m_fixture->exe());

    // The library in the archive is a second trace beside the executable: checkChoosesArchive()
    // looks for it on disk to see whether the bundle or the single build was taken.
    m_bundle =
        TestArchive::Builder()
            .file(QStringLiteral("lib/libcore.so.1"), "bundled library", 0755)
            .file(QStringLiteral("TarnwickLauncher.exe"), LauncherFixture::newBuild("bundle"))
            .build();
    QVERIFY(!m_bundle.isEmpty());
    m_server = std::make_unique<TestServer>();
    QVERIFY(m_server->listen());
    // The addresses serve builds with different names. A started build writes its name into the
    // marker file, so the tests can tell which download ended up running.
    m_server->route(
        "GET", QStringLiteral("/launcher"), bodyResponse(LauncherFixture::newBuild("single")));
    m_server->route(
        "GET", QStringLiteral("/launcher-linux"), bodyResponse(LauncherFixture::newBuild("linux")));
    m_server->route("GET", QStringLiteral("/bundle.zip"), bodyResponse(m_bundle));
    Settings::get().setManifestUrl(m_server->url(QStringLiteral("/versions.json")).toString());
}

void TestUpdateManager::cleanup()
{
    if (m_fixture)
        finishScript();
    m_fixture.reset();
    m_server.reset();
    UpdateManager::setExecutablePath({});
}

// Works on its own copy. %SINGLE% does not match inside %SINGLEUC%, because the character after
// SINGLE there is U and not a percent sign, so the order of these two replacements is free.
QByteArray TestUpdateManager::fill(QByteArray manifest) const
{
    // Manifests write %ROOT%/launcher, so a slash at the end of the address would come out
    // doubled.
    const QByteArray root = m_server->url().toString(QUrl::StripTrailingSlash).toUtf8();
    return manifest.replace("%ROOT%", root)
        .replace("%SELF%", Sha256::hex(LauncherFixture::oldBuild()).toUpper().toLatin1())
        .replace("%SINGLE%", Sha256::hex(LauncherFixture::newBuild("single")).toLatin1())
        .replace(
            "%SINGLEUC%", Sha256::hex(LauncherFixture::newBuild("single")).toUpper().toLatin1())
        .replace("%LINUX%", Sha256::hex(LauncherFixture::newBuild("linux")).toLatin1())
        .replace("%BUNDLE%", Sha256::hex(m_bundle).toLatin1());
}

// Publishes at the address that init() put into the settings, without a signature. The tests that
// use it set no trusted keys; those about signatures register the routes themselves.
void TestUpdateManager::serveManifest(const QByteArray &manifest, int status)
{
    m_server->route("GET",
        QStringLiteral("/versions.json"),
        TestServer::Response::json(fill(manifest), status));
}

// A result of 0 shows that the decision fell without a download, and 1 that exactly one of the
// three builds was fetched once.
int TestUpdateManager::buildRequests() const
{
    return int(m_server->requests(QStringLiteral("/launcher")).size()
        + m_server->requests(QStringLiteral("/launcher-linux")).size()
        + m_server->requests(QStringLiteral("/bundle.zip")).size());
}

// Has to come before the update starts, since the script is written with this process id and into
// this folder. A test that needs another temporary folder calls setTempDir() again afterwards.
void TestUpdateManager::aim(UpdateManager &updater) const
{
    updater.setTempDir(m_fixture->tempDir());
    updater.setWaitPid(m_fixture->pid());
}

void TestUpdateManager::finishScript()
{
    m_fixture->end();
    if (QFile::exists(m_fixture->script()))
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(m_fixture->script()), 10000);
}

void TestUpdateManager::unwritableFolderRows()
{
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("folder without write permission") << true;
    QTest::newRow("folder gone") << false;
}

// In the missing-folder case the static executable path moves to a folder that was not created,
// while the fixture's own executable stays where it is. The read-only case keeps the path and
// leaves the owner reading and entering the folder but not writing. Tests call runningAsRoot()
// first, as root would still be able to write there.
QString TestUpdateManager::unwritableExe(bool readOnly)
{
    if (!readOnly) {
        const QString gone = m_fixture->root() + QStringLiteral("/gone/tarnwick-launcher");
        UpdateManager::setExecutablePath(gone);
        return gone;
    }
    return QFile::setPermissions(m_fixture->dir(), QFile::ReadOwner | QFile::ExeOwner)
        ? m_fixture->exe()
        : QString();
}

// order is the sign expected for comparing a with b, and compareVersions() checks the reversed
// pair too.
void TestUpdateManager::compareVersions_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("order");

    QTest::newRow("patch newer") << "1.0.17"
                                 << "1.0.16" << 1;
    // Parts are compared as numbers from the left: 1 equals 1, then 1 is above 0 and settles it,
    // however many parts follow.
    QTest::newRow("minor newer, fewer parts") << "1.1"
                                              << "1.0.16" << 1;
    QTest::newRow("major only") << "2"
                                << "1.0.16" << 1;
    QTest::newRow("extra part") << "1.0.16.1"
                                << "1.0.16" << 1;
    QTest::newRow("trailing zero part") << "1.0.16.0"
                                        << "1.0.16" << 0;
    QTest::newRow("leading zero") << "1.0.016"
                                  << "1.0.16" << 0;
    QTest::newRow("same") << "1.0.16"
                          << "1.0.16" << 0;
    // A part that is not wholly a number counts as 0: 16-beta gives 1.0.0, which is below 1.0.16.
    // In the next row v1 becomes 0, so 0.0.17 is below 1.0.16 as well.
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
    // 99999999999 does not fit into 32 bits and counts as 0, so 1.0.0 is compared with 1.0.16.
    QTest::newRow("beyond 32 bits reads as zero") << "1.0.99999999999"
                                                  << "1.0.16" << -1;
    // A result formed by subtraction would be 4294967295, which wraps to -1 in 32 bits and turns
    // the order round.
    QTest::newRow("extremes do not overflow") << "2147483647"
                                              << "-2147483648" << 1;
}

void TestUpdateManager::compareVersions()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    const int result = UpdateManager::compareVersions(a, b);
    // Reduces the result to -1, 0 or 1, so compareVersions() may return whatever number has the
    // right sign: 5 becomes 1 minus 0, which is 1.
    QCOMPARE((result > 0) - (result < 0), order);
    const int reverse = UpdateManager::compareVersions(b, a);
    QCOMPARE((reverse > 0) - (reverse < 0), -order);
}

// The digest is taken from the file at the path set in init(), not from the test program. It has
// to be in lower case, and a path without a file gives an empty text instead of an error.
void TestUpdateManager::runningExeDigest()
{
    const QString digest = UpdateManager::runningExeSha256();
    QCOMPARE(digest, Sha256::hex(LauncherFixture::oldBuild()));
    QCOMPARE(digest, digest.toLower());

    UpdateManager::setExecutablePath(m_fixture->dir() + QStringLiteral("/missing"));
    QCOMPARE(UpdateManager::runningExeSha256(), QString());
}

// Asks for the exact name libQt6Core.so.6 in the executable's folder. The fully versioned file
// alone does not count, as the middle step shows. checkChoosesArchive() places the same file to
// have the bundle chosen over the single build.
void TestUpdateManager::qtRuntimePresent()
{
    QVERIFY(!UpdateManager::qtRuntimePresent());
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
    // Inside single quotes the shell has no escape, so the quote is closed, an escaped quote added
    // and a new quote opened: ' becomes '\''.
    QTest::newRow("single quote") << "Tarnwick's"
                                  << "Tarnwick'\\''s";
    // Text like %1 would be replaced if the script were put together with chained QString::arg()
    // calls, so the folder name has to come out unchanged.
    QTest::newRow("percent digit") << "100%1 sure %3%2"
                                   << "100%1 sure %3%2";
    QTest::newRow("all of them") << "it's %1 'done'"
                                 << "it'\\''s %1 '\\''done'\\''";
}

void TestUpdateManager::scriptText()
{
    QFETCH(QString, folder);
    QFETCH(QString, quotedFolder);
    // The expected text uses the root unescaped, so a quote in the temporary path itself would
    // make the comparison wrong.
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
    // The expected text is compared twice, with what restartScript() returns and with the file
    // that stageAndRestart() wrote, so the two cannot drift apart.
    QCOMPARE(UpdateManager::restartScript(m_fixture->pid(), exe + QStringLiteral(".new"), exe),
        expected);
    // The script waits for the stand-in, so it is still there to be read.
    QCOMPARE(QString::fromLocal8Bit(LauncherFixture::readFile(m_fixture->script())), expected);
    QVERIFY(QFileInfo(m_fixture->script()).permissions() & EXECUTABLE);
    // In a private folder of its own, which the script removes with itself.
    const QFileInfo scriptFolder(QFileInfo(m_fixture->script()).path());
    QCOMPARE(scriptFolder.path(), m_fixture->tempDir());
    // In Qt's flags 0x0070 stands for the group and 0x0007 for others, so this asserts that
    // neither has access to the folder.
    QCOMPARE(int(scriptFolder.permissions() & 0x0077), 0);
    QCOMPARE(LauncherFixture::readFile(exe + QStringLiteral(".new")),
        LauncherFixture::newBuild("script"));

    finishScript();
    QCOMPARE(LauncherFixture::readFile(exe), LauncherFixture::newBuild("script"));
    QTRY_COMPARE(
        LauncherFixture::readFile(dir + QStringLiteral("/started")), QByteArray("script\n"));
    // The script deletes itself first and its folder after that, so the folder may still be there
    // for a moment when finishScript() returns.
    QTRY_VERIFY(!QFileInfo::exists(scriptFolder.filePath()));
    QCOMPARE(LauncherFixture::listing(m_fixture->tempDir()), QStringList());
}

void TestUpdateManager::staleScriptReplaced_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("read-only leftover") << "file";
    QTest::newRow("link planted at the name") << "link";
    // Another user's entry in a shared folder is one nobody else may remove.
    QTest::newRow("folder planted at the name") << "folder";
}

// The update passes when the script goes into a new folder of its own and the planted entry is
// neither run, changed nor removed.
void TestUpdateManager::staleScriptReplaced()
{
    QFETCH(QString, kind);
    const QString elsewhere = m_fixture->root() + QStringLiteral("/elsewhere.sh");
    QVERIFY(LauncherFixture::writeFile(elsewhere, "echo stale\n"));
    // Planted at the script's name in the shared temporary folder.
    const QString planted = m_fixture->tempDir() + QStringLiteral("/tarnwick_launcher_update.sh");
    if (kind == QLatin1String("file")) {
        QVERIFY(LauncherFixture::writeFile(planted, "#!/bin/sh\nexit 3\n"));
        QVERIFY(QFile::setPermissions(planted, QFile::ReadOwner));
    } else if (kind == QLatin1String("link")) {
        QVERIFY(QFile::link(elsewhere, planted));
    } else {
        // A folder with something in it cannot be deleted like a file, and a plain rmdir fails on
        // it too.
        QVERIFY(QDir().mkpath(planted + QStringLiteral("/inside")));
    }
    const QStringList plantedListing = LauncherFixture::listing(m_fixture->tempDir());

    UpdateManager updater;
    aim(updater);
    QVERIFY(updater.stageAndRestart(LauncherFixture::newBuild("fresh")));
    QVERIFY(m_fixture->script() != planted);
    QVERIFY(!QFileInfo(m_fixture->script()).isSymLink());
    QVERIFY(LauncherFixture::readFile(m_fixture->script()).contains("mv '"));
    // Whatever sat at the name, and whatever it pointed at, is left alone.
    QCOMPARE(LauncherFixture::readFile(elsewhere), QByteArray("echo stale\n"));
    // The updater's own folder and the script in it share the tarnwick-update- prefix. With those
    // taken out, the listing has to equal the one made before the update.
    QStringList now = LauncherFixture::listing(m_fixture->tempDir());
    now.removeIf([](const QString &entry) {
        return entry.startsWith(QLatin1String("tarnwick-update-"));
    });
    QCOMPARE(now, plantedListing);
    if (kind == QLatin1String("file"))
        QCOMPARE(LauncherFixture::readFile(planted), QByteArray("#!/bin/sh\nexit 3\n"));

    finishScript();
    QTRY_COMPARE(LauncherFixture::readFile(m_fixture->marker()), QByteArray("fresh\n"));
}

void TestUpdateManager::stagingFailsWithoutWritableFolder_data()
{
    unwritableFolderRows();
}

// Both cases stop the new build from being written beside the executable. The call has to report
// this and must not leave a script, which would otherwise wait to move a file that is not there.
void TestUpdateManager::stagingFailsWithoutWritableFolder()
{
    QFETCH(bool, readOnly);
    if (readOnly && runningAsRoot())
        QSKIP(ROOT_IGNORES_READ_ONLY);
    const QString exe = unwritableExe(readOnly);
    QVERIFY(!exe.isEmpty());

    UpdateManager updater;
    aim(updater);
    QVERIFY(!updater.stageAndRestart(LauncherFixture::newBuild("never")));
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

// Libraries and other files are put in place at once, but the executable waits for the script as
// in a single-file update. That is why the library checks come before finishScript() and the check
// of the swapped executable after it.
void TestUpdateManager::archiveSwapReplacesBundle()
{
    const QString dir = m_fixture->dir();
    QVERIFY(QDir().mkpath(dir + QStringLiteral("/lib")));
    QVERIFY(LauncherFixture::writeFile(dir + QStringLiteral("/lib/libcore.so.1"), "old library"));
    QVERIFY(LauncherFixture::writeFile(dir + QStringLiteral("/keep.txt"), "not in the archive"));
    // The running launcher holds its libraries open; they must keep their old bytes.
    QFile openLibrary(dir + QStringLiteral("/lib/libcore.so.1"));
    QVERIFY(openLibrary.open(QIODevice::ReadOnly));

    // The entries cover a folder, a file replaced, a link to a file, a link to a folder whose
    // parent has no entry, a path starting with ./ and an executable name in other letter case.
    const QByteArray zip =
        TestArchive::Builder()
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
    // The open handle still reads the old bytes, which holds when a new file takes over the name;
    // writing into the existing file would have changed what the handle reads.
    QCOMPARE(openLibrary.readAll(), QByteArray("old library"));
    // QFileInfo also fills in the 0x0700 flags for the current user. The mask drops them and
    // leaves owner, group and others, here 0755 and below 0640.
    QCOMPARE(QFileInfo(dir + QStringLiteral("/lib/libcore.so.1")).permissions() & 0x7077,
        QFileDevice::Permissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
            | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    QCOMPARE(QFileInfo(dir + QStringLiteral("/share/readme.txt")).permissions() & 0x7077,
        QFileDevice::Permissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    QCOMPARE(QFileInfo(dir + QStringLiteral("/lib/libcore.so")).symLinkTarget(),
        dir + QStringLiteral("/lib/libcore.so.1"));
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
    // Both good entries stand ahead of the bad one. The executable rules out a refusal for lack of
    // one, and first.txt would show up if a refusal left behind what had been unpacked so far.
    auto base = [&exe] {
        return TestArchive::Builder()
            .file(QStringLiteral("first.txt"), "first")
            .file(QStringLiteral("TarnwickLauncher.exe"), exe, 0755);
    };

    QTest::newRow("absolute path")
        << base().file(QStringLiteral("%1/absolute.txt").arg(TestEnv::root()), "x").build()
        << QStringLiteral("%1/absolute.txt").arg(TestEnv::root());
    QTest::newRow("parent folder")
        << base().file(QStringLiteral("../escaped.txt"), "x").build() << escape;
    // One step down into lib and two up end one level above the launcher's folder.
    QTest::newRow("parent inside the path")
        << base().file(QStringLiteral("lib/../../escaped.txt"), "x").build() << escape;
    QTest::newRow("link to an absolute path")
        << base().link(QStringLiteral("etc"), QStringLiteral("/etc")).build() << QString();
    // Seen from lib, the first .. is the launcher's folder and the second leaves it.
    QTest::newRow("link climbing out")
        << base().link(QStringLiteral("lib/up"), QStringLiteral("../../escaped.txt")).build()
        << QString();
    // The target starts in lib at depth 1, goes to 2 with x, then to 1, 0 and -1, so it ends
    // outside although it first descends.
    QTest::newRow("link climbing back after descending")
        << base().link(QStringLiteral("lib/l"), QStringLiteral("x/../../..")).build() << QString();
    // The link to . stays inside the folder, yet an entry whose path passes through a link from
    // the archive is refused anyway.
    QTest::newRow("entry written through a link")
        << base()
               .link(QStringLiteral("self"), QStringLiteral("."))
               .file(QStringLiteral("self/file.txt"), "x")
               .build()
        << QString();
    QTest::newRow("no executable")
        << TestArchive::Builder().file(QStringLiteral("first.txt"), "first").build() << QString();
    // An executable entry with no bytes is refused like a missing one; installing it would replace
    // the launcher with an empty file.
    QTest::newRow("empty executable") << TestArchive::Builder()
                                             .file(QStringLiteral("first.txt"), "first")
                                             .file(QStringLiteral("TarnwickLauncher.exe"), {})
                                             .build()
                                      << QString();
    // Starts with the signature of a zip file, so a look at the first bytes alone would accept it.
    QTest::newRow("not an archive") << QByteArray("PK\x03\x04 broken") << QString();
    QTest::newRow("empty body") << QByteArray() << QString();
}

void TestUpdateManager::archiveRefused()
{
    QFETCH(QByteArray, zip);
    QFETCH(QString, outside);
    if (outside.isEmpty())
        outside = QStringLiteral("escaped.txt");
    if (QFileInfo(outside).isRelative())
        outside = m_fixture->root() + QLatin1Char('/') + outside;
    QFile::remove(outside);

    const QStringList before = LauncherFixture::listing(m_fixture->root());
    UpdateManager updater;
    aim(updater);
    QVERIFY(!updater.stageZipAndRestart(zip));
    // The listing covers the launcher's folder with the rest of the root, so an unpacked first.txt
    // or a staged build would show.
    QCOMPARE(LauncherFixture::listing(m_fixture->root()), before);
    QVERIFY(!QFile::exists(outside));
    QCOMPARE(LauncherFixture::readFile(m_fixture->exe()), LauncherFixture::oldBuild());
}

void TestUpdateManager::archiveCreatesNothingThroughLink()
{
    // A folder of the launcher's that leads elsewhere on disk: nothing may be made there,
    // not even the folders an entry would sit in.
    const QString elsewhere = m_fixture->root() + QStringLiteral("/elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    // Here the link is already on disk and the archive contains none, so checking the archive's
    // own entries is not enough to refuse it; the folders that exist have to be examined too.
    QVERIFY(QFile::link(elsewhere, m_fixture->dir() + QStringLiteral("/plugins")));
    const QByteArray zip =
        TestArchive::Builder()
            .file(QStringLiteral("TarnwickLauncher.exe"), LauncherFixture::newBuild("linked"), 0755)
            .dir(QStringLiteral("plugins/made/"))
            .file(QStringLiteral("plugins/made/deeper/file.txt"), "x")
            .build();
    QVERIFY(!zip.isEmpty());

    UpdateManager updater;
    aim(updater);
    QVERIFY(!updater.stageZipAndRestart(zip));
    QCOMPARE(LauncherFixture::listing(elsewhere), QStringList());
    QVERIFY(!QFile::exists(m_fixture->staged()));
    QCOMPARE(LauncherFixture::readFile(m_fixture->exe()), LauncherFixture::oldBuild());
}

void TestUpdateManager::archiveFailureKeepsOldBundle_data()
{
    // What stands in the old bundle's way, found only once the new libraries would have been
    // written; "script" makes the restart script impossible to write instead.
    QTest::addColumn<QString>("obstacle");
    QTest::newRow("a file where the old bundle has a folder") << "folder";
    QTest::newRow("entries below a link leading out") << "link";
    QTest::newRow("no restart script") << "script";
    QTest::newRow("an entry at the name of the staging folder") << "private";
}

// The folder at share/data.pak and the plugins link are made for each row. The row's value then
// decides which entry is added to the archive to run into an obstacle, or that the temporary
// folder is unusable.
void TestUpdateManager::archiveFailureKeepsOldBundle()
{
    QFETCH(QString, obstacle);
    const QString dir = m_fixture->dir();
    QVERIFY(QDir().mkpath(dir + QStringLiteral("/lib")));
    QVERIFY(LauncherFixture::writeFile(dir + QStringLiteral("/lib/libcore.so.1"), "old library"));
    QVERIFY(QFile::link(QStringLiteral("libcore.so.1"), dir + QStringLiteral("/lib/libcore.so")));
    QVERIFY(LauncherFixture::writeFile(dir + QStringLiteral("/readme.txt"), "old readme"));
    QVERIFY(QDir().mkpath(dir + QStringLiteral("/share/data.pak/inside")));
    const QString elsewhere = m_fixture->root() + QStringLiteral("/elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(QFile::link(elsewhere, dir + QStringLiteral("/plugins")));

    // Undoing the update would have to restore an existing library, link and text file and to
    // remove one library that was new.
    TestArchive::Builder zip;
    zip.file(QStringLiteral("lib/libcore.so.1"), "new library", 0755)
        .link(QStringLiteral("lib/libcore.so"), QStringLiteral("libcore.so.1"))
        .file(QStringLiteral("lib/libextra.so.1"), "new extra library", 0755)
        .file(QStringLiteral("readme.txt"), "new readme")
        .file(QStringLiteral("TarnwickLauncher.exe"), LauncherFixture::newBuild("mixed"), 0755);
    // These entries come last in the archive, after the ones that could be put in place.
    if (obstacle == QLatin1String("folder"))
        zip.file(QStringLiteral("share/data.pak"), "a file now");
    else if (obstacle == QLatin1String("link"))
        zip.file(QStringLiteral("plugins/made/file.txt"), "x");
    else if (obstacle == QLatin1String("private"))
        zip.file(QStringLiteral(".tarnwick-bundle/new/readme.txt"), "x");
    const QByteArray archive = zip.build();
    QVERIFY(!archive.isEmpty());

    UpdateManager updater;
    aim(updater);
    // Comes after aim(), which would set the fixture's usable temporary folder again.
    if (obstacle == QLatin1String("script"))
        updater.setTempDir(m_fixture->root() + QStringLiteral("/no such folder"));
    // The snapshot compares bytes, modes and link targets, where a listing of names would miss a
    // library that had been replaced under the same name.
    const QMap<QString, QByteArray> before = snapshot(m_fixture->root());
    QVERIFY(!updater.stageZipAndRestart(archive));

    // Not one new library beside the old executable, nothing staged, nothing left over.
    QCOMPARE(snapshot(m_fixture->root()), before);
    QCOMPARE(LauncherFixture::readFile(dir + QStringLiteral("/lib/libcore.so.1")),
        QByteArray("old library"));
    QVERIFY(!QFile::exists(m_fixture->staged()));
    QCOMPARE(LauncherFixture::listing(elsewhere), QStringList());
}

void TestUpdateManager::unusableScriptFolderLeavesNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("temporary folder missing") << "missing";
    QTest::newRow("temporary folder is a file") << "file";
}

// Unlike in stagingFailsWithoutWritableFolder(), the launcher's folder can be written here. The
// new build could be staged, but without a script nothing would move it in, so it has to be gone
// again afterwards.
void TestUpdateManager::unusableScriptFolderLeavesNothing()
{
    QFETCH(QString, kind);
    const QString temp = m_fixture->root() + QStringLiteral("/shared tmp");
    if (kind == QLatin1String("file"))
        QVERIFY(LauncherFixture::writeFile(temp, "not a folder"));

    UpdateManager updater;
    aim(updater);
    updater.setTempDir(temp);
    const QStringList before = LauncherFixture::listing(m_fixture->root());
    QVERIFY(!updater.stageAndRestart(LauncherFixture::newBuild("never")));
    // No stray staged executable that a later start could mistake for an update.
    QVERIFY(!QFile::exists(m_fixture->staged()));
    QCOMPARE(LauncherFixture::listing(m_fixture->root()), before);
    QCOMPARE(LauncherFixture::readFile(m_fixture->exe()), LauncherFixture::oldBuild());
}

// The rows treat 1.0.16 as the running version. Both "ready" and "mismatch" expect one download;
// "up to date" also stands for a manifest that cannot be used, which is passed over without an
// error.
void TestUpdateManager::checkDecision_data()
{
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("outcome"); // "up to date", "ready" or "mismatch"
    QTest::addColumn<QString>("version");
    QTest::addColumn<QByteArray>("build"); // the build that was started

    // Builds the launcher member with placeholders that fill() replaces later, because Qt Test
    // calls a data function before init() has created the server for the row.
    const auto launcher =
        [](const char *version, const char *sha256, const char *path = "/launcher") -> QByteArray {
        return QByteArray("\"launcher\": {\"version\": \"") + version + "\", \"url\": \"%ROOT%"
            + path + "\", \"sha256\": \"" + sha256 + "\"}";
    };
    const auto manifest = [](const QByteArray &members) -> QByteArray {
        return "{\"versions\": [], \"news\": [], " + members + "}";
    };

    QTest::newRow("same version, own digest in upper case")
        << manifest(launcher("1.0.16", "%SELF%")) << 200 << "up to date"
        << "" << QByteArray();
    QTest::newRow("same version, other digest")
        << manifest(launcher("1.0.16", "%SINGLE%")) << 200 << "ready"
        << "1.0.16" << QByteArray("single");
    // Never back to an older build, however genuine the manifest that names it.
    QTest::newRow("older version, other digest")
        << manifest(launcher("1.0.15", "%SINGLE%")) << 200 << "up to date"
        << "" << QByteArray();
    // As text 1.0.9 sorts after 1.0.16 because 9 is above 1; as numbers 9 is below 16, so it is
    // older.
    QTest::newRow("older by number, not by text")
        << manifest(launcher("1.0.9", "%SINGLE%")) << 200 << "up to date"
        << "" << QByteArray();
    QTest::newRow("older version without digest")
        << manifest(launcher("1.0.15", "")) << 200 << "up to date"
        << "" << QByteArray();
    QTest::newRow("newer version") << manifest(launcher("1.0.17", "%SINGLE%")) << 200 << "ready"
                                   << "1.0.17" << QByteArray("single");
    QTest::newRow("newer version, digest in upper case")
        << manifest(launcher("1.0.17", "%SINGLEUC%")) << 200 << "ready"
        << "1.0.17" << QByteArray("single");
    // A missing digest does not mean unchecked: the build is downloaded and then refused.
    QTest::newRow("newer version without digest")
        << manifest(launcher("1.0.17", "")) << 200 << "mismatch"
        << "1.0.17" << QByteArray();
    QTest::newRow("newer version with a wrong digest")
        << manifest(launcher("1.0.17", "%LINUX%")) << 200 << "mismatch"
        << "1.0.17" << QByteArray();
    // The general entry is older than the running version here, so the update has to come from the
    // Linux entry.
    QTest::newRow("linux entry preferred") << manifest(launcher("1.0.15", "%SINGLE%")
        + ", \"launcherLinux\": {\"version\": \"1.0.18\", "
          "\"url\": \"%ROOT%/launcher-linux\", \"sha256\": \"%LINUX%\"}")
                                           << 200 << "ready"
                                           << "1.0.18" << QByteArray("linux");
    // An unusable address makes the Linux entry count as absent, and the general entry with 1.0.17
    // decides.
    QTest::newRow("linux entry with an empty url ignored")
        << manifest(launcher("1.0.17", "%SINGLE%")
               + ", \"launcherLinux\": {\"version\": \"1.0.18\", "
                 "\"url\": \"\", \"sha256\": \"%LINUX%\"}")
        << 200 << "ready"
        << "1.0.17" << QByteArray("single");
    QTest::newRow("linux entry with a url of another type ignored")
        << manifest(launcher("1.0.17", "%SINGLE%")
               + ", \"launcherLinux\": {\"version\": \"1.0.18\", "
                 "\"url\": 7}")
        << 200 << "ready"
        << "1.0.17" << QByteArray("single");
    QTest::newRow("no launcher entry") << manifest("\"other\": 1") << 200 << "up to date"
                                       << "" << QByteArray();
    QTest::newRow("empty version") << manifest(launcher("", "%SINGLE%")) << 200 << "up to date"
                                   << "" << QByteArray();
    QTest::newRow("empty url") << manifest(
        "\"launcher\": {\"version\": \"1.0.17\", \"url\": \"\", \"sha256\": \"%SINGLE%\"}")
                               << 200 << "up to date"
                               << "" << QByteArray();
    // The number 2 would be newer than 1.0.16 if it were converted to text, but a version has to
    // be a string.
    QTest::newRow("version of another type") << manifest(
        "\"launcher\": {\"version\": 2, \"url\": \"%ROOT%/launcher\", \"sha256\": \"%SINGLE%\"}")
                                             << 200 << "up to date"
                                             << "" << QByteArray();
    QTest::newRow("not JSON") << QByteArray("<html>maintenance</html>") << 200 << "up to date"
                              << "" << QByteArray();
    QTest::newRow("JSON array") << QByteArray("[{\"launcher\": {}}]") << 200 << "up to date"
                                << "" << QByteArray();
    // The body alone would lead to an update; the status is what rules it out.
    QTest::newRow("server error with a manifest body")
        << manifest(launcher("1.0.17", "%SINGLE%")) << 500 << "up to date"
        << "" << QByteArray();
}

void TestUpdateManager::checkDecision()
{
    QFETCH(QByteArray, manifest);
    QFETCH(int, status);
    QFETCH(QString, outcome);
    QFETCH(QString, version);
    QFETCH(QByteArray, build);
    serveManifest(manifest, status);

    UpdateManager updater;
    aim(updater);
    QSignalSpy upToDate(&updater, &UpdateManager::upToDate);
    QSignalSpy available(&updater, &UpdateManager::updateAvailable);
    QSignalSpy ready(&updater, &UpdateManager::updateReady);
    QSignalSpy failed(&updater, &UpdateManager::updateFailed);
    QSignalSpy deferred(&updater, &UpdateManager::updateDeferred);
    updater.checkForUpdate();

    if (outcome == QLatin1String("up to date")) {
        // wait() needs a signal that arrives after it was called, so this also relies on
        // checkForUpdate() answering from the event loop and not directly.
        QVERIFY(upToDate.wait());
        QCOMPARE(available.size(), 0);
        QCOMPARE(buildRequests(), 0);
        QVERIFY(!QFile::exists(m_fixture->staged()));
        return;
    }
    // Counts both signals, so the wait ends with whichever outcome comes first.
    QTRY_COMPARE(ready.size() + failed.size(), 1);
    QCOMPARE(upToDate.size(), 0);
    QCOMPARE(deferred.size(), 0);
    // The update is announced before its bytes are checked, so a mismatch row gets this signal
    // too.
    QCOMPARE(available.size(), 1);
    QCOMPARE(available.at(0).at(0).toString(), version);
    QCOMPARE(buildRequests(), 1);
    if (outcome == QLatin1String("mismatch")) {
        QCOMPARE(
            failed.at(0).at(0).toString(), QStringLiteral("Checksum mismatch on launcher update"));
        // Bytes with the wrong digest must not get as far as a staged file or a script.
        QVERIFY(!QFile::exists(m_fixture->staged()));
        QVERIFY(!QFile::exists(m_fixture->script()));
        return;
    }
    QCOMPARE(ready.at(0).at(0).toString(), version);

    // The stand-in quits; the script swaps the build in and starts it.
    m_fixture->end();
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(m_fixture->script()), 10000);
    QCOMPARE(LauncherFixture::readFile(m_fixture->exe()), LauncherFixture::newBuild(build));
    QVERIFY(QFileInfo(m_fixture->exe()).permissions() & EXECUTABLE);
    QTRY_COMPARE(LauncherFixture::readFile(m_fixture->marker()), build + '\n');
}

// A manifest that cannot be reached is reported as up to date, not as a failed update, so that
// being offline raises no error.
void TestUpdateManager::checkIgnoresUnreachableManifest()
{
    Settings::get().setManifestUrl(TestEnv::closedAddress() + QStringLiteral("/versions.json"));

    UpdateManager updater;
    aim(updater);
    QSignalSpy upToDate(&updater, &UpdateManager::upToDate);
    QSignalSpy available(&updater, &UpdateManager::updateAvailable);
    QSignalSpy failed(&updater, &UpdateManager::updateFailed);
    updater.checkForUpdate();
    QVERIFY(upToDate.wait());
    QCOMPARE(upToDate.size(), 1);
    QCOMPARE(available.size(), 0);
    QCOMPARE(failed.size(), 0);
}

void TestUpdateManager::checkNeedsSignature_data()
{
    QTest::addColumn<QString>(
        "signature"); // "trusted", "second", "other key", "tampered", "missing"
    QTest::addColumn<bool>("applied");
    QTest::newRow("signed") << "trusted" << true;
    QTest::newRow("signed by the second trusted key") << "second" << true;
    QTest::newRow("unsigned") << "missing" << false;
    QTest::newRow("signed by another key") << "other key" << false;
    QTest::newRow("signature of other bytes") << "tampered" << false;
}

// Whatever is wrong with a signature, the check ends like one that found nothing new: upToDate is
// sent and no build is requested.
void TestUpdateManager::checkNeedsSignature()
{
    QFETCH(QString, signature);
    QFETCH(bool, applied);
    // trusted and second are given to the updater; other stays unknown to it, so its signature is
    // well formed but not accepted.
    SigningKey trusted;
    SigningKey second;
    SigningKey other;
    QVERIFY(trusted.isValid() && second.isValid() && other.isValid());

    // The placeholders are filled in before signing, because the signature has to cover the very
    // bytes that the server sends.
    const QByteArray manifest = fill("{\"versions\": [], \"launcher\": {\"version\": \"1.0.17\", "
                                     "\"url\": \"%ROOT%/launcher\", \"sha256\": \"%SINGLE%\"}}");
    m_server->route("GET", "/versions.json", TestServer::Response::json(manifest));
    const SigningKey &signer = signature == QLatin1String("second") ? second
        : signature == QLatin1String("other key")                   ? other
                                                                    : trusted;
    // One added space leaves the JSON meaning the same but changes the bytes, which is enough to
    // make the signature fail.
    const QByteArray signedBytes =
        signature == QLatin1String("tampered") ? manifest + ' ' : manifest;
    if (signature != QLatin1String("missing"))
        m_server->route("GET", "/versions.json.sig", bodyResponse(signer.sign(signedBytes)));

    UpdateManager updater;
    aim(updater);
    updater.setTrustedKeys({ trusted.publicKey(), second.publicKey() });
    QSignalSpy upToDate(&updater, &UpdateManager::upToDate);
    QSignalSpy available(&updater, &UpdateManager::updateAvailable);
    QSignalSpy ready(&updater, &UpdateManager::updateReady);
    updater.checkForUpdate();
    QCOMPARE(m_server->requests("/versions.json.sig").size(), 0); // not before the event loop
    if (!applied) {
        QVERIFY(upToDate.wait());
        QCOMPARE(available.size(), 0);
        QCOMPARE(buildRequests(), 0);
        QVERIFY(!QFile::exists(m_fixture->staged()));
        QCOMPARE(m_server->requests("/versions.json.sig").size(), 1);
        return;
    }
    QVERIFY(ready.wait());
    QCOMPARE(upToDate.size(), 0);
    QCOMPARE(available.size(), 1);
    QCOMPARE(buildRequests(), 1);
}

// A served manifest must not be older than the cached one. An equal serial is accepted, 100 after
// 200 is refused even for a newer build, and a missing serial is refused once a cached manifest
// had one.
void TestUpdateManager::checkRefusesOlderManifest_data()
{
    QTest::addColumn<QByteArray>("cachedSerial"); // the member's text; empty: no member
    QTest::addColumn<QByteArray>("servedSerial");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("applied");

    QTest::newRow("rebuild, newer manifest")
        << QByteArray("100") << QByteArray("200") << "1.0.16" << true;
    QTest::newRow("rebuild, manifest as new")
        << QByteArray("100") << QByteArray("100") << "1.0.16" << true;
    QTest::newRow("rebuild, older manifest")
        << QByteArray("200") << QByteArray("100") << "1.0.16" << false;
    QTest::newRow("newer build, older manifest")
        << QByteArray("200") << QByteArray("100") << "1.0.17" << false;
    QTest::newRow("newer build, no serial after one")
        << QByteArray("200") << QByteArray() << "1.0.17" << false;
    QTest::newRow("newer build, no serial ever")
        << QByteArray() << QByteArray() << "1.0.17" << true;
}

// Puts a signed manifest into the game folder as the one taken last, serves another signed by the
// same key, and lets the serials decide, since signature and digest are right in each row.
void TestUpdateManager::checkRefusesOlderManifest()
{
    QFETCH(QByteArray, cachedSerial);
    QFETCH(QByteArray, servedSerial);
    QFETCH(QString, version);
    QFETCH(bool, applied);
    SigningKey key;
    QVERIFY(key.isValid());
    QTemporaryDir game;
    QVERIFY(game.isValid());
    const QString previousGameDir = Settings::get().gameDir();
    // QVERIFY and QCOMPARE return from the function when they fail, so the shared setting is
    // restored by a guard. It is declared after game and therefore runs before that folder is
    // deleted.
    const auto restore = qScopeGuard([&] {
        Settings::get().setGameDir(previousGameDir);
    });
    Settings::get().setGameDir(game.path());

    const auto manifest = [&](const QByteArray &serial, const QByteArray &launcher) {
        return fill("{" + (serial.isEmpty() ? QByteArray() : "\"serial\": " + serial + ", ")
            + "\"versions\": [], \"launcher\": {\"version\": \"" + launcher
            + "\", \"url\": \"%ROOT%/launcher\", \"sha256\": \"%SINGLE%\"}}");
    };
    // The version list taken last, as the version manager keeps it.
    const QByteArray cached = manifest(cachedSerial, "1.0.16");
    const QString cachePath = game.path() + QStringLiteral("/versions_manifest.json");
    QVERIFY(LauncherFixture::writeFile(cachePath, cached));
    QVERIFY(LauncherFixture::writeFile(cachePath + QStringLiteral(".sig"), key.sign(cached)));
    const QByteArray served = manifest(servedSerial, version.toLatin1());
    m_server->route("GET", "/versions.json", TestServer::Response::json(served));
    m_server->route("GET", "/versions.json.sig", bodyResponse(key.sign(served)));

    UpdateManager updater;
    aim(updater);
    updater.setTrustedKeys({ key.publicKey() });
    QSignalSpy upToDate(&updater, &UpdateManager::upToDate);
    QSignalSpy ready(&updater, &UpdateManager::updateReady);
    updater.checkForUpdate();
    if (!applied) {
        QVERIFY(upToDate.wait());
        QCOMPARE(buildRequests(), 0);
        QVERIFY(!QFile::exists(m_fixture->staged()));
        return;
    }
    QVERIFY(ready.wait());
    QCOMPARE(ready.at(0).at(0).toString(), version);
    QCOMPARE(buildRequests(), 1);
}

// An archive entry needs both an address and a digest, and Qt's library has to lie beside the
// executable. If one of these is missing, the single build is taken instead.
void TestUpdateManager::checkChoosesArchive_data()
{
    QTest::addColumn<bool>("qtBeside");
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QString>("path");

    const QByteArray full = "{\"url\": \"%ROOT%/bundle.zip\", \"sha256\": \"%BUNDLE%\"}";
    QTest::newRow("bundle with its own Qt") << true << full << "/bundle.zip";
    QTest::newRow("bundle entry without digest")
        << true << QByteArray("{\"url\": \"%ROOT%/bundle.zip\"}") << "/launcher";
    QTest::newRow("bundle entry without url")
        << true << QByteArray("{\"sha256\": \"%BUNDLE%\"}") << "/launcher";
    QTest::newRow("no bundle entry") << true << QByteArray("null") << "/launcher";
    QTest::newRow("system Qt") << false << full << "/launcher";
}

void TestUpdateManager::checkChoosesArchive()
{
    QFETCH(bool, qtBeside);
    QFETCH(QByteArray, archive);
    QFETCH(QString, path);
    if (qtBeside) {
        QVERIFY(LauncherFixture::writeFile(
            m_fixture->dir() + QStringLiteral("/libQt6Core.so.6"), "elf"));
    }
    // The archive entry has no version of its own; the one announced comes from the launcher
    // entry.
    serveManifest("{\"launcher\": {\"version\": \"1.0.17\", \"url\": \"%ROOT%/launcher\", "
                  "\"sha256\": \"%SINGLE%\"}, \"launcherArchive\": "
        + archive + "}");

    UpdateManager updater;
    aim(updater);
    QSignalSpy available(&updater, &UpdateManager::updateAvailable);
    QSignalSpy ready(&updater, &UpdateManager::updateReady);
    updater.checkForUpdate();
    QVERIFY(ready.wait());
    QCOMPARE(available.at(0).at(0).toString(), QStringLiteral("1.0.17"));
    QCOMPARE(ready.at(0).at(0).toString(), QStringLiteral("1.0.17"));
    // Together these two lines show that the expected address was fetched and the other was not.
    QCOMPARE(buildRequests(), 1);
    QCOMPARE(m_server->requests(path).size(), 1);

    const bool bundle = path == QLatin1String("/bundle.zip");
    QCOMPARE(QFile::exists(m_fixture->dir() + QStringLiteral("/lib/libcore.so.1")), bundle);
    m_fixture->end();
    QTRY_COMPARE(LauncherFixture::readFile(m_fixture->marker()),
        bundle ? QByteArray("bundle\n") : QByteArray("single\n"));
}

// readOnly false means a missing folder, except in the packaged rows, where the folder is left as
// it is and the value is not used.
void TestUpdateManager::checkDefersToPackageManager_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("launcherVersion");
    QTest::addColumn<QByteArray>("digest");
    QTest::addColumn<bool>("deferred");
    QTest::addColumn<bool>("packaged"); // built for a package, in a folder it may write

    QTest::newRow("read-only folder, newer build")
        << true << "1.0.17" << QByteArray("%SINGLE%") << true << false;
    QTest::newRow("read-only folder, own build")
        << true << "1.0.16" << QByteArray("%SELF%") << false << false;
    QTest::newRow("folder gone, newer build")
        << false << "1.0.17" << QByteArray("%SINGLE%") << true << false;
    // A distribution's own build of the same or an older number differs in digest only: the
    // package manager has nothing newer to offer.
    QTest::newRow("read-only folder, own version, other digest")
        << true << "1.0.16" << QByteArray("%SINGLE%") << false << false;
    QTest::newRow("folder gone, own version, other digest")
        << false << "1.0.16" << QByteArray("%SINGLE%") << false << false;
    QTest::newRow("read-only folder, older version, other digest")
        << true << "1.0.15" << QByteArray("%SINGLE%") << false << false;
    // Its folder writable (run as root, a writable prefix), a packaged build still leaves its
    // files to the package, and says so only for a newer build.
    QTest::newRow("packaged, writable folder, newer build")
        << false << "1.0.17" << QByteArray("%SINGLE%") << true << true;
    QTest::newRow("packaged, writable folder, own version, other digest")
        << false << "1.0.16" << QByteArray("%SINGLE%") << false << true;
    QTest::newRow("packaged, writable folder, older version")
        << false << "1.0.15" << QByteArray("%SINGLE%") << false << true;
}

// Expects one answer and no download in each row: updateDeferred with the new version when a newer
// build exists that the launcher may not install itself, upToDate when there is nothing newer.
void TestUpdateManager::checkDefersToPackageManager()
{
    QFETCH(bool, readOnly);
    QFETCH(QString, launcherVersion);
    QFETCH(QByteArray, digest);
    QFETCH(bool, deferred);
    QFETCH(bool, packaged);
    if (readOnly && runningAsRoot())
        QSKIP(ROOT_IGNORES_READ_ONLY);
    if (packaged)
        QVERIFY(QFileInfo(QFileInfo(m_fixture->exe()).absolutePath()).isWritable());
    else
        QVERIFY(!unwritableExe(readOnly).isEmpty());
    serveManifest("{\"launcher\": {\"version\": \"" + launcherVersion.toLatin1()
        + "\", \"url\": \"%ROOT%/launcher\", \"sha256\": \"" + digest + "\"}}");

    UpdateManager updater;
    aim(updater);
    // A fresh updater is not packaged in this build, so rows with false test the folder alone.
    QVERIFY(!updater.isPackaged());
    updater.setPackaged(packaged);
    QSignalSpy upToDate(&updater, &UpdateManager::upToDate);
    QSignalSpy available(&updater, &UpdateManager::updateAvailable);
    QSignalSpy deferrals(&updater, &UpdateManager::updateDeferred);
    updater.checkForUpdate();
    QTRY_COMPARE(upToDate.size() + deferrals.size(), 1);
    QCOMPARE(deferrals.size(), deferred ? 1 : 0);
    if (deferred)
        QCOMPARE(deferrals.at(0).at(0).toString(), launcherVersion);
    QCOMPARE(available.size(), 0);
    QCOMPARE(buildRequests(), 0);
    QVERIFY(!QFile::exists(m_fixture->script()));
    QCOMPARE(LauncherFixture::readFile(m_fixture->exe()), LauncherFixture::oldBuild());
}

void TestUpdateManager::downloadOutcome_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<QString>("sha256");
    QTest::addColumn<bool>("isArchive");
    QTest::addColumn<QString>("error"); // empty: staged and ready

    const QByteArray build = LauncherFixture::newBuild("direct");
    const QString digest = Sha256::hex(build);
    const QByteArray bundle =
        TestArchive::Builder().file(QStringLiteral("TarnwickLauncher.exe"), build).build();
    // Its digest is published correctly, so the archive passes the checksum and is refused at the
    // unpacking step.
    const QByteArray escaping = TestArchive::Builder()
                                    .file(QStringLiteral("TarnwickLauncher.exe"), build)
                                    .file(QStringLiteral("../escaped.txt"), "x")
                                    .build();
    const QString mismatch = QStringLiteral("Checksum mismatch on launcher update");

    QTest::newRow("digest matches") << build << 200 << false << digest << false << QString();
    QTest::newRow("digest in upper case")
        << build << 200 << false << digest.toUpper() << false << QString();
    // The # turns the mebibyte of padding into a shell comment, so the larger build still runs.
    const QByteArray big = build + '#' + QByteArray(1 << 20, 'x') + '\n';
    QTest::newRow("unknown length") << big << 200 << true << Sha256::hex(big) << false << QString();
    QTest::newRow("other bytes than published")
        << build + "tampered" << 200 << false << digest << false << mismatch;
    QTest::newRow("no digest published") << build << 200 << false << QString() << false << mismatch;
    // The body is the right build, so the status alone has to stop it.
    QTest::newRow("not found") << build << 404 << false << digest << false
                               << QStringLiteral("Not Found");
    QTest::newRow("archive") << bundle << 200 << false << Sha256::hex(bundle) << true << QString();
    // The digest is that of the executable inside, while the check covers the archive as a whole.
    QTest::newRow("archive with other bytes")
        << bundle << 200 << false << digest << true << mismatch;
    QTest::newRow("archive escaping the folder")
        << escaping << 200 << false << Sha256::hex(escaping) << true
        << QStringLiteral("Could not stage full update");
}

// Calls download() without a manifest, so the version is handed through to updateReady without
// being compared, and the digest alone decides about the bytes.
void TestUpdateManager::downloadOutcome()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(bool, chunked);
    QFETCH(QString, sha256);
    QFETCH(bool, isArchive);
    QFETCH(QString, error);
    TestServer::Response response = bodyResponse(body, status);
    response.chunked = chunked;
    m_server->route("GET", QStringLiteral("/build"), response);

    UpdateManager updater;
    aim(updater);
    QSignalSpy progress(&updater, &UpdateManager::updateProgress);
    QSignalSpy ready(&updater, &UpdateManager::updateReady);
    QSignalSpy failed(&updater, &UpdateManager::updateFailed);
    const QStringList before = LauncherFixture::listing(m_fixture->root());
    updater.download(m_server->url(QStringLiteral("/build")).toString(),
        sha256,
        QStringLiteral("1.0.30"),
        isArchive);
    QTRY_COMPARE(ready.size() + failed.size(), 1);

    if (!error.isEmpty()) {
        QVERIFY2(failed.at(0).at(0).toString().contains(error),
            qPrintable(failed.at(0).at(0).toString()));
        QCOMPARE(LauncherFixture::listing(m_fixture->root()), before);
        return;
    }
    QCOMPARE(ready.at(0).at(0).toString(), QStringLiteral("1.0.30"));
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last().at(0).toLongLong(), qint64(body.size()));
    // Reports pass through as the reply gives them: growing, never past the body,
    // with the length the server announced or none.
    qint64 previous = 0;
    for (const QList<QVariant> &report : std::as_const(progress)) {
        const qint64 received = report.at(0).toLongLong();
        const qint64 total = report.at(1).toLongLong();
        QVERIFY(received >= previous && received <= body.size());
        // A chunked answer has no announced length, and Qt then reports -1 as the total.
        QVERIFY(total == body.size() || (chunked && total == -1));
        previous = received;
    }
    // For an archive the staged file is the executable taken out of it, otherwise the body as
    // received.
    QCOMPARE(LauncherFixture::readFile(m_fixture->staged()),
        isArchive ? LauncherFixture::newBuild("direct") : body);
    m_fixture->end();
    QTRY_COMPARE(LauncherFixture::readFile(m_fixture->marker()), QByteArray("direct\n"));
}

void TestUpdateManager::hostileDownloads_data()
{
    QTest::addColumn<QString>("url"); // "%1" is the server's address
    QTest::addColumn<QString>("error");
    const QString schemes =
        QStringLiteral("Update download failed: only http and https addresses are accepted");
    QTest::newRow("local file") << QStringLiteral("file:///etc/hostname") << schemes;
    QTest::newRow("inline data") << QStringLiteral("data:,%23!/bin/sh") << schemes;
    QTest::newRow("announced above the bound") << QStringLiteral(
        "%1/huge") << QStringLiteral("Update download failed: the server's answer is too large");
}

void TestUpdateManager::hostileDownloads()
{
    QFETCH(QString, url);
    QFETCH(QString, error);
    // Announces 100,000,000,000 bytes, so the download has to be stopped by the announced length.
    const TestServer::Response huge = TestServer::Response::announcing(100000000000LL);
    m_server->route("GET", QStringLiteral("/huge"), huge);

    UpdateManager updater;
    aim(updater);
    QSignalSpy ready(&updater, &UpdateManager::updateReady);
    QSignalSpy failed(&updater, &UpdateManager::updateFailed);
    const QStringList before = LauncherFixture::listing(m_fixture->root());
    // The digest fits the local file of the first row, so reading it would pass the checksum; the
    // refusal has to come from the address alone.
    updater.download(url.arg(m_server->url().toString()),
        Sha256::hex(LauncherFixture::readFile(QStringLiteral("/etc/hostname"))),
        QStringLiteral("1.0.31"),
        false);
    QVERIFY(failed.wait(30000));
    QCOMPARE(failed.at(0).at(0).toString(), error);
    QCOMPARE(ready.size(), 0);
    // No partial download stays beside the executable.
    QCOMPARE(LauncherFixture::listing(m_fixture->root()), before);
    QCOMPARE(LauncherFixture::readFile(m_fixture->exe()), LauncherFixture::oldBuild());
}

void TestUpdateManager::downloadResumesAfterLostConnection()
{
    // Padded after its script's end so the cut falls well inside the build.
    const QByteArray build =
        LauncherFixture::newBuild("resumed") + '#' + QByteArray(1 << 20, 'x') + '\n';
    TestServer::Response response = bodyResponse(build);
    response.ranges = true;
    // Cuts the connection halfway, and ranges lets the server answer a request for the rest.
    response.closeAfter = build.size() / 2;
    m_server->route("GET", QStringLiteral("/build"), response);

    UpdateManager updater;
    aim(updater);
    updater.setRetryPauses({ 20, 40, 60 });
    QSignalSpy ready(&updater, &UpdateManager::updateReady);
    QSignalSpy failed(&updater, &UpdateManager::updateFailed);
    QSignalSpy retries(&updater, &UpdateManager::updateRetrying);
    updater.download(m_server->url(QStringLiteral("/build")).toString(),
        Sha256::hex(build),
        QStringLiteral("1.0.31"),
        false);
    QTRY_COMPARE(ready.size() + failed.size(), 1);
    QCOMPARE(ready.size(), 1);
    QVERIFY(!retries.isEmpty());
    // The second request asked for the second half only, and the staged build is whole.
    const QList<TestServer::Request> requests = m_server->requests(QStringLiteral("/build"));
    QVERIFY(requests.size() >= 2);
    // With 1,048,700 bytes, for example, the cut comes after 524,350, and the second request has
    // to say bytes=524350-. The range starts at the number of bytes already held, since byte
    // positions count from 0.
    QCOMPARE(requests.at(1).header("range"), "bytes=" + QByteArray::number(build.size() / 2) + '-');
    QCOMPARE(LauncherFixture::readFile(m_fixture->staged()), build);
    // The partial file is used up by the finished download; left behind, it would carry one of the
    // names StaleFiles looks for.
    QVERIFY(!QFile::exists(m_fixture->exe() + QStringLiteral(".part")));
    m_fixture->end();
    QTRY_COMPARE(LauncherFixture::readFile(m_fixture->marker()), QByteArray("resumed\n"));
}

void TestUpdateManager::downloadIntoUnwritableFolder_data()
{
    unwritableFolderRows();
}

// The build is served with the right digest, so the folder is the one thing that can go wrong.
// Both rows have to end with the same message.
void TestUpdateManager::downloadIntoUnwritableFolder()
{
    QFETCH(bool, readOnly);
    if (readOnly && runningAsRoot())
        QSKIP(ROOT_IGNORES_READ_ONLY);
    const QString exe = unwritableExe(readOnly);
    QVERIFY(!exe.isEmpty());

    UpdateManager updater;
    aim(updater);
    QSignalSpy ready(&updater, &UpdateManager::updateReady);
    QSignalSpy failed(&updater, &UpdateManager::updateFailed);
    updater.download(m_server->url(QStringLiteral("/launcher")).toString(),
        Sha256::hex(LauncherFixture::newBuild("single")),
        QStringLiteral("1.0.17"),
        false);
    QVERIFY(failed.wait());
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("Could not stage update"));
    QCOMPARE(ready.size(), 0);
    QVERIFY(!QFile::exists(exe + QStringLiteral(".new")));
    QVERIFY(!QFile::exists(m_fixture->script()));
    // The launcher goes on running as it was.
    QCOMPARE(LauncherFixture::readFile(m_fixture->exe()), LauncherFixture::oldBuild());
}

TARNWICK_TEST_GUILESS_MAIN(TestUpdateManager)
#include "tst_updatemanager.moc"
