/*
 * Sends key presses to the launcher's main window and checks the page, focus chain or server
 * request that results. One local test server stands in for the manifest host during the whole
 * run, while init() gives each test row a new game folder, an empty request log and a working
 * manifest route. A test then calls startWindow(), which builds services and window and waits
 * until the first fetch has succeeded or failed. Whatever that first fetch or the first page build
 * depends on, such as a failing route or a stored profile, must therefore be set up before the
 * call.
 */
#include "base/launcherservices.h"
#include "base/profiles/launchprofile.h"
#include "base/profiles/profilemanager.h"
#include "base/settings/settings.h"
#include "base/versions/manifeststore.h"
#include "base/versions/versioninstaller.h"
#include "gui/window/mainwindow.h"
#include "gui/window/playbar.h"
#include "pagetesting.h"
#include "testenv.h"
#include "testserver.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>

#include <memory>

namespace {

// The tests count on these amounts: two news items, so that row 1 exists and is titled Second, and
// a single version, so that the play bar's box holds one entry after a good fetch.
const QByteArray MANIFEST = "{\"versions\":[{\"id\":\"1.2\",\"url\":\"http://127.0.0.1:1/a.jar\","
                            "\"sha256\":\"00\"}],\"news\":[{\"title\":\"First\",\"body\":\"one\"},"
                            "{\"title\":\"Second\",\"body\":\"two\"}]}";

// A short name for the focus chain: object name, else the text, else the class.
QString nameOf(QWidget *widget)
{
    if (!widget)
        return QStringLiteral("<none>");
    // The placeholder tells apart unnamed fields that would otherwise read the same. A line edit
    // with neither name nor placeholder falls through to its class name, QLineEdit.
    auto *edit = qobject_cast<QLineEdit *>(widget);
    if (edit && edit->objectName().isEmpty() && !edit->placeholderText().isEmpty())
        return edit->placeholderText();
    // Buttons answer by text before their object name is looked at, since the sidebar's buttons
    // share the name navButton and could not be told apart in the chain.
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        return button->text();
    if (!widget->objectName().isEmpty())
        return widget->objectName();
    // By kind: the window's selectors are themed subclasses.
    if (qobject_cast<QComboBox *>(widget))
        return QStringLiteral("QComboBox");
    return QString::fromLatin1(widget->metaObject()->className());
}

}

class TestKeyboard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void newsItemOpensWithKey_data();
    void newsItemOpensWithKey();
    void backKeys_data();
    void backKeys();
    void profileEditsWithKey();
    void tabOrder_data();
    void tabOrder();
    void refreshKey();
    void tryAgainWithoutManifest();
    void quitKey();

private:
    void startWindow();
    QStackedWidget *pages() const { return m_window->findChild<QStackedWidget *>(); }
    QListWidget *list(const char *name) const;

    TestServer m_server;
    std::unique_ptr<QTemporaryDir> m_game;
    // Built before the window and dropped after it, as main() does.
    std::unique_ptr<LauncherServices> m_services;
    std::unique_ptr<MainWindow> m_window;
};

void TestKeyboard::initTestCase()
{
    // Listening comes first because both settings below are built from the server's own URL.
    // Settings is one shared object, so setting them once serves every test here.
    QVERIFY(m_server.listen());
    Settings::get().setManifestUrl(m_server.url("/manifest.json").toString());
    Settings::get().setServerUrl(m_server.url().toString());
}

void TestKeyboard::init()
{
    m_game = std::make_unique<QTemporaryDir>();
    QVERIFY(m_game->isValid());
    Settings::get().setGameDir(m_game->path());
    // The server outlives the single test, so requests logged earlier are dropped here. The good
    // manifest is routed again because tryAgainWithoutManifest() ends with a 404 in its place.
    m_server.clearRequests();
    m_server.route("GET", "/manifest.json", TestServer::Response::json(MANIFEST));
}

void TestKeyboard::cleanup()
{
    m_window.reset();
    m_services.reset();
    m_game.reset();
}

