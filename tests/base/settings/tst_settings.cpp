/*
 * Checks Settings and SessionStore against the one file they share: its creation, its permissions,
 * and how stored, empty and missing values read back. The tests use the same Settings::get()
 * object and the same file throughout, so their order matters. initTestCase() has to be the first
 * to touch the settings, and defaults() has to run before a test stores a value. fileView() and
 * fileMode() look at the file's keys and mode without using the store's getters.
 */
#include "base/account/sessionstore.h"
#include "base/settings/settings.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>

namespace {

const QString SERVER_ROOT = QStringLiteral(TARNWICK_SERVER_ROOT);

QString expectedFile()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Tarnwick/Launcher.conf");
}

// Gives the permission bits, or -1 when stat() fails. No mode equals -1, so a missing file fails
// the comparison instead of slipping through.
int fileMode(const QString &path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return st.st_mode & 07777;
}

// What another reader of the file sees, bypassing the store's own view.
QSettings fileView()
{
    // QSettings cannot be copied; returning it by value works because C++17 builds the object
    // directly in the caller.
    return QSettings(expectedFile(), QSettings::IniFormat);
}

}

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void defaults();
    void emptyValueIsNotAbsent_data();
    void emptyValueIsNotAbsent();
    void resolvedGameDir_data();
    void resolvedGameDir();
    void authIsOneUnit();
    void privateAfterEveryWrite_data();
    void privateAfterEveryWrite();
    void recreatedPrivate();
    void seesSecondWriter();
    void storedValueIsNotRewritten();
    void afterPlay_data();
    void afterPlay();
};

// QTest runs this before the other slots. Under umask 022 an ordinary new file would get 0644, so
// 0600 shows that the mode is restricted on purpose.
void TestSettings::initTestCase()
{
    ::umask(022);
    // Nothing has read settings yet, so the file must not exist before the first use.
    QVERIFY(!QFileInfo::exists(expectedFile()));
    Settings &settings = Settings::get();
    QCOMPARE(settings.fileName(), expectedFile());
    QVERIFY(QFileInfo::exists(expectedFile()));
    QCOMPARE(fileMode(expectedFile()), 0600);
}

void TestSettings::defaults()
{
    Settings &s = Settings::get();
    QCOMPARE(s.manifestUrl(), SERVER_ROOT + QStringLiteral("/manifest.json"));
    QCOMPARE(s.serverUrl(), SERVER_ROOT);
    QCOMPARE(s.javaPath(), QStringLiteral("java"));
    QCOMPARE(s.gameDir(),
        qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tarnwick/Tarnwick Launcher/game"));
    QCOMPARE(s.lastVersion(), QString());
    QCOMPARE(SessionStore::get().token(), QString());
    QCOMPARE(SessionStore::get().username(), QString());
    QCOMPARE(SessionStore::get().uuid(), QString());
}

using Setter = void (Settings::*)(const QString &);
using Getter = QString (Settings::*)() const;
// Member function pointers travel as data columns here, so one test body can cover five settings;
// QVariant needs their types declared.
Q_DECLARE_METATYPE(Setter)
Q_DECLARE_METATYPE(Getter)

void TestSettings::emptyValueIsNotAbsent_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<Setter>("setter");
    QTest::addColumn<Getter>("getter");
    QTest::newRow("manifestUrl") << "manifestUrl" << &Settings::setManifestUrl
                                 << &Settings::manifestUrl;
    QTest::newRow("serverUrl") << "serverUrl" << &Settings::setServerUrl << &Settings::serverUrl;
    QTest::newRow("javaPath") << "javaPath" << &Settings::setJavaPath << &Settings::javaPath;
    QTest::newRow("gameDir") << "gameDir" << &Settings::setGameDir << &Settings::gameDir;
    QTest::newRow("lastVersion") << "lastVersion" << &Settings::setLastVersion
                                 << &Settings::lastVersion;
}

