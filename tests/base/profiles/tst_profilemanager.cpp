/*
 * Drives the process-wide profile store through loading, saving, renaming, removing, choosing the
 * active entry, and building JVM arguments. The store outlives each test, so init() empties it
 * before every test run and each test then builds the profiles it needs. Loading can only be
 * observed at a fresh start, so those checks launch a probe process and compare its tab-separated
 * lines with what describe() builds. Stored data is read back through separate QSettings objects
 * on the same file, which lets a test compare the file with the store's in-memory list. Most tests
 * take their rows from a function of the same name ending in _data.
 */
#include "base/profiles/profilemanager.h"
#include "base/settings/settings.h"
#include "makeprofile.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <sys/stat.h>

// saveChecks() passes LaunchProfile, and a list of them, through QTest columns, which carry their
// values as meta types.
Q_DECLARE_METATYPE(LaunchProfile)

namespace {

// Both keys are spelled out here because the tests seed and read the settings file directly. They
// have to match the keys the store uses, or the checks would look at entries the store does not
// touch.
const QString KEY_PROFILES = QStringLiteral("profiles");
const QString KEY_ACTIVE = QStringLiteral("activeProfile");

// Returns the permission bits of a file, or -1 if it cannot be examined, so a comparison with 0600
// also fails when the file does not exist.
int fileMode(const QString &path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // The mask strips the file type: a regular file with st_mode 0100600 gives 0600.
    return st.st_mode & 07777;
}

// What another reader of the settings file sees, bypassing the store's own view.
QVariant storedValue(const QString &key)
{
    QSettings view(Settings::get().fileName(), QSettings::IniFormat);
    // An absent key yields an invalid QVariant, which differs from a stored but empty byte array.
    return view.value(key);
}

// Tells a key that is gone from one that is stored with an empty value, a difference that reading
// it as a string would hide.
bool storedContains(const QString &key)
{
    QSettings view(Settings::get().fileName(), QSettings::IniFormat);
    return view.contains(key);
}

// Field order and tabs must equal what the probe prints per profile, since the two are compared as
// whole strings. A profile with only the name A and default memory becomes "A", an empty version,
// 512, 2048 and empty arguments, with a tab between each.
QString describe(const LaunchProfile &p)
{
    return QStringLiteral("%1\t%2\t%3\t%4\t%5")
        .arg(p.name, p.version)
        .arg(p.xms)
        .arg(p.xmx)
        .arg(p.extraJvmArgs);
}

// Keeps the list order, so comparing two results also checks the position of each profile.
QStringList describeAll(const QList<LaunchProfile> &profiles)
{
    QStringList lines;
    for (const LaunchProfile &p : profiles)
        lines << describe(p);
    return lines;
}

// Names in the order the store holds them, for tests that are about position rather than content.
QStringList names()
{
    QStringList result;
    for (const LaunchProfile &p : ProfileManager::get().profiles())
        result << p.name;
    return result;
}

// Runs a fresh process that loads the store from the settings file under `configHome`
// (the test's own when empty); returns its active entry followed by its profiles.
QStringList loadInNewProcess(const QString &configHome = QString())
{
    QProcess probe;
    // Without a config home the probe inherits this process's environment and so reads the
    // settings file the running test has just written.
    if (!configHome.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        probe.setProcessEnvironment(env);
    }
    probe.start(QStringLiteral(PROFILESTORE_PROBE), QStringList());
    // A probe that hangs for 30 seconds, crashes or exits with an error gives a one-element list
    // with its error output. The caller's comparison then fails and shows the reason.
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit
        || probe.exitCode() != 0)
        return { QStringLiteral("probe failed: ")
            + QString::fromUtf8(probe.readAllStandardError()) };
    QString out = QString::fromUtf8(probe.readAllStandardOutput());
    // The probe ends each line with a newline, and splitting with the last one in place would add
    // an empty entry at the end. Only one is cut: an empty active entry and no profiles print a
    // single newline, which becomes one empty string and not an empty list.
    if (out.endsWith(QLatin1Char('\n')))
        out.chop(1);
    return out.split(QLatin1Char('\n'));
}

}

// QTest calls init() before every data row and not just once per test function, so a row cannot
// see profiles left by the row before it.
class TestProfileManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void load_data();
    void load();
    void survivesRestart();

    void saveChecks_data();
    void saveChecks();
    void renameKeepsPosition_data();
    void renameKeepsPosition();
    void newProfileAppends();
    void persistedForm();
    void savedNameKeptAsGiven();

    void removeProfile_data();
    void removeProfile();
    void removeUnknown();
    void activeReadFromFile();

    void filePrivateAfterEveryWrite_data();
    void filePrivateAfterEveryWrite();

    void lockedArgs_data();
    void lockedArgs();
    void jvmArgs_data();
    void jvmArgs();
};

