/*
 * Drives the profile list, the profile editor and the bottom bar's selector through a real main
 * window with simulated clicks and keys, then checks both the widgets and the stored profiles. A
 * test seeds the profile store as needed, calls startWindow() to write the cached manifest and
 * jars and build the window, and opens the profiles page before touching its widgets. The profile
 * store and the settings outlive each test, so init() empties them and points them at a fresh game
 * directory. Page numbers in the checks are positions in the window's page stack: 0 is home, 2 the
 * profile list, 3 the editor.
 */
#include "base/launcherservices.h"
#include "base/profiles/profilemanager.h"
#include "base/settings/settings.h"
#include "base/versions/manifeststore.h"
#include "base/versions/versioninstaller.h"
#include "gui/window/mainwindow.h"
#include "makeprofile.h"
#include "testenv.h"
#include "widgetfinder.h"

#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QToolButton>

#include <memory>

namespace {

// Used to reach the raw setting, because only that can tell a value that was never written from an
// empty one.
const QString KEY_ACTIVE = QStringLiteral("activeProfile");

// Flattens a profile to one comparable line, so a mismatch shows every field in the test output. A
// profile without extra arguments keeps the last bar, as in "Fresh|1.0|512|2048|", and one without
// a version shows two bars in a row.
QString describe(const LaunchProfile &p)
{
    return QStringLiteral("%1|%2|%3|%4|%5")
        .arg(p.name, p.version)
        .arg(p.xms)
        .arg(p.xmx)
        .arg(p.extraJvmArgs);
}

// Keeps the order of the store, so comparing with a literal list also proves that an edited
// profile stayed in its place.
QStringList storedProfiles()
{
    QStringList lines;
    for (const LaunchProfile &p : ProfileManager::get().profiles())
        lines << describe(p);
    return lines;
}

QStringList itemTexts(const QComboBox *box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

// A separator row has no user data and comes out as an empty string, which keeps the positions
// here in step with itemTexts().
QStringList itemData(const QComboBox *box)
{
    QStringList data;
    for (int i = 0; i < box->count(); ++i)
        data << box->itemData(i, Qt::UserRole).toString();
    return data;
}

QStringList itemTexts(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

// Three versions: one installed and current, one installed with a stale jar, one
// not installed. Every address is loopback, so nothing leaves the machine.
struct Manifest
{
    QByteArray json;
    QList<QPair<QString, QByteArray>> jars;
};

// Builds the manifest text together with the jar files that give each version its state. The state
// comes from comparing the hash of the jar on disk with the one in the manifest, so the bytes and
// the hashes must be changed together.
Manifest threeVersions(const QString &closed)
{
    const QByteArray current = "current jar bytes";
    const QByteArray stale = "stale jar bytes";
    const QByteArray currentSha =
        QCryptographicHash::hash(current, QCryptographicHash::Sha256).toHex();
    // The hash of bytes that no jar here holds, so 1.1, whose jar contains other bytes, counts as
    // outdated.
    const QByteArray published =
        QCryptographicHash::hash("newer jar", QCryptographicHash::Sha256).toHex();
    const QByteArray base = closed.toUtf8();
    Manifest m;
    // The hash of 1.0 is written in upper case although toHex() gives lower case. The version must
    // still be marked as installed, so this also covers a comparison that ignores letter case.
    m.json = "{\"versions\":["
             "{\"id\":\"1.0\",\"url\":\""
        + base + "/1.0.jar\",\"sha256\":\"" + currentSha.toUpper()
        + "\",\"released\":\"2026-01-01\"},"
          "{\"id\":\"1.1\",\"url\":\""
        + base + "/1.1.jar\",\"sha256\":\"" + published
        + "\",\"released\":\"2026-02-01\"},"
          "{\"id\":\"2.0-beta\",\"url\":\""
        + base + "/2.0.jar\",\"sha256\":\"" + published
        + "\",\"released\":\"2026-03-01\"}"
          "],\"news\":[]}";
    // 2.0-beta gets no jar, which leaves its entry without a mark.
    m.jars = { { QStringLiteral("1.0"), current }, { QStringLiteral("1.1"), stale } };
    return m;
}

// The texts expected once the jars have been hashed, in manifest order. VERSION_IDS lists the same
// versions in the same order, and the tests rely on the two matching by position.
const QStringList VERSION_TEXTS = { QStringLiteral("1.0  (installed)"),
    QStringLiteral("1.1  (update available)"),
    QStringLiteral("2.0-beta") };
const QStringList VERSION_IDS = {
    QStringLiteral("1.0"), QStringLiteral("1.1"), QStringLiteral("2.0-beta")
};

}

// Qt Test calls init() before and cleanup() after each data row as well as each plain test, so
// rows never see each other's profiles, window or game directory.
class TestProfilePages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void selectorItems_data();
    void selectorItems();
    void refillSelectsStoredEntry_data();
    void refillSelectsStoredEntry();
    void userChoiceIsStored();
    void chosenEntrySurvivesRestart();

    void newProfileShowsDefaults();
    void saveStoresTrimmedProfile();
    void failedSaveStaysOnEditor_data();
    void failedSaveStaysOnEditor();
    void openEditor_data();
    void openEditor();
    void editorFallsBackToFirstVersion();
    void renameKeepsActive();
    void cancelLeavesProfileUnchanged();
    void deleteWithoutAsking_data();
    void deleteWithoutAsking();
    void buttonsNeedCurrentItem();
    void playFromList();
    void backGoesHome();
    void noVersions_data();
    void noVersions();

private:
    // Builds the window over a fresh game directory holding `manifest` as its cached
    // manifest (none when empty) and waits until the window has read it.
    void startWindow(const Manifest &manifest);
    void startWindow() { startWindow(threeVersions(m_closed)); }
    void constructWindow(bool expectManifest);
    void openProfilesPage();
    void click(const QString &text);
    void clickItem(int row, bool doubleClick = false);

    QStackedWidget *pages() const;
    QComboBox *selector() const;
    QPushButton *playButton() const;
    QListWidget *list() const;
    QLineEdit *nameEdit() const;
    QComboBox *versionBox() const;
    QSpinBox *xmsBox() const;
    QSpinBox *xmxBox() const;
    QLineEdit *extraEdit() const;
    QLabel *errorLabel() const;

    // Base address for the manifest, the server and the jar links, set once for the whole run.
    QString m_closed;
    std::unique_ptr<QTemporaryDir> m_gameDir;
    // Built before the window and dropped after it, as main() does.
    std::unique_ptr<LauncherServices> m_services;
    std::unique_ptr<MainWindow> m_window;
};

void TestProfilePages::initTestCase()
{
    // These settings are written once and stay for all tests. init() replaces only the game
    // directory and the active entry.
    m_closed = TestEnv::closedAddress();
    Settings::get().setManifestUrl(m_closed + QStringLiteral("/manifest.json"));
    Settings::get().setServerUrl(m_closed);
    // A Java path of its own keeps a played profile from fetching a runtime.
    Settings::get().setJavaPath(TestEnv::root() + QStringLiteral("/no-java"));
}

// Brings the shared store and settings back to an empty state before a window exists, so the
// window built later reads only what the test itself has put there.
void TestProfilePages::init()
{
    ProfileManager &store = ProfileManager::get();
    // The list is read again on each pass because remove() changes it. A removal that fails ends
    // the loop through QVERIFY instead of spinning forever on the same first entry.
    while (!store.profiles().isEmpty())
        QVERIFY(store.remove(store.profiles().constFirst().name));
    // Done after the profiles are gone, since removing a profile can itself change which entry is
    // active.
    Settings::get().remove(KEY_ACTIVE);
    m_gameDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_gameDir->isValid());
    Settings::get().setGameDir(m_gameDir->path());
}