// Takes a setting through three states: text stored, empty text stored, key removed. A stored
// empty text must read back as empty and not as the default, so a getter has to ask whether the
// key exists, not whether its value is empty.
void TestSettings::emptyValueIsNotAbsent()
{
    QFETCH(QString, key);
    QFETCH(Setter, setter);
    QFETCH(Getter, getter);
    Settings &s = Settings::get();

    (s.*setter)(QStringLiteral("  kept as given  "));
    QCOMPARE((s.*getter)(), QStringLiteral("  kept as given  "));
    QCOMPARE(fileView().value(key).toString(), QStringLiteral("  kept as given  "));

    (s.*setter)(QString());
    QCOMPARE((s.*getter)(), QString());
    QVERIFY(fileView().contains(key));

    s.remove(key);
    QVERIFY(!fileView().contains(key));
    // The default of lastVersion is itself empty, so a nonempty result cannot be expected there.
    if (key != QLatin1String("lastVersion"))
        QVERIFY(!(s.*getter)().isEmpty());
}

void TestSettings::resolvedGameDir_data()
{
    // "%h" stands for the home folder, "%d" for the default game directory.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("absent");
    QTest::addColumn<QString>("expected");
    QTest::newRow("absent") << QString() << true << QStringLiteral("%d");
    QTest::newRow("empty") << QString() << false << QStringLiteral("%d");
    QTest::newRow("blanks") << QStringLiteral("   ") << false << QStringLiteral("%d");
    QTest::newRow("tilde") << QStringLiteral("~") << false << QStringLiteral("%h");
    QTest::newRow("below tilde") << QStringLiteral("~/games/tarnwick") << false
                                 << QStringLiteral("%h/games/tarnwick");
    QTest::newRow("relative") << QStringLiteral("relgame") << false << QStringLiteral("%h/relgame");
    // Relative text is placed below the home folder and tidied: ./a/../relgame/ loses its dot
    // parts and last slash.
    QTest::newRow("relative with dots and slash")
        << QStringLiteral("./a/../relgame/") << false << QStringLiteral("%h/relgame");
    QTest::newRow("another user's tilde is a plain name")
        << QStringLiteral("~bob/game") << false << QStringLiteral("%h/~bob/game");
    QTest::newRow("absolute, as typed") << QStringLiteral("/srv/tarnwick//game/") << false
                                        << QStringLiteral("/srv/tarnwick//game/");
    QTest::newRow("tilde inside an absolute path")
        << QStringLiteral("/opt/~/game") << false << QStringLiteral("/opt/~/game");
    // Would fail if the path were built with QString::arg(), which takes %1 as a place marker.
    QTest::newRow("percent sign") << QStringLiteral("%1 dir") << false
                                  << QStringLiteral("%h/%1 dir");
}

void TestSettings::resolvedGameDir()
{
    QFETCH(QString, typed);
    QFETCH(bool, absent);
    QFETCH(QString, expected);
    Settings &s = Settings::get();

    const QString home = TestEnv::root() + QStringLiteral("/home");
    QCOMPARE(QDir::homePath(), home);
    const QString fallback =
        qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tarnwick/Tarnwick Launcher/game");
    // The marker is replaced at the front alone, so a later percent sign stays. For "%h/%1 dir",
    // mid(2) cuts off %h and leaves "/%1 dir" to be appended to the home folder.
    if (expected.startsWith(QLatin1String("%h")))
        expected = home + expected.mid(2);
    else if (expected == QLatin1String("%d"))
        expected = fallback;

    if (absent)
        s.remove(QStringLiteral("gameDir"));
    else
        s.setGameDir(typed);
    // For a stored ~ this gives the home folder, while gameDir() below must still give the ~
    // itself.
    QCOMPARE(s.resolvedGameDir(), expected);
    // The text stays as typed, for the settings page to show.
    QCOMPARE(s.gameDir(), absent ? fallback : typed);
    s.remove(QStringLiteral("gameDir"));
}