// With umask 022 a file created in the ordinary way would be readable by group and others, so the
// 0600 checks later depend on the store's own handling. A failure here stops the whole run, as the
// tests count on starting without profiles.
void TestProfileManager::initTestCase()
{
    ::umask(022);
    QVERIFY(ProfileManager::get().profiles().isEmpty());
}

void TestProfileManager::init()
{
    ProfileManager &store = ProfileManager::get();
    // Always removes the first entry until none is left. If a removal fails, QVERIFY returns from
    // init(), so the loop cannot spin forever.
    while (!store.profiles().isEmpty())
        QVERIFY(store.remove(store.profiles().constFirst().name));
    // Removing profiles clears the active entry only when it names the removed profile. A value
    // such as "version:B" would survive the loop above and leak into the next test, so the key is
    // dropped directly.
    Settings::get().remove(KEY_ACTIVE);
}

void TestProfileManager::load_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QStringList>("expected");

    // The rows store a QByteArray because that is the type the store itself writes, as
    // persistedForm() checks.
    auto bytes = [](const char *json) {
        return QVariant(QByteArray(json));
    };
    const QString defaults = describe(profile(QStringLiteral("A")));

    // An invalid QVariant tells load() to leave the key out altogether, while the next row stores
    // it with empty content.
    QTest::newRow("absent") << QVariant() << QStringList();
    QTest::newRow("empty") << bytes("") << QStringList();
    // The array is cut off before its closing brackets. Nothing is salvaged from it, although the
    // name can be read up to that point.
    QTest::newRow("not JSON") << bytes("[{\"name\":\"A\"") << QStringList();
    QTest::newRow("an object") << bytes("{\"name\":\"A\"}") << QStringList();
    // Elements that are not objects are skipped one by one and the rest still load. The nested
    // array is not searched, so B does not appear and C does.
    QTest::newRow("elements that are not objects")
        << bytes("[1,\"A\",[{\"name\":\"B\"}],null,{\"name\":\"C\"}]")
        << QStringList { describe(profile(QStringLiteral("C"))) };
    // An entry with an empty name is dropped even though its other members are valid. One with a
    // name alone is kept and gets the defaults.
    QTest::newRow("empty name and name only")
        << bytes("[{\"name\":\"\",\"version\":\"1.0\",\"xms\":64},{\"name\":\"A\"}]")
        << QStringList { defaults };
    QTest::newRow("all members") << bytes("[{\"xmx\":4096,\"version\":\"1.2\",\"name\":\"A\","
                                          "\"extraJvmArgs\":\"-XX:+UseG1GC\",\"xms\":1024}]")
                                 << QStringList { describe(profile(QStringLiteral("A"),
                                        QStringLiteral("1.2"),
                                        1024,
                                        4096,
                                        QStringLiteral("-XX:+UseG1GC"))) };
    // Each member of the wrong type falls back on its own: version 12 becomes empty, the string
    // "1024" becomes 512 and null becomes 2048. A name that is not a string makes the whole entry
    // go.
    QTest::newRow("members of the wrong type") << bytes(
        "[{\"name\":\"A\",\"version\":12,\"extraJvmArgs\":true,\"xms\":\"1024\","
        "\"xmx\":null},{\"name\":7}]") << QStringList { defaults };
    // 1.5 is not a whole number, so xms falls back to 512. 3000.0 is whole despite its decimal
    // point and is taken as 3000.
    QTest::newRow("non-integer xms")
        << bytes("[{\"name\":\"A\",\"xms\":1.5,\"xmx\":3000.0}]")
        << QStringList { describe(profile(QStringLiteral("A"), QString(), 512, 3000)) };
    // 4294967808 is 2^32 + 512 and -4294967296 is -2^32. Cutting the latter to 32 bits would give
    // an xmx of 0, and the expected 2048 shows that the default is used instead.
    QTest::newRow("memory beyond 32 bits") << bytes("[{\"name\":\"A\",\"xms\":4294967808,"
                                                    "\"xmx\":-4294967296}]")
                                           << QStringList { defaults };
    // These entries would be refused by save(): memory below the minimum and in the wrong order, a
    // name used twice, a blank name and a double quote. Loading takes them as they stand, so code
    // that uses loaded profiles cannot count on the rules of save().
    QTest::newRow("no checks at load time")
        << bytes("[{\"name\":\"A\",\"xms\":8,\"xmx\":4},{\"name\":\"A\",\"version\":\"2\"},"
                 "{\"name\":\" \",\"extraJvmArgs\":\"-Dx=\\\"q\\\"\"}]")
        << QStringList { describe(profile(QStringLiteral("A"), QString(), 8, 4)),
               describe(profile(QStringLiteral("A"), QStringLiteral("2"))),
               describe(profile(
                   QStringLiteral(" "), QString(), 512, 2048, QStringLiteral("-Dx=\"q\""))) };
}