// The order matters: the window holds a plain pointer to the services, and both work on files in
// the game directory, so the directory goes last.
void TestProfilePages::cleanup()
{
    m_window.reset();
    m_services.reset();
    m_gameDir.reset();
}

// Everything is written to disk before constructWindow() runs, because the window reads the
// manifest and checks the jars as it starts. An empty manifest text writes no cache file, and the
// window is then expected to report a failure.
void TestProfilePages::startWindow(const Manifest &manifest)
{
    const QString game = m_gameDir->path();
    if (!manifest.json.isEmpty()) {
        // The file object ends with this block, which flushes and closes the cache before the
        // window opens it.
        QFile cache(game + QStringLiteral("/versions_manifest.json"));
        QVERIFY(cache.open(QIODevice::WriteOnly));
        cache.write(manifest.json);
    }
    for (const auto &jar : manifest.jars) {
        const QString dir = game + QStringLiteral("/versions/") + jar.first;
        QVERIFY(QDir().mkpath(dir));
        // Gives paths such as versions/1.0/tarnwick-1.0.jar, the place where the launcher looks
        // for an installed version.
        QFile file(dir + QStringLiteral("/tarnwick-") + jar.first + QStringLiteral(".jar"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(jar.second);
    }

    constructWindow(!manifest.json.isEmpty());
}

// Replaces any earlier window and services but leaves the game directory and settings alone, so a
// test can call it a second time to imitate a restart. It returns once the manifest has been
// either read or reported as failed.
void TestProfilePages::constructWindow(bool expectManifest)
{
    m_window.reset();
    m_services.reset();
    m_window.reset();
    m_services = std::make_unique<LauncherServices>();
    m_window = std::make_unique<MainWindow>(m_services.get());
    auto *store = m_services->manifest();
    QVERIFY(store);
    // Both spies are attached before the window is shown and the event loop runs, so a result
    // delivered from the loop is counted.
    QSignalSpy ready(store, &ManifestStore::manifestReady);
    QSignalSpy failed(store, &ManifestStore::manifestFailed);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Waiting for the sum of both signals ends the wait on either outcome, and also shows that
    // only one came. The next check then tells which one it was.
    QTRY_COMPARE(ready.count() + failed.count(), 1);
    QCOMPARE(ready.count(), expectManifest ? 1 : 0);
}

// Goes through the navigation button as a user would. Tests also call it again after a save,
// because saving leads back to page 0.
void TestProfilePages::openProfilesPage()
{
    QToolButton *button = WidgetFinder::findNavButton(m_window.get(), QStringLiteral("Profiles"));
    QVERIFY2(button, "no Profiles button");
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(pages()->currentIndex(), 2);
}

void TestProfilePages::click(const QString &text)
{
    // Only the buttons of the page on show: the bottom bar has a PLAY of its own.
    QPushButton *button = WidgetFinder::findButton(pages()->currentWidget(), text);
    QVERIFY2(button, qPrintable(QStringLiteral("no button ") + text));
    QVERIFY2(button->isVisible(), qPrintable(text));
    QTest::mouseClick(button, Qt::LeftButton);
}

// Makes a row current by a real click, optionally followed by a double-click. The profiles page
// must be on show, since a hidden list has no useful item positions.
void TestProfilePages::clickItem(int row, bool doubleClick)
{
    QListWidget *profiles = list();
    QVERIFY(profiles->isVisible());
    QVERIFY(row < profiles->count());
    // visualItemRect() gives viewport coordinates, and an item view takes its mouse events on the
    // viewport, so the clicks below are sent there and not to the list itself.
    const QPoint at = profiles->visualItemRect(profiles->item(row)).center();
    QTest::mouseClick(profiles->viewport(), Qt::LeftButton, {}, at);
    if (doubleClick) {
        // A widget's double-click event comes after a first click, as the window system sends it.
        QTest::mouseDClick(profiles->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(profiles->viewport(), Qt::LeftButton, {}, at);
    }
}

// Climbs from the list to its page and from there to the stack, since a stacked widget is the
// parent of its pages. The list therefore has to remain a direct child of its page.
QStackedWidget *TestProfilePages::pages() const
{
    // The profiles list sits on a page of the window's page stack.
    return qobject_cast<QStackedWidget *>(list()->parentWidget()->parentWidget());
}

QComboBox *TestProfilePages::selector() const
{
    // The bottom bar's selector is the combo box next to PLAY.
    return playButton()->parentWidget()->findChild<QComboBox *>();
}

// This and the lookups below search by object name on every call instead of keeping pointers,
// because the window is rebuilt between tests and once within a test.
QPushButton *TestProfilePages::playButton() const
{
    return m_window->findChild<QPushButton *>(QStringLiteral("playButton"));
}

QListWidget *TestProfilePages::list() const
{
    return m_window->findChild<QListWidget *>(QStringLiteral("profileList"));
}

QLineEdit *TestProfilePages::nameEdit() const
{
    return m_window->findChild<QLineEdit *>(QStringLiteral("profileName"));
}

QComboBox *TestProfilePages::versionBox() const
{
    return m_window->findChild<QComboBox *>(QStringLiteral("profileVersion"));
}

QSpinBox *TestProfilePages::xmsBox() const
{
    return m_window->findChild<QSpinBox *>(QStringLiteral("profileXms"));
}

QSpinBox *TestProfilePages::xmxBox() const
{
    return m_window->findChild<QSpinBox *>(QStringLiteral("profileXmx"));
}

QLineEdit *TestProfilePages::extraEdit() const
{
    return m_window->findChild<QLineEdit *>(QStringLiteral("profileExtraArgs"));
}

// The search is limited to the editor page, so a label with the same object name elsewhere in the
// window cannot be returned.
QLabel *TestProfilePages::errorLabel() const
{
    return pages()->widget(3)->findChild<QLabel *>(QStringLiteral("status"));
}

// Covers the four combinations of profiles and versions. The separator column holds the row where
// the separator must be, or -1 for none.
void TestProfilePages::selectorItems_data()
{
    QTest::addColumn<bool>("withProfiles");
    QTest::addColumn<bool>("withManifest");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("data");
    QTest::addColumn<int>("separator");

    const QStringList profileTexts = { QStringLiteral("Modded  (1.1)"),
        QStringLiteral("Bare  ()") };
    const QStringList profileData = { QStringLiteral("Modded"), QStringLiteral("Bare") };
    // A version entry carries its id behind "version:" while a profile carries its bare name,
    // which keeps a profile called 1.1 distinct from version 1.1.
    QStringList versionData;
    for (const QString &id : VERSION_IDS)
        versionData << QStringLiteral("version:") + id;

    // Two profiles fill rows 0 and 1, the separator is row 2 and the three versions follow at 3 to
    // 5.
    QTest::newRow("profiles and versions")
        << true << true << (profileTexts + QStringList { QString() } + VERSION_TEXTS)
        << (profileData + QStringList { QString() } + versionData) << 2;
    QTest::newRow("only versions") << false << true << VERSION_TEXTS << versionData << -1;
    // The separator comes with the profiles and not with the versions: it is there even when
    // nothing follows it, and missing when there are only versions.
    QTest::newRow("only profiles") << true << false << (profileTexts + QStringList { QString() })
                                   << (profileData + QStringList { QString() }) << 2;
    QTest::newRow("nothing") << false << false << QStringList() << QStringList() << -1;
}

void TestProfilePages::selectorItems()
{
    QFETCH(bool, withProfiles);
    QFETCH(bool, withManifest);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, data);
    QFETCH(int, separator);

    if (withProfiles) {
        ProfileManager &store = ProfileManager::get();
        QVERIFY(store.save(profile(QStringLiteral("Modded"),
                               QStringLiteral("1.1"),
                               1024,
                               4096,
                               QStringLiteral("-XX:+UseG1GC -Dfml=1")),
            QString()));
        QVERIFY(store.save(profile(QStringLiteral("Bare")), QString()));
    }
    startWindow(withManifest ? threeVersions(m_closed) : Manifest());
    openProfilesPage();

    // Jars put there by hand are checked in the background; the marks follow.
    QTRY_COMPARE(itemTexts(selector()), texts);
    QCOMPARE(itemData(selector()), data);
    // QComboBox marks a separator through this role, which tells it apart from an ordinary entry
    // that merely has an empty text.
    for (int i = 0; i < selector()->count(); ++i) {
        const bool isSeparator = selector()->itemData(i, Qt::AccessibleDescriptionRole).toString()
            == QLatin1String("separator");
        QCOMPARE(isSeparator, i == separator);
    }
    // With nothing stored the first entry is shown as current, and PLAY is usable exactly when
    // there is an entry to play.
    QCOMPARE(selector()->currentIndex(), texts.isEmpty() ? -1 : 0);
    QCOMPARE(playButton()->isEnabled(), !texts.isEmpty());

    // Bare has no version, so the two gaps around the missing id meet and leave four spaces after
    // the dash. Its missing arguments add nothing at the end.
    const QStringList listTexts = withProfiles
        ? QStringList { QStringLiteral("Modded  -  1.1  Xmx 4096 MB  -XX:+UseG1GC -Dfml=1"),
              QStringLiteral("Bare  -    Xmx 2048 MB") }
        : QStringList();
    QCOMPARE(itemTexts(list()), listTexts);
    for (int i = 0; i < list()->count(); ++i)
        QCOMPARE(list()->item(i)->data(Qt::UserRole).toString(), data.at(i));
    // Filling the views is not a choice of the user.
    QVERIFY(!Settings::get().value(KEY_ACTIVE).isValid());
}

// The rows assume A and B at 0 and 1, the separator at 2 and the versions at 3 to 5, so
// version:2.0-beta is at 5. A stored value that matches no entry exactly falls back to row 0.
void TestProfilePages::refillSelectsStoredEntry_data()
{
    QTest::addColumn<QString>("active");
    QTest::addColumn<int>("current");

    QTest::newRow("a profile") << QStringLiteral("B") << 1;
    QTest::newRow("a version") << QStringLiteral("version:2.0-beta") << 5;
    QTest::newRow("profile in other letter case") << QStringLiteral("b") << 0;
    QTest::newRow("version in other letter case") << QStringLiteral("version:2.0-BETA") << 0;
    QTest::newRow("bare id without prefix") << QStringLiteral("1.1") << 0;
    QTest::newRow("removed profile") << QStringLiteral("Gone") << 0;
}

void TestProfilePages::refillSelectsStoredEntry()
{
    QFETCH(QString, active);
    QFETCH(int, current);

    ProfileManager &store = ProfileManager::get();
    QVERIFY(store.save(profile(QStringLiteral("A"), QStringLiteral("1.0")), QString()));
    QVERIFY(store.save(profile(QStringLiteral("B"), QStringLiteral("1.1")), QString()));
    store.setActiveProfile(active);
    startWindow();
    openProfilesPage();

    QCOMPARE(selector()->currentIndex(), current);
    // The fallback is for display only: a stored value such as "Gone" is still there afterwards
    // and is not replaced by the entry on show.
    QCOMPARE(store.activeProfile(), active);
}

// With one profile the selector holds A at 0, the separator at 1 and versions 1.0, 1.1 and
// 2.0-beta at 2 to 4.
void TestProfilePages::userChoiceIsStored()
{
    ProfileManager &store = ProfileManager::get();
    QVERIFY(store.save(profile(QStringLiteral("A"), QStringLiteral("1.0")), QString()));
    startWindow();
    openProfilesPage();

    selector()->setCurrentIndex(3);
    QCOMPARE(store.activeProfile(), QStringLiteral("version:1.1"));
    // The separator and an emptied selector carry nothing to store.
    selector()->setCurrentIndex(1);
    QCOMPARE(store.activeProfile(), QStringLiteral("version:1.1"));
    selector()->setCurrentIndex(-1);
    QCOMPARE(store.activeProfile(), QStringLiteral("version:1.1"));
    selector()->setCurrentIndex(0);
    QCOMPARE(store.activeProfile(), QStringLiteral("A"));

    // A version is chosen here because falling back to row 0 would show A, so a lost choice could
    // not go unnoticed when the page is opened again.
    selector()->setCurrentIndex(4);
    openProfilesPage();
    QCOMPARE(selector()->currentIndex(), 4);
    QCOMPARE(store.activeProfile(), QStringLiteral("version:2.0-beta"));
}

// No profile is saved, so there is no separator and index 1 is version 1.1.
void TestProfilePages::chosenEntrySurvivesRestart()
{
    startWindow();
    openProfilesPage();
    selector()->setCurrentIndex(1);
    QCOMPARE(ProfileManager::get().activeProfile(), QStringLiteral("version:1.1"));
    Settings::get().sync();

    // startWindow() is not used here, as the manifest and the jars are already in the game
    // directory.
    constructWindow(true);
    openProfilesPage();
    QCOMPARE(selector()->currentData().toString(), QStringLiteral("version:1.1"));
}

void TestProfilePages::newProfileShowsDefaults()
{
    QVERIFY(ProfileManager::get().save(
        profile(
            QStringLiteral("Old"), QStringLiteral("1.1"), 1024, 4096, QStringLiteral("-Dold=1")),
        QString()));
    startWindow();
    openProfilesPage();

    // Fill the editor with another profile and a failed save first, so the reset shows.
    clickItem(0);
    click(QStringLiteral("Edit"));
    QCOMPARE(pages()->currentIndex(), 3);
    QCOMPARE(nameEdit()->text(), QStringLiteral("Old"));
    // Xms above Xmx makes the save fail, which brings up the error label that must be gone when
    // the editor opens for a new profile.
    xmsBox()->setValue(4096);
    xmxBox()->setValue(1024);
    click(QStringLiteral("Save"));
    QVERIFY(errorLabel()->isVisible());
    click(QStringLiteral("Cancel"));
    QCOMPARE(pages()->currentIndex(), 2);

    click(QStringLiteral("New Profile"));
    QCOMPARE(pages()->currentIndex(), 3);
    QCOMPARE(nameEdit()->text(), QString());
    QCOMPARE(xmsBox()->value(), 512);
    QCOMPARE(xmxBox()->value(), 2048);
    QCOMPARE(extraEdit()->text(), QString());
    QVERIFY(errorLabel()->isHidden());
    // The marks in the version box depend on the background check of the jars, so the texts are
    // waited for. The plain ids behind them do not change with the marks.
    QTRY_COMPARE(itemTexts(versionBox()), VERSION_TEXTS);
    QCOMPARE(itemData(versionBox()), VERSION_IDS);
    QCOMPARE(versionBox()->currentIndex(), 0);

    // Saving the untouched defaults under a name makes a new profile, not an edit of Old.
    QTest::keyClicks(nameEdit(), QStringLiteral("Fresh"));
    click(QStringLiteral("Save"));
    QCOMPARE(pages()->currentIndex(), 0);
    // Fresh gets 1.0 because the version box starts on its first entry.
    QCOMPARE(storedProfiles(),
        (QStringList {
            QStringLiteral("Old|1.1|1024|4096|-Dold=1"), QStringLiteral("Fresh|1.0|512|2048|") }));
}

// Spaces around the name and the arguments are dropped on saving, while the double space and the
// single quotes inside the arguments are kept as typed.
void TestProfilePages::saveStoresTrimmedProfile()
{
    startWindow();
    openProfilesPage();
    click(QStringLiteral("New Profile"));

    QTest::keyClicks(nameEdit(), QStringLiteral("  My Profile \t"));
    versionBox()->setCurrentIndex(2);
    xmsBox()->setValue(1024);
    xmxBox()->setValue(6144);
    QTest::keyClicks(extraEdit(), QStringLiteral("  -XX:+UseG1GC  -Dsingle='a b'  "));
    click(QStringLiteral("Save"));

    QCOMPARE(pages()->currentIndex(), 0);
    QCOMPARE(storedProfiles(),
        QStringList {
            QStringLiteral("My Profile|2.0-beta|1024|6144|-XX:+UseG1GC  -Dsingle='a b'") });
    // Nothing was active before, so this shows that saving from the editor also makes the profile
    // the active one.
    QCOMPARE(ProfileManager::get().activeProfile(), QStringLiteral("My Profile"));
    // The views are refilled with the new profile selected.
    QCOMPARE(selector()->currentData().toString(), QStringLiteral("My Profile"));
    QCOMPARE(selector()->currentText(), QStringLiteral("My Profile  (2.0-beta)"));
    QCOMPARE(itemTexts(list()),
        QStringList {
            QStringLiteral("My Profile  -  2.0-beta  Xmx 6144 MB  -XX:+UseG1GC  -Dsingle='a b'") });
    QVERIFY(playButton()->isEnabled());
}

// Each row breaks one rule and leaves the other fields valid, so the expected message can come
// from that rule alone.
void TestProfilePages::failedSaveStaysOnEditor_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("xms");
    QTest::addColumn<int>("xmx");
    QTest::addColumn<QString>("extra");
    QTest::addColumn<QString>("error");

    QTest::newRow("blank name") << QStringLiteral("   ") << 512 << 2048 << QString()
                                << QStringLiteral("Profile name cannot be empty");
    QTest::newRow("xms over xmx") << QStringLiteral("N") << 4096 << 1024 << QString()
                                  << QStringLiteral("Xms cannot be greater than Xmx");
    QTest::newRow("double quote") << QStringLiteral("N") << 512 << 2048
                                  << QStringLiteral("-Dname=\"x\"")
                                  << QStringLiteral("Quotes are not allowed in JVM args");
    // The spaces around the name show that it is trimmed before it is compared with the stored
    // names.
    QTest::newRow("name of another profile")
        << QStringLiteral(" Taken ") << 512 << 2048 << QString()
        << QStringLiteral("A profile with this name already exists");
}

void TestProfilePages::failedSaveStaysOnEditor()
{
    QFETCH(QString, name);
    QFETCH(int, xms);
    QFETCH(int, xmx);
    QFETCH(QString, extra);
    QFETCH(QString, error);

    ProfileManager &store = ProfileManager::get();
    QVERIFY(store.save(profile(QStringLiteral("Taken"), QStringLiteral("1.0")), QString()));
    // A version is made active so that a failed save which still switched to the new profile would
    // be seen.
    store.setActiveProfile(QStringLiteral("version:1.1"));
    startWindow();
    openProfilesPage();
    const QStringList before = storedProfiles();

    click(QStringLiteral("New Profile"));
    QTest::keyClicks(nameEdit(), name);
    xmsBox()->setValue(xms);
    xmxBox()->setValue(xmx);
    QTest::keyClicks(extraEdit(), extra);
    click(QStringLiteral("Save"));

    QCOMPARE(pages()->currentIndex(), 3);
    QVERIFY(errorLabel()->isVisible());
    QCOMPARE(errorLabel()->text(), error);
    // The fields must hold exactly what was typed, including outer spaces: trimming applies to
    // what is stored and does not rewrite the form.
    QCOMPARE(nameEdit()->text(), name);
    QCOMPARE(xmsBox()->value(), xms);
    QCOMPARE(xmxBox()->value(), xmx);
    QCOMPARE(extraEdit()->text(), extra);
    QCOMPARE(storedProfiles(), before);
    QCOMPARE(store.activeProfile(), QStringLiteral("version:1.1"));

    // Put right, the same form saves.
    nameEdit()->clear();
    QTest::keyClicks(nameEdit(), QStringLiteral("Fixed"));
    xmsBox()->setValue(512);
    xmxBox()->setValue(2048);
    extraEdit()->clear();
    click(QStringLiteral("Save"));
    QCOMPARE(pages()->currentIndex(), 0);
    QVERIFY(store.find(QStringLiteral("Fixed")));
}

void TestProfilePages::openEditor_data()
{
    QTest::addColumn<bool>("doubleClick");
    QTest::newRow("double-click") << true;
    QTest::newRow("Edit") << false;
}

// Opens the second of two profiles, with values that differ from the defaults in every field, so
// an editor filled from the wrong row or left at its defaults fails the checks.
void TestProfilePages::openEditor()
{
    QFETCH(bool, doubleClick);
    ProfileManager &store = ProfileManager::get();
    QVERIFY(store.save(profile(QStringLiteral("First"), QStringLiteral("1.0")), QString()));
    QVERIFY(store.save(profile(QStringLiteral("Second"),
                           QStringLiteral("2.0-beta"),
                           768,
                           3072,
                           QStringLiteral("-XX:+UseZGC")),
        QString()));
    startWindow();
    openProfilesPage();

    clickItem(1, doubleClick);
    if (!doubleClick)
        click(QStringLiteral("Edit"));
    QCOMPARE(pages()->currentIndex(), 3);
    QCOMPARE(nameEdit()->text(), QStringLiteral("Second"));
    QCOMPARE(xmsBox()->value(), 768);
    QCOMPARE(xmxBox()->value(), 3072);
    QCOMPARE(extraEdit()->text(), QStringLiteral("-XX:+UseZGC"));
    QCOMPARE(versionBox()->currentData().toString(), QStringLiteral("2.0-beta"));
    QVERIFY(errorLabel()->isHidden());

    // Saving an opened profile edits it in place rather than adding a copy.
    xmxBox()->setValue(4096);
    click(QStringLiteral("Save"));
    QCOMPARE(pages()->currentIndex(), 0);
    QCOMPARE(storedProfiles(),
        (QStringList { QStringLiteral("First|1.0|512|2048|"),
            QStringLiteral("Second|2.0-beta|768|4096|-XX:+UseZGC") }));
}

// Neither 0.9 nor 2.0-BETA is in the manifest, as ids are matched with letter case. The editor
// then shows the first version, and saving without any change stores 1.0 in place of the old id.
void TestProfilePages::editorFallsBackToFirstVersion()
{
    ProfileManager &store = ProfileManager::get();
    QVERIFY(store.save(profile(QStringLiteral("Old"), QStringLiteral("0.9")), QString()));
    QVERIFY(store.save(profile(QStringLiteral("Cased"), QStringLiteral("2.0-BETA")), QString()));
    startWindow();
    openProfilesPage();

    for (int row : { 0, 1 }) {
        clickItem(row, true);
        QCOMPARE(pages()->currentIndex(), 3);
        QCOMPARE(versionBox()->currentIndex(), 0);
        click(QStringLiteral("Save"));
        QCOMPARE(pages()->currentIndex(), 0);
        openProfilesPage();
    }
    QCOMPARE(storedProfiles(),
        (QStringList {
            QStringLiteral("Old|1.0|512|2048|"), QStringLiteral("Cased|1.0|512|2048|") }));
}

// The middle of three profiles is renamed, so a profile that was removed and added again at the
// end would show up as a change of order.
void TestProfilePages::renameKeepsActive()
{
    ProfileManager &store = ProfileManager::get();
    QVERIFY(store.save(profile(QStringLiteral("A"), QStringLiteral("1.0")), QString()));
    QVERIFY(store.save(profile(QStringLiteral("B"), QStringLiteral("1.1")), QString()));
    QVERIFY(store.save(profile(QStringLiteral("C"), QStringLiteral("1.0")), QString()));
    store.setActiveProfile(QStringLiteral("B"));
    startWindow();
    openProfilesPage();
    QCOMPARE(selector()->currentData().toString(), QStringLiteral("B"));

    clickItem(1);
    click(QStringLiteral("Edit"));
    nameEdit()->selectAll();
    QTest::keyClicks(nameEdit(), QStringLiteral("Beta"));
    click(QStringLiteral("Save"));

    QCOMPARE(pages()->currentIndex(), 0);
    // The active entry is stored by name, so it has to change along with the profile or it would
    // point at a name that no longer exists.
    QCOMPARE(store.activeProfile(), QStringLiteral("Beta"));
    QCOMPARE(storedProfiles(),
        (QStringList { QStringLiteral("A|1.0|512|2048|"),
            QStringLiteral("Beta|1.1|512|2048|"),
            QStringLiteral("C|1.0|512|2048|") }));
    QCOMPARE(selector()->currentData().toString(), QStringLiteral("Beta"));
    QCOMPARE(selector()->currentIndex(), 1);
}

// Changes every field before cancelling, so a value written early to the store would be noticed
// whichever field it came from.
void TestProfilePages::cancelLeavesProfileUnchanged()
{
    ProfileManager &store = ProfileManager::get();
    QVERIFY(
        store.save(profile(QStringLiteral("Keep"), QStringLiteral("1.1"), 256, 1024), QString()));
    store.setActiveProfile(QStringLiteral("version:1.0"));
    startWindow();
    openProfilesPage();
    const QStringList listBefore = itemTexts(list());

    clickItem(0, true);
    nameEdit()->selectAll();
    QTest::keyClicks(nameEdit(), QStringLiteral("Changed"));
    versionBox()->setCurrentIndex(2);
    xmsBox()->setValue(2048);
    xmxBox()->setValue(8192);
    QTest::keyClicks(extraEdit(), QStringLiteral("-Dchanged=1"));
    click(QStringLiteral("Cancel"));

    // Cancel returns to the list, whereas a successful save goes to page 0.
    QCOMPARE(pages()->currentIndex(), 2);
    QCOMPARE(storedProfiles(), QStringList { QStringLiteral("Keep|1.1|256|1024|") });
    QCOMPARE(itemTexts(list()), listBefore);
    QCOMPARE(store.activeProfile(), QStringLiteral("version:1.0"));
}

void TestProfilePages::deleteWithoutAsking_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("activeAfter");

    // Deleting the active profile leaves the stored entry empty instead of picking a neighbour.
    // Deleting A leaves B active although B moves up from row 1 to row 0.
    QTest::newRow("the active profile") << 1 << QString();
    QTest::newRow("another profile") << 0 << QStringLiteral("B");
}