// Saving writes all three keys although the username is empty, and clearing removes all three. If
// an empty username were skipped, the name from an earlier session could stay beside the new
// token.
void TestSettings::authIsOneUnit()
{
    SessionStore::get().save(QStringLiteral("tok-1"), QString(), QStringLiteral("uuid-1"));
    {
        QSettings view = fileView();
        QCOMPARE(view.value(QStringLiteral("authToken")).toString(), QStringLiteral("tok-1"));
        QVERIFY(view.contains(QStringLiteral("authUsername")));
        QCOMPARE(view.value(QStringLiteral("authUuid")).toString(), QStringLiteral("uuid-1"));
    }
    QCOMPARE(SessionStore::get().token(), QStringLiteral("tok-1"));
    QCOMPARE(SessionStore::get().username(), QString());

    SessionStore::get().clear();
    QSettings view = fileView();
    QVERIFY(!view.contains(QStringLiteral("authToken")));
    QVERIFY(!view.contains(QStringLiteral("authUsername")));
    QVERIFY(!view.contains(QStringLiteral("authUuid")));
    QCOMPARE(SessionStore::get().token(), QString());
}

void TestSettings::privateAfterEveryWrite_data()
{
    QTest::addColumn<int>("umaskBits");
    QTest::addColumn<int>("kind");
    // The order must match the case numbers in the test, and the loop limit below must match the
    // length.
    const char *kinds[] = { "setter", "setAuth", "clearAuth", "raw value", "second writer" };
    // A new file would ordinarily get 0644 under umask 022 and 0666 under 0, so neither mask
    // yields 0600 by itself. Five kinds under two masks make ten rows.
    for (int mask : { 022, 0 }) {
        for (int kind = 0; kind < 5; ++kind)
            QTest::addRow("%s, umask %03o", kinds[kind], mask) << mask << kind;
    }
}

void TestSettings::privateAfterEveryWrite()
{
    QFETCH(int, umaskBits);
    QFETCH(int, kind);
    // The umask belongs to the whole process, so the old one is kept here and put back before the
    // mode is checked.
    const mode_t previous = ::umask(static_cast<mode_t>(umaskBits));
    Settings &s = Settings::get();
    switch (kind) {
    // arg() prints the mask in decimal, so 022 gives java-18 and 0 gives java-0.
    case 0:
        // A value of this row's own, so that it is written under this row's umask.
        s.setJavaPath(QStringLiteral("/usr/bin/java-%1").arg(umaskBits));
        break;
    case 1:
        SessionStore::get().save(QStringLiteral("t"), QStringLiteral("u"), QStringLiteral("i"));
        break;
    case 2:
        SessionStore::get().clear();
        break;
    case 3:
        s.setValue(QStringLiteral("profiles"), QStringLiteral("[]"));
        break;
    case 4: {
        // Another QSettings on the same file, as the profile store may keep.
        QSettings other(s.fileName(), QSettings::IniFormat);
        other.setValue(QStringLiteral("activeProfile"), QStringLiteral("version:1.0"));
        // Forces the write now, while this row's umask still applies, so that status() can report
        // how it went.
        other.sync();
        QCOMPARE(other.status(), QSettings::NoError);
        break;
    }
    }
    ::umask(previous);
    QCOMPARE(fileMode(s.fileName()), 0600);
}

// Deletes the file while the store is alive and has already set its mode once. The next write has
// to create it again, and with umask 0 nothing but the store's own care keeps the new file from
// being open to everyone.
void TestSettings::recreatedPrivate()
{
    Settings &s = Settings::get();
    const mode_t previous = ::umask(0);
    QVERIFY(QFile::remove(s.fileName()));
    s.setLastVersion(QStringLiteral("1.2"));
    ::umask(previous);
    QCOMPARE(fileMode(s.fileName()), 0600);
    QCOMPARE(fileView().value(QStringLiteral("lastVersion")).toString(), QStringLiteral("1.2"));
}