void TestProfileManager::load()
{
    QFETCH(QVariant, stored);
    QFETCH(QStringList, expected);

    // The store in this process already holds its list, so every row gets a config home of its own
    // and a new process to read it.
    QTemporaryDir configHome;
    QVERIFY(configHome.isValid());
    const QString file = configHome.path() + QStringLiteral("/Tarnwick/Launcher.conf");
    {
        QDir().mkpath(configHome.path() + QStringLiteral("/Tarnwick"));
        QSettings seed(file, QSettings::IniFormat);
        // An unrelated key makes sure that a settings file exists in the "absent" row too, where
        // nothing else would be written.
        seed.setValue(QStringLiteral("javaPath"), QStringLiteral("java"));
        if (stored.isValid())
            seed.setValue(KEY_PROFILES, stored);
        // Forces the write now, so that the status below covers it and the file is on disk before
        // the probe starts.
        seed.sync();
        QCOMPARE(seed.status(), QSettings::NoError);
    }

    const QStringList loaded = loadInNewProcess(configHome.path());
    // The first line is the active entry, which no row sets. If the probe failed, its message
    // stands here and the comparison reports it.
    QCOMPARE(loaded.value(0), QString());
    QCOMPARE(loaded.mid(1), expected);

    // Loading never rewrites what is stored, damaged or not.
    QSettings after(file, QSettings::IniFormat);
    // In the "absent" row both sides are invalid, which shows that loading did not create the key
    // either.
    QCOMPARE(after.value(KEY_PROFILES), stored);
}

// The names are saved out of alphabetical order, one profile is removed in between and the
// arguments contain two blanks in a row. A new process has to reproduce all of that, along with
// the active entry.
void TestProfileManager::survivesRestart()
{
    ProfileManager &store = ProfileManager::get();
    QVERIFY(store.save(profile(QStringLiteral("Zeta"), QStringLiteral("1.1")), QString(), nullptr));
    QVERIFY(store.save(profile(QStringLiteral("Alpha"),
                           QStringLiteral("1.0"),
                           1024,
                           4096,
                           QStringLiteral("-XX:+UseG1GC  -Dsingle='x'")),
        QString(),
        nullptr));
    QVERIFY(store.save(profile(QStringLiteral("Mid")), QString(), nullptr));
    QVERIFY(store.remove(QStringLiteral("Mid")));
    store.setActiveProfile(QStringLiteral("Alpha"));

    QStringList expected { QStringLiteral("Alpha") };
    expected << describeAll(store.profiles());
    // One active entry plus two profiles. Without a fixed count, a store that lost its profiles
    // both in memory and on disk would still match itself below.
    QCOMPARE(expected.size(), 3);
    QCOMPARE(loadInNewProcess(), expected);
}