void TestProfilePages::deleteWithoutAsking()
{
    QFETCH(int, row);
    QFETCH(QString, activeAfter);

    ProfileManager &store = ProfileManager::get();
    for (const char *name : { "A", "B", "C" })
        QVERIFY(store.save(profile(QString::fromLatin1(name), QStringLiteral("1.0")), QString()));
    store.setActiveProfile(QStringLiteral("B"));
    startWindow();
    openProfilesPage();
    // Read before the deletion, since the list item is gone afterwards.
    const QString removed = list()->item(row)->data(Qt::UserRole).toString();

    clickItem(row);
    click(QStringLiteral("Delete"));

    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(pages()->currentIndex(), 2);
    QCOMPARE(list()->count(), 2);
    QVERIFY(!store.find(removed));
    QCOMPARE(store.profiles().size(), 2);
    QCOMPARE(store.activeProfile(), activeAfter);
    // Two remaining profiles, one separator and three versions.
    QCOMPARE(selector()->count(), 2 + 1 + 3);
    QCOMPARE(selector()->findData(removed), -1);
}

// One profile exists but no row is current, so a button that quietly acted on the first row would
// edit, play or delete A.
void TestProfilePages::buttonsNeedCurrentItem()
{
    ProfileManager &store = ProfileManager::get();
    QVERIFY(store.save(profile(QStringLiteral("A"), QStringLiteral("1.0")), QString()));
    store.setActiveProfile(QStringLiteral("version:1.1"));
    startWindow();
    openProfilesPage();
    QVERIFY(!list()->currentItem());

    for (const char *text : { "Edit", "Play", "Delete" }) {
        click(QString::fromLatin1(text));
        QCOMPARE(pages()->currentIndex(), 2);
    }
    QCOMPARE(storedProfiles(), QStringList { QStringLiteral("A|1.0|512|2048|") });
    QCOMPARE(list()->count(), 1);
    QCOMPARE(store.activeProfile(), QStringLiteral("version:1.1"));
}

