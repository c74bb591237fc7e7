#include "base/crypto/sha256.h"
#include "base/runtime/runtimemanager.h"
#include "base/settings/settings.h"
#include "base/utils/nofollow.h"
#include "base/versions/digestcache.h"
#include "base/versions/installverifier.h"
#include "base/versions/manifeststore.h"
#include "base/versions/versioninstaller.h"
#include "installstate.h"
#include "testenv.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

namespace {

bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Overwrites the file in place and puts its modification time back exactly, as someone hiding a
// change would; only its change time shows it.
bool damageUnseen(const QString &path, const QByteArray &data)
{
    struct stat before
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &before) != 0)
        return false;
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite) || file.write(data) != data.size())
            return false;
    }
    const struct timespec times[2] = { before.st_atim, before.st_mtim };
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

const QByteArray GOOD = QByteArray(5 << 20, 'g');
const QByteArray OTHER = QByteArray(5 << 20, 'o');

}

class TestInstallVerifier : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void marksDamagedJars();
    void catchesWhatTheRecordCannotSee();
    void jarChangedBetweenRuns();
    void runtime_data();
    void runtime();
    void nothingInstalled();
    void linkedRuntimeLeftAlone_data();
    void linkedRuntimeLeftAlone();

private:
    // Runs the verifier to its end; the damaged versions and whether the runtime was.
    std::pair<QStringList, bool> verify();
    void installRuntime();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ManifestStore> m_store;
    std::unique_ptr<VersionInstaller> m_installer;
    std::unique_ptr<InstallVerifier> m_verifier;
    // The remark of the last run verify() saw to its end.
    QString m_remark;
};

void TestInstallVerifier::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    Settings::get().setGameDir(m_dir->path());
    m_store = std::make_unique<ManifestStore>();
    m_installer = std::make_unique<VersionInstaller>(nullptr, m_store.get());
    const QByteArray manifest = R"({"versions":[
        {"id":"1.0","url":"http://127.0.0.1:1/a.jar","sha256":")"
        + Sha256::hex(GOOD).toUtf8() + R"("},
        {"id":"1.1","url":"http://127.0.0.1:1/b.jar","sha256":")"
        + Sha256::hex(GOOD).toUpper().toUtf8() + R"("},
        {"id":"1.2","url":"http://127.0.0.1:1/c.jar","sha256":")"
        + Sha256::hex(GOOD).toUtf8() + R"("},
        {"id":"1.3","url":"http://127.0.0.1:1/d.jar","sha256":""}]})";
    QVERIFY(m_store->parseManifest(manifest));
    m_verifier = std::make_unique<InstallVerifier>(m_store.get(), m_installer.get());
}

void TestInstallVerifier::cleanup()
{
    m_verifier.reset();
    m_installer.reset();
    m_store.reset();
    m_dir.reset();
}

std::pair<QStringList, bool> TestInstallVerifier::verify()
{
    QSignalSpy finished(m_verifier.get(), &InstallVerifier::finished);
    QSignalSpy progress(m_verifier.get(), &InstallVerifier::progress);
    m_verifier->start();
    [&] {
        QVERIFY(m_verifier->isRunning());
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.size(), 1);
        QVERIFY(!m_verifier->isRunning());
        // Progress climbs to the whole of what was read.
        QVERIFY(!progress.isEmpty());
        qint64 last = -1;
        for (const QList<QVariant> &report : std::as_const(progress)) {
            QVERIFY(report.at(0).toLongLong() >= last);
            last = report.at(0).toLongLong();
        }
        QCOMPARE(progress.constLast().at(0), progress.constLast().at(1));
    }();
    if (finished.isEmpty())
        return {};
    m_remark = finished.at(0).at(2).toString();
    return { finished.at(0).at(0).toStringList(), finished.at(0).at(1).toBool() };
}