void TestProfileManager::saveChecks_data()
{
    QTest::addColumn<QList<LaunchProfile>>("existing");
    QTest::addColumn<LaunchProfile>("candidate");
    QTest::addColumn<QString>("oldName");
    QTest::addColumn<QString>("error");

    const QList<LaunchProfile> none;
    const QList<LaunchProfile> ab { profile(QStringLiteral("A"), QStringLiteral("1.0")),
        profile(QStringLiteral("B"), QStringLiteral("2.0")) };
    // The rows pin the order of the checks as well as the texts: blank name or reserved prefix
    // first, then memory, then quotes, then duplicates. A profile that breaks several rules gets
    // the message of the first one. An empty error column means that the save must succeed.
    const QString emptyName = QStringLiteral("Profile name cannot be empty");
    const QString greater = QStringLiteral("Xms cannot be greater than Xmx");
    const QString tooSmall = QStringLiteral("Xms must be at least 32 MB");
    const QString quotes = QStringLiteral("Quotes are not allowed in JVM args");
    const QString exists = QStringLiteral("A profile with this name already exists");
    const QString reserved = QStringLiteral("Profile names cannot begin with \"version:\"");

    QTest::newRow("empty name") << none << profile(QString()) << QString() << emptyName;
    QTest::newRow("blank name") << none << profile(QStringLiteral(" \t ")) << QString()
                                << emptyName;
    // Blank name, xms over xmx and a quote all at once; only the name is reported.
    QTest::newRow("blank name before memory")
        << none << profile(QStringLiteral("  "), QString(), 16, 8, QStringLiteral("\""))
        << QString() << emptyName;
    QTest::newRow("xms 4096 over xmx 1024")
        << none << profile(QStringLiteral("N"), QString(), 4096, 1024) << QString() << greater;
    // 32 meets the minimum, so only the comparison with xmx can refuse this one.
    QTest::newRow("xms 32 over xmx 16")
        << none << profile(QStringLiteral("N"), QString(), 32, 16) << QString() << greater;
    // Equal values pass the comparison, which leaves the minimum as the only reason.
    QTest::newRow("xms 16 xmx 16")
        << none << profile(QStringLiteral("N"), QString(), 16, 16) << QString() << tooSmall;
    QTest::newRow("negative xms") << none << profile(QStringLiteral("N"), QString(), -1, 2048)
                                  << QString() << tooSmall;
    // The lowest values accepted: exactly 32, with xms equal to xmx.
    QTest::newRow("xms 32 xmx 32")
        << none << profile(QStringLiteral("N"), QString(), 32, 32) << QString() << QString();
    QTest::newRow("memory before quotes")
        << none << profile(QStringLiteral("N"), QString(), 16, 16, QStringLiteral("-Da=\"b\""))
        << QString() << tooSmall;
    QTest::newRow("double quote")
        << none << profile(QStringLiteral("N"), QString(), 512, 2048, QStringLiteral("-Da=\"b\""))
        << QString() << quotes;
    // B is already taken, yet the quote is reported because that check comes earlier.
    QTest::newRow("quotes before duplicate")
        << ab << profile(QStringLiteral("B"), QString(), 512, 2048, QStringLiteral("\""))
        << QString() << quotes;
    QTest::newRow("single quotes allowed")
        << none << profile(QStringLiteral("N"), QString(), 512, 2048, QStringLiteral("-Da='b c'"))
        << QString() << QString();
    QTest::newRow("new profile with a taken name")
        << ab << profile(QStringLiteral("A")) << QString() << exists;
    QTest::newRow("edit under another profile's name")
        << ab << profile(QStringLiteral("B")) << QStringLiteral("A") << exists;
    // The name exists, but it belongs to the profile being edited and so does not count as a
    // duplicate.
    QTest::newRow("edit keeping its name")
        << ab << profile(QStringLiteral("A"), QStringLiteral("3.0")) << QStringLiteral("A")
        << QString();
    QTest::newRow("edit under a fresh name")
        << ab << profile(QStringLiteral("C")) << QStringLiteral("A") << QString();
    // The active entry is one string that holds either a profile name or a value such as
    // "version:1.0". A profile with that prefix could not be told apart from a version entry.
    QTest::newRow("name of a version entry")
        << none << profile(QStringLiteral("version:1.0")) << QString() << reserved;
    QTest::newRow("bare version prefix")
        << none << profile(QStringLiteral("version:")) << QString() << reserved;
    QTest::newRow("edit under a version entry's name")
        << ab << profile(QStringLiteral("version:2.0")) << QStringLiteral("A") << reserved;
    QTest::newRow("reserved name before memory")
        << none << profile(QStringLiteral("version:1.0"), QString(), 16, 8) << QString()
        << reserved;
    // The prefix is reserved only at the very start of the name and only in lower case, as this
    // row and the next one show.
    QTest::newRow("prefix later in the name")
        << none << profile(QStringLiteral("my version:1.0")) << QString() << QString();
    QTest::newRow("prefix in another case")
        << none << profile(QStringLiteral("Version:1.0")) << QString() << QString();
    QTest::newRow("names are case-sensitive")
        << ab << profile(QStringLiteral("b")) << QString() << QString();
}

void TestProfileManager::saveChecks()
{
    QFETCH(QList<LaunchProfile>, existing);
    QFETCH(LaunchProfile, candidate);
    QFETCH(QString, oldName);
    QFETCH(QString, error);

    ProfileManager &store = ProfileManager::get();
    // An empty old name means a new profile, and a null message pointer is accepted.
    for (const LaunchProfile &p : existing)
        QVERIFY(store.save(p, QString(), nullptr));
    // A refused save must leave both the list in memory and the stored value as they were, so both
    // are recorded first.
    const QStringList before = describeAll(store.profiles());
    const QVariant storedBefore = storedValue(KEY_PROFILES);

    // A marker text, so that a successful save that wrote to the message, even an empty string,
    // would be noticed.
    QString message = QStringLiteral("untouched");
    const bool saved = store.save(candidate, oldName, &message);
    if (error.isEmpty()) {
        QVERIFY2(saved, qPrintable(message));
        QCOMPARE(message, QStringLiteral("untouched"));
        const LaunchProfile *found = store.find(candidate.name);
        QVERIFY(found);
        QCOMPARE(describe(*found), describe(candidate));
        QCOMPARE(storedValue(KEY_PROFILES).toByteArray().contains(candidate.name.toUtf8()), true);
    } else {
        QVERIFY(!saved);
        QCOMPARE(message, error);
        QCOMPARE(describeAll(store.profiles()), before);
        QCOMPARE(storedValue(KEY_PROFILES), storedBefore);
        // Also fine without somewhere to put the message.
        QVERIFY(!store.save(candidate, oldName, nullptr));
    }
}