void TestKeyboard::startWindow()
{
    // The old window was built on a pointer to the old services, so it must go before the
    // assignment below destroys them.
    m_window.reset();
    m_services = std::make_unique<LauncherServices>();
    m_window = std::make_unique<MainWindow>(m_services.get());
    auto *store = m_services->manifest();
    // Both spies are in place before the event loop runs for the new window, so an answer that
    // arrives while it is being shown still counts. The sum reaches 1 whether the fetch succeeded
    // or failed, which lets the offline test use this helper too.
    QSignalSpy ready(store, &ManifestStore::manifestReady);
    QSignalSpy failed(store, &ManifestStore::manifestFailed);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QVERIFY(PageTesting::activate(m_window.get()));
    QTRY_COMPARE(ready.count() + failed.count(), 1);
}

QListWidget *TestKeyboard::list(const char *name) const
{
    // The news list is found by its place, as the first list on page 0, and other lists by object
    // name. A name that matches nothing gives null.
    if (qstrcmp(name, "news") == 0)
        return pages()->widget(0)->findChild<QListWidget *>();
    return m_window->findChild<QListWidget *>(QString::fromLatin1(name));
}

void TestKeyboard::newsItemOpensWithKey_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter") << int(Qt::Key_Enter);
    QTest::newRow("Space") << int(Qt::Key_Space);
}

void TestKeyboard::newsItemOpensWithKey()
{
    QFETCH(int, key);
    startWindow();
    QListWidget *news = list("news");
    news->setFocus();
    // Row 1 and not row 0: a window that opened the first item whatever the selection would show
    // First and fail below.
    news->setCurrentRow(1);
    QTest::keyClick(news, Qt::Key(key));
    QCOMPARE(pages()->currentIndex(), 1);
    QVERIFY(pages()->currentWidget()->findChild<QLabel *>()->text() == QStringLiteral("Second"));
}

void TestKeyboard::backKeys_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("article, Escape") << 1 << 0 << int(Qt::Key_Escape) << int(Qt::NoModifier);
    QTest::newRow("article, Alt+Left") << 1 << 0 << int(Qt::Key_Left) << int(Qt::AltModifier);
    QTest::newRow("editor, Escape") << 3 << 2 << int(Qt::Key_Escape) << int(Qt::NoModifier);
    QTest::newRow("editor, Alt+Left") << 3 << 2 << int(Qt::Key_Left) << int(Qt::AltModifier);
}