void TestInstallVerifier::installRuntime()
{
    const QString root = RuntimeManager::runtimeDir();
    QVERIFY(writeFile(RuntimeManager::javaExe(), "#!/bin/sh\n"));
    QVERIFY(writeFile(root + QStringLiteral("/lib/modules"), GOOD));
    QVERIFY(writeFile(root + QStringLiteral("/conf/security/java.security"), "policy"));
}

void TestInstallVerifier::marksDamagedJars()
{
    QVERIFY(writeFile(m_installer->jarPath(QStringLiteral("1.0")), GOOD));
    QVERIFY(writeFile(m_installer->jarPath(QStringLiteral("1.1")), OTHER));
    QVERIFY(writeFile(m_installer->jarPath(QStringLiteral("1.3")), OTHER));

    QSignalSpy known(m_installer.get(), &VersionInstaller::installStateKnown);
    const auto [damaged, runtimeDamaged] = verify();
    QCOMPARE(damaged, QStringList { QStringLiteral("1.1") });
    QVERIFY(!runtimeDamaged);
    // The marks follow the run without anyone asking first, and need no further read.
    QStringList announced;
    for (const QList<QVariant> &signal : std::as_const(known))
        announced.append(signal.at(0).toString());
    announced.sort();
    QCOMPARE(announced, (QStringList { QStringLiteral("1.0"), QStringLiteral("1.1") }));
    QCOMPARE(m_installer->needsInstall(m_store->versions().at(0)), std::optional<bool>(false));
    QCOMPARE(m_installer->needsInstall(m_store->versions().at(1)), std::optional<bool>(true));
}

void TestInstallVerifier::catchesWhatTheRecordCannotSee()
{
    const GameVersion version = m_store->versions().at(0);
    const QString jar = m_installer->jarPath(version.id);
    QVERIFY(writeFile(jar, GOOD));
    QCOMPARE(settledNeedsInstall(*m_installer, version), std::optional<bool>(false));

    // Damage below the file system (a failing disk) changes nothing a file's state shows: the
    // record, which matches the file as it is, still answers "installed".
    QVERIFY(writeFile(jar, OTHER));
    m_installer->digestCache()->record(jar, Sha256::hex(GOOD));
    QCOMPARE(m_installer->needsInstall(version), std::optional<bool>(false));
    // Reading it is what the explicit check is for.
    QCOMPARE(verify().first, QStringList { version.id });
    QCOMPARE(m_installer->needsInstall(version), std::optional<bool>(true));
}

void TestInstallVerifier::jarChangedBetweenRuns()
{
    const QString jar = m_installer->jarPath(QStringLiteral("1.2"));
    QVERIFY(writeFile(jar, GOOD));
    QCOMPARE(verify().first, QStringList());
    QVERIFY(writeFile(jar, OTHER));
    QCOMPARE(verify().first, QStringList { QStringLiteral("1.2") });
    QVERIFY(writeFile(jar, GOOD));
    QCOMPARE(verify().first, QStringList());
    QCOMPARE(m_installer->needsInstall(m_store->versions().at(2)), std::optional<bool>(false));
}

void TestInstallVerifier::runtime_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("damaged");
    QTest::newRow("intact") << QString() << false;
    QTest::newRow("file changed in place") << QStringLiteral("change") << true;
    QTest::newRow("file removed") << QStringLiteral("remove") << true;
    QTest::newRow("file added") << QStringLiteral("add") << false;
    QTest::newRow("reinstalled meanwhile") << QStringLiteral("reinstall") << false;
}