void TestSettings::seesSecondWriter()
{
    Settings &s = Settings::get();
    s.setServerUrl(QStringLiteral("http://127.0.0.1:1"));
    {
        // Leaving the block destroys this object, whose destructor writes the pending value,
        // before the getter is asked.
        QSettings other(s.fileName(), QSettings::IniFormat);
        other.setValue(QStringLiteral("serverUrl"), QStringLiteral("http://127.0.0.1:2"));
    }
    QCOMPARE(s.serverUrl(), QStringLiteral("http://127.0.0.1:2"));
}

void TestSettings::storedValueIsNotRewritten()
{
    // A write replaces the file (a new inode); a setting stored already must not cost one, but
    // a value another writer changed meanwhile must still be put back.
    auto inode = [](const QString &path) {
        struct stat st
        {
        };
        // Zero marks a failed stat() and is ruled out below; otherwise two failures would compare
        // as equal.
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    Settings &s = Settings::get();
    s.setManifestUrl(QStringLiteral("http://127.0.0.1:1/manifest.json"));
    const ino_t written = inode(s.fileName());
    QVERIFY(written != 0);
    s.setManifestUrl(QStringLiteral("http://127.0.0.1:1/manifest.json"));
    QCOMPARE(inode(s.fileName()), written);

    {
        QSettings other(s.fileName(), QSettings::IniFormat);
        other.setValue(QStringLiteral("manifestUrl"), QStringLiteral("http://127.0.0.1:2/m.json"));
    }
    // This is the text Settings stored last, but the file now holds the address with port 2.
    // Comparing with a remembered value would wrongly skip the write; the file's present value
    // decides.
    s.setManifestUrl(QStringLiteral("http://127.0.0.1:1/manifest.json"));
    QCOMPARE(fileView().value(QStringLiteral("manifestUrl")).toString(),
        QStringLiteral("http://127.0.0.1:1/manifest.json"));
    QCOMPARE(s.manifestUrl(), QStringLiteral("http://127.0.0.1:1/manifest.json"));
}

void TestSettings::afterPlay_data()
{
    QTest::addColumn<QVariant>("stored"); // the key's value in the file; invalid: no key
    QTest::addColumn<int>("expected"); // Settings::AfterPlay

    QTest::newRow("unset") << QVariant() << int(Settings::AfterPlay::KeepOpen);
    QTest::newRow("keep") << QVariant(QStringLiteral("keep")) << int(Settings::AfterPlay::KeepOpen);
    QTest::newRow("minimise") << QVariant(QStringLiteral("minimise"))
                              << int(Settings::AfterPlay::Minimise);
    QTest::newRow("hide") << QVariant(QStringLiteral("hide")) << int(Settings::AfterPlay::Hide);
    // The words are matched by exact case, so Hide is not hide and falls back to KeepOpen.
    QTest::newRow("unknown word") << QVariant(QStringLiteral("Hide"))
                                  << int(Settings::AfterPlay::KeepOpen);
}

void TestSettings::afterPlay()
{
    QFETCH(QVariant, stored);
    QFETCH(int, expected);

    Settings &s = Settings::get();
    if (stored.isValid())
        s.setValue(QStringLiteral("afterPlay"), stored);
    else
        s.remove(QStringLiteral("afterPlay"));
    QCOMPARE(int(s.afterPlay()), expected);
    // What is written is read back, in the file's own word.
    s.setAfterPlay(static_cast<Settings::AfterPlay>(expected));
    QCOMPARE(int(s.afterPlay()), expected);
    // Indexed by the enum's value, so the words must stand in the order KeepOpen, Minimise, Hide,
    // counted from 0. In the unknown word row the file changes from Hide to keep, because expected
    // is KeepOpen.
    const char *const words[] = { "keep", "minimise", "hide" };
    QCOMPARE(fileView().value(QStringLiteral("afterPlay")).toString(),
        QString::fromLatin1(words[expected]));
    s.remove(QStringLiteral("afterPlay"));
}

TARNWICK_TEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