// B is the second row and not the one selected at the start, so the checks can pass only if Play
// takes the clicked row and stores it as active.
void TestProfilePages::playFromList()
{
    ProfileManager &store = ProfileManager::get();
    QVERIFY(store.save(profile(QStringLiteral("A"), QStringLiteral("1.0")), QString()));
    QVERIFY(store.save(profile(QStringLiteral("B"), QStringLiteral("2.0-beta")), QString()));
    startWindow();
    openProfilesPage();
    QCOMPARE(selector()->currentIndex(), 0);

    clickItem(1);
    click(QStringLiteral("Play"));
    QCOMPARE(store.activeProfile(), QStringLiteral("B"));
    QCOMPARE(selector()->currentData().toString(), QStringLiteral("B"));
    QCOMPARE(selector()->currentIndex(), 1);
}

void TestProfilePages::backGoesHome()
{
    startWindow();
    openProfilesPage();
    click(QStringLiteral("← Back"));
    QCOMPARE(pages()->currentIndex(), 0);
}

// An empty version list still counts as a manifest that was read, while the row without any
// manifest makes startWindow() expect a failure.
void TestProfilePages::noVersions_data()
{
    QTest::addColumn<QByteArray>("manifest");
    QTest::newRow("empty manifest") << QByteArray("{\"versions\":[]}");
    QTest::newRow("no manifest") << QByteArray();
}

void TestProfilePages::noVersions()
{
    QFETCH(QByteArray, manifest);
    startWindow(Manifest { manifest, {} });
    openProfilesPage();

    click(QStringLiteral("New Profile"));
    QCOMPARE(versionBox()->count(), 0);
    QTest::keyClicks(nameEdit(), QStringLiteral("Versionless"));
    click(QStringLiteral("Save"));
    QCOMPARE(pages()->currentIndex(), 0);
    // The version is stored empty, which gives the two bars in a row, and the profile can still be
    // saved and listed.
    QCOMPARE(storedProfiles(), QStringList { QStringLiteral("Versionless||512|2048|") });
    QCOMPARE(itemTexts(selector()), (QStringList { QStringLiteral("Versionless  ()"), QString() }));
}

// The moc output is included below because a class with Q_OBJECT is defined in this source file
// and not in a header.
TARNWICK_TEST_MAIN(TestProfilePages)
#include "tst_profilepages.moc"