void TestProfileManager::renameKeepsPosition_data()
{
    QTest::addColumn<QString>("oldName");
    QTest::addColumn<QString>("newName");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("rename in the middle")
        << QStringLiteral("B") << QStringLiteral("Beta")
        << QStringList { QStringLiteral("A"), QStringLiteral("Beta"), QStringLiteral("C") };
    // The new name differs from the old one only in case. It is a rename in place, neither a
    // duplicate nor a second entry.
    QTest::newRow("rename in other letter case")
        << QStringLiteral("A") << QStringLiteral("a")
        << QStringList { QStringLiteral("a"), QStringLiteral("B"), QStringLiteral("C") };
    QTest::newRow("edit without rename")
        << QStringLiteral("C") << QStringLiteral("C")
        << QStringList { QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C") };
    // An old name that matches nothing does not fail the save: the profile is added at the end as
    // a new one.
    QTest::newRow("old name no longer stored")
        << QStringLiteral("Gone") << QStringLiteral("D")
        << QStringList {
               QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")
           };
}

void TestProfileManager::renameKeepsPosition()
{
    QFETCH(QString, oldName);
    QFETCH(QString, newName);
    QFETCH(QStringList, expected);

    ProfileManager &store = ProfileManager::get();
    for (const char *name : { "A", "B", "C" })
        QVERIFY(store.save(profile(QString::fromLatin1(name), QStringLiteral("1.0")), QString()));
    // Every other field changes too, so the comparison below shows that the whole entry was
    // replaced and not just its name.
    const LaunchProfile edited =
        profile(newName, QStringLiteral("2.0"), 256, 1024, QStringLiteral("-XX:+UseG1GC"));
    QString error;
    QVERIFY2(store.save(edited, oldName, &error), qPrintable(error));

    QCOMPARE(names(), expected);
    // The pointer from find() can be used unchecked because the comparison of names above has
    // already returned if the new name is not there.
    QCOMPARE(describe(*store.find(newName)), describe(edited));
    if (oldName != newName)
        QVERIFY(!store.find(oldName));
    QCOMPARE(loadInNewProcess().mid(1), describeAll(store.profiles()));
}

// The names are given in neither rising nor falling order, so any sorting by the store would show.
void TestProfileManager::newProfileAppends()
{
    ProfileManager &store = ProfileManager::get();
    for (const char *name : { "Zed", "Alpha", "Mid" })
        QVERIFY(store.save(profile(QString::fromLatin1(name)), QString()));
    QCOMPARE(names(),
        (QStringList { QStringLiteral("Zed"), QStringLiteral("Alpha"), QStringLiteral("Mid") }));
}

void TestProfileManager::persistedForm()
{
    ProfileManager &store = ProfileManager::get();
    QVERIFY(store.save(profile(QStringLiteral("Zed"),
                           QStringLiteral("1.0"),
                           1024,
                           4096,
                           QStringLiteral("-XX:+UseG1GC -Dname='a b'")),
        QString()));
    QVERIFY(store.save(profile(QStringLiteral("Älpha")), QString()));

    const QVariant stored = storedValue(KEY_PROFILES);
    QCOMPARE(stored.metaType(), QMetaType::fromType<QByteArray>());
    // The exact bytes are fixed: compact JSON, members in alphabetical order, and all five written
    // even when they are empty or hold defaults. The letter Ä is stored as its two UTF-8 bytes and
    // not as an escape.
    QCOMPARE(stored.toByteArray(),
        QByteArray("[{\"extraJvmArgs\":\"-XX:+UseG1GC -Dname='a b'\",\"name\":\"Zed\","
                   "\"version\":\"1.0\",\"xms\":1024,\"xmx\":4096},"
                   "{\"extraJvmArgs\":\"\",\"name\":\"\xc3\x84lpha\",\"version\":\"\","
                   "\"xms\":512,\"xmx\":2048}]"));

    QVERIFY(store.remove(QStringLiteral("Zed")));
    QCOMPARE(storedValue(KEY_PROFILES).toByteArray(),
        QByteArray("[{\"extraJvmArgs\":\"\",\"name\":\"\xc3\x84lpha\",\"version\":\"\","
                   "\"xms\":512,\"xmx\":2048}]"));
    QVERIFY(store.remove(QStringLiteral("Älpha")));
    // Removing the last profile leaves an empty array under the key; the key itself stays.
    QCOMPARE(storedValue(KEY_PROFILES).toByteArray(), QByteArray("[]"));
}

void TestProfileManager::savedNameKeptAsGiven()
{
    // Trimming is the caller's business; the check only refuses blank names.
    ProfileManager &store = ProfileManager::get();
    QVERIFY(store.save(profile(QStringLiteral(" padded ")), QString()));
    QVERIFY(store.find(QStringLiteral(" padded ")));
    QVERIFY(!store.find(QStringLiteral("padded")));
}

// The active entry is cleared only when it equals the removed name exactly. "version:B" and "b"
// both stay when B is removed.
void TestProfileManager::removeProfile_data()
{
    QTest::addColumn<QString>("active");
    QTest::addColumn<QString>("removed");
    QTest::addColumn<bool>("activeKept");

    QTest::newRow("the active profile") << QStringLiteral("B") << QStringLiteral("B") << false;
    QTest::newRow("another profile") << QStringLiteral("B") << QStringLiteral("A") << true;
    QTest::newRow("active is a version entry")
        << QStringLiteral("version:B") << QStringLiteral("B") << true;
    QTest::newRow("active differs in letter case")
        << QStringLiteral("b") << QStringLiteral("B") << true;
}

void TestProfileManager::removeProfile()
{
    QFETCH(QString, active);
    QFETCH(QString, removed);
    QFETCH(bool, activeKept);

    ProfileManager &store = ProfileManager::get();
    for (const char *name : { "A", "B", "C" })
        QVERIFY(store.save(profile(QString::fromLatin1(name)), QString()));
    store.setActiveProfile(active);

    QVERIFY(store.remove(removed));
    QVERIFY(!store.find(removed));
    QCOMPARE(store.profiles().size(), 2);
    // The key has to be gone from the file, since an empty value left behind would read the same
    // through activeProfile().
    QCOMPARE(storedContains(KEY_ACTIVE), activeKept);
    QCOMPARE(store.activeProfile(), activeKept ? active : QString());
    QCOMPARE(loadInNewProcess().mid(1), describeAll(store.profiles()));
}

void TestProfileManager::removeUnknown()
{
    ProfileManager &store = ProfileManager::get();
    QVERIFY(store.save(profile(QStringLiteral("A")), QString()));
    store.setActiveProfile(QStringLiteral("a"));
    // A hand-edited value must survive a failed remove: nothing is written.
    Settings::get().setValue(KEY_PROFILES, QByteArray("[ \"kept\" ]"));

    // The name differs from the stored A in case and yet equals the active entry. A remove that
    // cleared the active entry before looking up the profile would be caught by the last check.
    QVERIFY(!store.remove(QStringLiteral("a")));
    QVERIFY(!store.remove(QString()));
    // A is still listed although the file now holds something else, so the profile list comes from
    // memory and is not read again.
    QCOMPARE(names(), QStringList { QStringLiteral("A") });
    QCOMPARE(storedValue(KEY_PROFILES).toByteArray(), QByteArray("[ \"kept\" ]"));
    QCOMPARE(store.activeProfile(), QStringLiteral("a"));
}

void TestProfileManager::activeReadFromFile()
{
    ProfileManager &store = ProfileManager::get();
    QCOMPARE(store.activeProfile(), QString());
    // No profile has this name, and the store accepts it all the same: the active entry is not
    // checked against the list.
    store.setActiveProfile(QStringLiteral("Nobody"));
    QCOMPARE(storedValue(KEY_ACTIVE).toString(), QStringLiteral("Nobody"));
    QCOMPARE(store.activeProfile(), QStringLiteral("Nobody"));
    QVERIFY(store.profiles().isEmpty());
    {
        // A second settings object stands in for another writer. Its scope ends before the next
        // check, so its value is written out by then, and activeProfile() has to return it rather
        // than a remembered one.
        QSettings other(Settings::get().fileName(), QSettings::IniFormat);
        other.setValue(KEY_ACTIVE, QStringLiteral("version:1.4"));
    }
    QCOMPARE(store.activeProfile(), QStringLiteral("version:1.4"));
}

void TestProfileManager::filePrivateAfterEveryWrite_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("fileRemovedFirst");
    // The position in this list is the step number used by the switch in the test, so a new step
    // needs an entry here, a case there and a higher loop limit.
    const char *steps[] = { "save", "rename", "remove", "remove active", "set active" };
    for (bool removedFirst : { false, true }) {
        for (int step = 0; step < 5; ++step)
            QTest::addRow("%s%s", steps[step], removedFirst ? ", file removed first" : "")
                << step << removedFirst;
    }
}