void TestInstallVerifier::runtime()
{
    QFETCH(QString, change);
    QFETCH(bool, damaged);
    installRuntime();
    // The first run records the runtime as it finds it.
    QCOMPARE(verify(), std::make_pair(QStringList(), false));
    QVERIFY(QFile::exists(InstallVerifier::runtimeStorePath()));

    const QString modules = RuntimeManager::runtimeDir() + QStringLiteral("/lib/modules");
    if (change == QLatin1String("change")) {
        QVERIFY(damageUnseen(modules, OTHER));
    } else if (change == QLatin1String("remove")) {
        QVERIFY(QFile::remove(modules));
    } else if (change == QLatin1String("add")) {
        QVERIFY(writeFile(RuntimeManager::runtimeDir() + QStringLiteral("/lib/extra"), "x"));
    } else if (change == QLatin1String("reinstall")) {
        // What a new install leaves: another runtime, and no records of the old one.
        QVERIFY(QFile::remove(InstallVerifier::runtimeStorePath()));
        QVERIFY(writeFile(modules, OTHER));
    }

    QCOMPARE(verify(), std::make_pair(QStringList(), damaged));
    QCOMPARE(m_remark, QString());
    // Only a runtime that is gone gets installed again by PLAY.
    QCOMPARE(RuntimeManager::isInstalled(), !damaged);
    QCOMPARE(QFileInfo::exists(RuntimeManager::runtimeDir()), !damaged);
    if (damaged) {
        installRuntime();
        QCOMPARE(verify(), std::make_pair(QStringList(), false));
    }
}

void TestInstallVerifier::nothingInstalled()
{
    QSignalSpy finished(m_verifier.get(), &InstallVerifier::finished);
    m_verifier->start();
    // Not inside start(): the caller connects and starts, then hears the end.
    QCOMPARE(finished.size(), 0);
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.at(0).at(0).toStringList(), QStringList());
    QCOMPARE(finished.at(0).at(1).toBool(), false);
}

void TestInstallVerifier::linkedRuntimeLeftAlone_data()
{
    QTest::addColumn<QString>("how");
    // "jre-11" made a link to the player's own JDK, or the whole runtime folder a link.
    QTest::newRow("runtime a link from the start") << QStringLiteral("link");
    QTest::newRow("runtime replaced by a link after a recorded check")
        << QStringLiteral("replaced");
    QTest::newRow("runtime folder above it a link") << QStringLiteral("folder");
}

void TestInstallVerifier::linkedRuntimeLeftAlone()
{
    QFETCH(QString, how);
    const QString runtime = RuntimeManager::runtimeDir();
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // The player's JDK, with files the launcher never recorded and one it would find changed.
    const QString own =
        home.filePath(how == QLatin1String("folder") ? QStringLiteral("runtime/jre-11")
                                                     : QStringLiteral("myjdk"));
    QVERIFY(writeFile(own + QStringLiteral("/bin/java"), "#!/bin/sh\n"));
    QVERIFY(writeFile(own + QStringLiteral("/lib/modules"), GOOD));
    QVERIFY(writeFile(own + QStringLiteral("/lib/mine/tool.jar"), "the player's"));
    if (how == QLatin1String("replaced")) {
        installRuntime();
        QCOMPARE(verify(), std::make_pair(QStringList(), false));
        QVERIFY(QDir(runtime).removeRecursively());
    }
    if (how == QLatin1String("folder")) {
        QVERIFY(QFile::link(home.filePath(QStringLiteral("runtime")), QFileInfo(runtime).path()));
    } else {
        QVERIFY(QDir().mkpath(QFileInfo(runtime).path()));
        QVERIFY(QFile::link(own, runtime));
    }
    QVERIFY(RuntimeManager::isInstalled());

    // Twice: whatever a first look might record, a changed file is never a reason to remove.
    for (int run = 0; run < 2; ++run) {
        const QStringList before = TestFiles::snapshotTree(home.path());
        QCOMPARE(verify(), std::make_pair(QStringList(), false));
        QCOMPARE(TestFiles::snapshotTree(home.path()), before);
        QVERIFY(TestFiles::readFile(own + QStringLiteral("/lib/mine/tool.jar")) == "the player's");
        QVERIFY(
            NoFollow::isLink(how == QLatin1String("folder") ? QFileInfo(runtime).path() : runtime));
        // The result says why the runtime was not judged.
        QVERIFY2(m_remark.contains(runtime), qPrintable(m_remark));
        QVERIFY(damageUnseen(own + QStringLiteral("/lib/modules"), OTHER));
    }
}

TARNWICK_TEST_GUILESS_MAIN(TestInstallVerifier)
#include "tst_installverifier.moc"