void TestKeyboard::backKeys()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    startWindow();
    m_window->showPage(Page(from));
    // Focus deep inside the page: the text area of the article, the name field of the editor.
    QWidget *inside = pages()->currentWidget()->findChildren<QWidget *>().constLast();
    // Children come in tree order, and the first whose policy has the TabFocus bit is taken;
    // StrongFocus includes that bit, ClickFocus does not. If no child has it, the last child,
    // chosen above, stays.
    for (QWidget *widget : pages()->currentWidget()->findChildren<QWidget *>()) {
        if (widget->focusPolicy() & Qt::TabFocus) {
            inside = widget;
            break;
        }
    }
    inside->setFocus();
    QTRY_VERIFY(inside->hasFocus());
    QTest::keyClick(inside, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(pages()->currentIndex(), to);

    // The keys belong to those two pages only: on a list they change nothing.
    QWidget *listPage = pages()->currentWidget();
    // In the editor rows the first press goes from 3 to 2, and this second one must stay at 2
    // instead of going on to the news list.
    listPage->setFocus();
    QTest::keyClick(listPage, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(pages()->currentIndex(), to);
}

void TestKeyboard::profileEditsWithKey()
{
    LaunchProfile profile;
    profile.name = QStringLiteral("Speedy");
    profile.version = QStringLiteral("1.2");
    QString error;
    // Saved before startWindow(), so the profile is there when the window builds its list. It is
    // removed at the end because ProfileManager is shared by the whole process.
    QVERIFY2(ProfileManager::get().save(profile, QString(), &error), qPrintable(error));
    startWindow();
    m_window->showPage(Page::ProfilesList);
    QListWidget *profiles = list("profileList");
    QVERIFY(profiles);
    profiles->setFocus();
    profiles->setCurrentRow(0);
    QTest::keyClick(profiles, Qt::Key_Return);
    QCOMPARE(pages()->currentIndex(), int(Page::ProfileEditor));
    QCOMPARE(m_window->findChild<QLineEdit *>(QStringLiteral("profileName"))->text(),
        QStringLiteral("Speedy"));
    ProfileManager::get().remove(profile.name);
}

void TestKeyboard::tabOrder_data()
{
    // Each expected string is a run of nameOf() results joined with a bar. The first row has 10
    // different stops and then News and Profiles again, which shows the focus wrapping; the other
    // two rows repeat only News.
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("expected");
    // Down the sidebar, through the page, then the play bar, and round again.
    QTest::newRow("news list") << int(Page::NewsList)
                               << "News|Profiles|Settings|Username|Password|Login|Register|"
                                  "Console|QListWidget|QComboBox|News|Profiles";
    QTest::newRow("profile editor")
        << int(Page::ProfileEditor)
        << "News|Profiles|Settings|Username|Password|Login|Register|Console|profileName|"
           "profileVersion|profileXms|profileXmx|profileExtraArgs|Save|Cancel|QComboBox|News";
    QTest::newRow("settings page")
        << int(Page::Settings)
        << "News|Profiles|Settings|Username|Password|Login|Register|Console|QLineEdit|QLineEdit|"
           "QLineEdit|QLineEdit|afterPlay|Save|Cancel|Verify installed files|QComboBox|News";
}

void TestKeyboard::tabOrder()
{
    QFETCH(int, page);
    QFETCH(QString, expected);
    startWindow();
    m_window->showPage(Page(page));
    m_window->findChildren<QToolButton *>(QStringLiteral("navButton")).first()->setFocus();
    const QStringList wanted = expected.split(QLatin1Char('|'));
    QStringList chain;
    // The name is noted before Tab is sent, so the first entry is the sidebar button focused above
    // and the last Tab's target is not recorded. One pass per expected name, 12 for the news list,
    // keeps both lists the same length.
    for (int i = 0; i < wanted.size(); ++i) {
        chain.append(nameOf(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(chain, wanted);
}

void TestKeyboard::refreshKey()
{
    startWindow();
    // Counted after startWindow() has seen the first fetch end, so the difference belongs to F5
    // alone: 1 request before means 2 are expected after.
    const int before = m_server.requests("/manifest.json").size();
    auto *store = m_services->manifest();
    QSignalSpy ready(store, &ManifestStore::manifestReady);
    QTest::keyClick(m_window.get(), Qt::Key_F5);
    QVERIFY(ready.wait());
    QCOMPARE(m_server.requests("/manifest.json").size(), before + 1);
}

void TestKeyboard::tryAgainWithoutManifest()
{
    // Set before the window starts, and init() has just made a new game folder, so the first fetch
    // finds neither a list on the server nor a cached one.
    m_server.route("GET", "/manifest.json", TestServer::Response::json("gone", 404));
    startWindow();
    auto *retry = m_window->findChild<QPushButton *>(QStringLiteral("retryButton"));
    QVERIFY(retry);
    QTRY_VERIFY(retry->isVisible());
    QCOMPARE(retry->text(), QStringLiteral("Try again"));
    auto *combo = m_window->findChild<PlayBar *>()->findChild<QComboBox *>();
    QCOMPARE(combo->count(), 0);

    // Back online: one press fetches the list and the offer goes away.
    m_server.route("GET", "/manifest.json", TestServer::Response::json(MANIFEST));
    auto *store = m_services->manifest();
    QSignalSpy ready(store, &ManifestStore::manifestReady);
    retry->setFocus();
    QTest::keyClick(retry, Qt::Key_Space);
    QVERIFY(ready.wait());
    QVERIFY(!retry->isVisible());
    QCOMPARE(combo->count(), 1);

    // Still offline on F5: offered again.
    m_server.route("GET", "/manifest.json", TestServer::Response::json("gone", 404));
    // The good answer above may have left a cached list to fall back on. With the file gone, F5
    // has no source at all and the fetch ends in manifestFailed.
    QFile::remove(store->manifestCachePath());
    QSignalSpy failed(store, &ManifestStore::manifestFailed);
    QTest::keyClick(m_window.get(), Qt::Key_F5);
    QVERIFY(failed.wait());
    QVERIFY(retry->isVisible());
}

void TestKeyboard::quitKey()
{
    startWindow();
    QTest::keyClick(m_window.get(), Qt::Key_Q, Qt::ControlModifier);
    // Closing hides the window but m_window still owns it, so its visibility can be read
    // afterwards.
    QTRY_VERIFY(!m_window->isVisible());
}

// The test class is declared in this source file, so its moc output has to be included below it;
// without that the Q_OBJECT members would be undefined at link time.
TARNWICK_TEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