void TestProfileManager::filePrivateAfterEveryWrite()
{
    QFETCH(int, step);
    QFETCH(bool, fileRemovedFirst);

    ProfileManager &store = ProfileManager::get();
    const QString file = Settings::get().fileName();
    QVERIFY(store.save(profile(QStringLiteral("A")), QString()));
    store.setActiveProfile(QStringLiteral("A"));
    // Opens the file to 0644 first. Otherwise the mode left by the setup could pass the final
    // check without the step having done anything.
    QVERIFY(QFile::setPermissions(
        file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    // Now the step has to create the file anew, which under umask 022 would ordinarily give 0644.
    if (fileRemovedFirst)
        QVERIFY(QFile::remove(file));

    ::umask(022);
    switch (step) {
    case 0:
        QVERIFY(store.save(profile(QStringLiteral("B")), QString()));
        break;
    case 1:
        QVERIFY(store.save(profile(QStringLiteral("A2")), QStringLiteral("A")));
        break;
    case 2:
        QVERIFY(store.save(profile(QStringLiteral("B")), QString()));
        // Saving B has just written the file and may have tightened its mode, so it is opened up
        // again to make the remove alone answer for the result.
        QVERIFY(
            QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        QVERIFY(store.remove(QStringLiteral("B")));
        break;
    case 3:
        // A is the active profile, so this step changes the profile list and clears the active
        // entry as well.
        QVERIFY(store.remove(QStringLiteral("A")));
        break;
    case 4:
        store.setActiveProfile(QStringLiteral("version:1.0"));
        break;
    }
    QCOMPARE(fileMode(file), 0600);
}

void TestProfileManager::lockedArgs_data()
{
    QTest::addColumn<QString>("arg");
    QTest::addColumn<bool>("locked");

    QTest::newRow("empty") << QString() << false;
    // Each of these is locked when given exactly like this, without a value.
    const char *entries[] = { "--username",
        "--uuid",
        "--token",
        "--authserver",
        "--online-mode",
        "--offline",
        "--port",
        "--server-id",
        "-jar",
        "-cp",
        "-classpath",
        "--module-path",
        "--add-modules",
        "-Xms",
        "-Xmx",
        "-Xss",
        "-XX:VMThreadStackSize",
        "-XX:MaxHeapSize",
        "-XX:InitialHeapSize",
        "-XX:ThreadStackSize",
        "-XX:VMOptionsFile" };
    for (const char *entry : entries)
        QTest::newRow(entry) << QString::fromLatin1(entry) << true;

    // What counts is the text before the first equals sign, compared as a whole and with case:
    // "--uuid=a=b" has the key "--uuid", while "=--token" has an empty key and passes.
    QTest::newRow("key before the first equals sign") << QStringLiteral("--token=abc") << true;
    QTest::newRow("empty value") << QStringLiteral("-cp=") << true;
    QTest::newRow("several equals signs") << QStringLiteral("--uuid=a=b") << true;
    QTest::newRow("thread stack size with value")
        << QStringLiteral("-XX:VMThreadStackSize=2048") << true;
    QTest::newRow("max heap size with value") << QStringLiteral("-XX:MaxHeapSize=8g") << true;
    QTest::newRow("initial heap size with value")
        << QStringLiteral("-XX:InitialHeapSize=4294967296") << true;
    QTest::newRow("thread stack size, long name")
        << QStringLiteral("-XX:ThreadStackSize=4096") << true;
    QTest::newRow("options file") << QStringLiteral("-XX:VMOptionsFile=/tmp/more.txt") << true;
    QTest::newRow("other size flag") << QStringLiteral("-XX:MaxHeapFreeRatio=70") << false;
    QTest::newRow("heap size, longer key") << QStringLiteral("-XX:MaxHeapSizeX=1") << false;
    QTest::newRow("equals sign first") << QStringLiteral("=--token") << false;
    QTest::newRow("only an equals sign") << QStringLiteral("=") << false;
    QTest::newRow("longer key") << QStringLiteral("--tokens") << false;
    QTest::newRow("longer key with value") << QStringLiteral("--tokens=x") << false;
    QTest::newRow("other letter case") << QStringLiteral("-xmx") << false;
    QTest::newRow("other letter case, attached") << QStringLiteral("-xmx8g") << false;
    QTest::newRow("entry inside a value") << QStringLiteral("-Dflag=--token") << false;
    QTest::newRow("shorter key") << QStringLiteral("-c") << false;
    QTest::newRow("thread stack size, longer key")
        << QStringLiteral("-XX:VMThreadStackSizeMax=1") << false;
    // The argument is not trimmed, so the key is " -cp", which matches no entry.
    QTest::newRow("leading blank") << QStringLiteral(" -cp") << false;

    // Heap and stack sizes with their value attached.
    QTest::newRow("attached -Xms") << QStringLiteral("-Xms512m") << true;
    QTest::newRow("attached -Xmx") << QStringLiteral("-Xmx8G") << true;
    QTest::newRow("attached -Xss") << QStringLiteral("-Xss4m") << true;
    QTest::newRow("other heap option") << QStringLiteral("-Xmn256m") << false;
    QTest::newRow("attached, double dash") << QStringLiteral("--Xmx8G") << false;
    QTest::newRow("attached, other letter case") << QStringLiteral("-XSS4m") << false;
    // Only -Xms, -Xmx and -Xss are matched with a value attached. Matching the other entries by
    // prefix too would wrongly lock "--portal", which starts with "--port".
    QTest::newRow("attached to other entries") << QStringLiteral("-cpfoo.jar") << false;
    QTest::newRow("attached to a double-dash entry") << QStringLiteral("--portal") << false;
}

void TestProfileManager::lockedArgs()
{
    QFETCH(QString, arg);
    QFETCH(bool, locked);
    QCOMPARE(ProfileManager::isLockedArg(arg), locked);
}

void TestProfileManager::jvmArgs_data()
{
    QTest::addColumn<int>("xms");
    QTest::addColumn<int>("xmx");
    QTest::addColumn<QString>("extra");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("defaults, no extras")
        << 512 << 2048 << QString()
        << QStringList { QStringLiteral("-Xms512m"), QStringLiteral("-Xmx2048m") };
    // Blanks alone add nothing; in particular there is no empty argument after the two memory
    // options.
    QTest::newRow("only blanks") << 32 << 32 << QStringLiteral("   ")
                                 << QStringList { QStringLiteral("-Xms32m"),
                                        QStringLiteral("-Xmx32m") };
    QTest::newRow("extras kept in order")
        << 1024 << 4096 << QStringLiteral("-XX:+UseG1GC -XX:MaxGCPauseMillis=50")
        << QStringList { QStringLiteral("-Xms1024m"),
               QStringLiteral("-Xmx4096m"),
               QStringLiteral("-XX:+UseG1GC"),
               QStringLiteral("-XX:MaxGCPauseMillis=50") };
    // Each piece is judged on its own. "-cp" goes and "foo.jar" stays, because a dropped option
    // does not take the following piece with it.
    QTest::newRow("locked pieces dropped")
        << 512 << 2048 << QStringLiteral("-cp foo.jar -XX:VMThreadStackSize=2048")
        << QStringList {
               QStringLiteral("-Xms512m"), QStringLiteral("-Xmx2048m"), QStringLiteral("foo.jar")
           };
    QTest::newRow("session arguments dropped")
        << 512 << 2048 << QStringLiteral("--token=x --username bob --tokens =--token")
        << QStringList { QStringLiteral("-Xms512m"),
               QStringLiteral("-Xmx2048m"),
               QStringLiteral("bob"),
               QStringLiteral("--tokens"),
               QStringLiteral("=--token") };
    // The memory options from the profile's own fields remain the only ones in these exact
    // spellings. "-xmx1g" is kept because the match is case-sensitive.
    QTest::newRow("attached memory options dropped")
        << 512 << 2048 << QStringLiteral("-Xmx8G -Dkeep=1 -Xms4g -Xss4m -xmx1g")
        << QStringList { QStringLiteral("-Xms512m"),
               QStringLiteral("-Xmx2048m"),
               QStringLiteral("-Dkeep=1"),
               QStringLiteral("-xmx1g") };
    QTest::newRow("long-named memory options dropped")
        << 512 << 2048
        << QStringLiteral("-XX:MaxHeapSize=8g -XX:InitialHeapSize=4g -XX:+UseG1GC "
                          "-XX:ThreadStackSize=4096 -XX:VMOptionsFile=opts.txt")
        << QStringList { QStringLiteral("-Xms512m"),
               QStringLiteral("-Xmx2048m"),
               QStringLiteral("-XX:+UseG1GC") };
    QTest::newRow("runs of blanks") << 512 << 2048 << QStringLiteral("  -Da=1   -Db=2  ")
                                    << QStringList { QStringLiteral("-Xms512m"),
                                           QStringLiteral("-Xmx2048m"),
                                           QStringLiteral("-Da=1"),
                                           QStringLiteral("-Db=2") };
    // Pieces are split at the space character only, so a tab or a newline remains part of its
    // argument.
    QTest::newRow("tab stays inside a piece")
        << 512 << 2048 << QStringLiteral("-Da=1\t-Db=2 -Dc=3\n")
        << QStringList { QStringLiteral("-Xms512m"),
               QStringLiteral("-Xmx2048m"),
               QStringLiteral("-Da=1\t-Db=2"),
               QStringLiteral("-Dc=3\n") };
    // save() accepts single quotes, but here they are ordinary characters: the value breaks at its
    // blank into "-Dname='a" and "b'".
    QTest::newRow("single quotes are not grouping") << 512 << 2048 << QStringLiteral("-Dname='a b'")
                                                    << QStringList { QStringLiteral("-Xms512m"),
                                                           QStringLiteral("-Xmx2048m"),
                                                           QStringLiteral("-Dname='a"),
                                                           QStringLiteral("b'") };
    // 8 and 4 break both memory rules of save(). They are passed on without being raised or
    // swapped, which matters because loaded profiles are not checked either.
    QTest::newRow("stored values used as they are")
        << 8 << 4 << QString()
        << QStringList { QStringLiteral("-Xms8m"), QStringLiteral("-Xmx4m") };
}

void TestProfileManager::jvmArgs()
{
    QFETCH(int, xms);
    QFETCH(int, xmx);
    QFETCH(QString, extra);
    QFETCH(QStringList, expected);
    // The profile is not saved first: the arguments are built from the object passed in, whatever
    // the store holds.
    const LaunchProfile p = profile(QStringLiteral("P"), QStringLiteral("1.0"), xms, xmx, extra);
    QCOMPARE(ProfileManager::get().jvmArgsFor(p), expected);
}

// The test class with its Q_OBJECT lives in this source file and not in a header, so the moc
// output has to be included after it.
TARNWICK_TEST_GUILESS_MAIN(TestProfileManager)
#include "tst_profilemanager.moc"
