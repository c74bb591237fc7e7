/*
 * Drives the real main window as a screen reader would and checks what Qt's accessibility
 * interfaces report about it. One window is built during setup against a manifest from a local
 * server and then shared by the tests, so a page or play bar state that one test leaves behind is
 * what the next one starts from. Names, roles, states and actions are read straight from the
 * interfaces. Changes are checked through an update handler that appends to one shared event list,
 * which a test clears just before the step it watches.
 */
#include "base/launcherservices.h"
#include "base/settings/settings.h"
#include "base/versions/manifeststore.h"
#include "base/versions/versioninstaller.h"
#include "gui/window/mainwindow.h"
#include "gui/window/playbar.h"
#include "pagetesting.h"
#include "testenv.h"
#include "testserver.h"

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>

#include <memory>

namespace {

// One accessibility update as it came in. The pointer is kept for comparison alone: the object may
// be gone by the time the list is read, so it must not be dereferenced.
struct Seen
{
    QObject *object;
    QAccessible::Event type;
};

// A function-local list and not a member, since the handler given to Qt is a plain function
// pointer that carries no test object.
QList<Seen> &seenEvents()
{
    static QList<Seen> events;
    return events;
}

void recordEvent(QAccessibleEvent *event)
{
    seenEvents().append({ event->object(), event->type() });
}

// Matches object and type together anywhere since the last clear; order and repeats do not matter.
bool sawEvent(QObject *object, QAccessible::Event type)
{
    for (const Seen &seen : seenEvents()) {
        if (seen.object == object && seen.type == type)
            return true;
    }
    return false;
}

// Every interface below `iface` a screen reader could reach now.
void reachable(QAccessibleInterface *iface, QList<QAccessibleInterface *> *found)
{
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface *child = iface->child(i);
        // A hidden child is dropped with its whole subtree, so nothing beneath a page that is not
        // showing gets counted. The null check has to come before the state is asked for.
        if (!child || child->state().invisible)
            continue;
        found->append(child);
        reachable(child, found);
    }
}

}

class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyControlNamed_data();
    void everyControlNamed();
    void namesOfTheFrame();
    void playSaysWhatItPlays();
    void navigationByItsAction();
    void statusAndProgressAnnounced();

private:
    QAccessibleInterface *of(QObject *object) const
    {
        return QAccessible::queryAccessibleInterface(object);
    }

    TestServer m_server;
    // Backs the game directory set in Settings. The folder is deleted with this object, so it has
    // to live as long as the window and services do.
    std::unique_ptr<QTemporaryDir> m_game;
    // Built before the window and dropped after it, as main() does.
    std::unique_ptr<LauncherServices> m_services;
    // Declared last, so it is also destroyed first if cleanupTestCase does not run.
    std::unique_ptr<MainWindow> m_window;
};

void TestAccessibility::initTestCase()
{
    QVERIFY(m_server.listen());
    m_server.route("GET",
        "/manifest.json",
        TestServer::Response::json(
            "{\"versions\":[{\"id\":\"1.2\",\"url\":\"http://127.0.0.1:1/"
            "a.jar\",\"sha256\":\"00\"}],\"news\":[{\"title\":\"Hello\"}]}"));
    m_game = std::make_unique<QTemporaryDir>();
    // Settings point at the temporary directory and the local server before the services are
    // built, so these values are in place from the start.
    Settings::get().setGameDir(m_game->path());
    Settings::get().setManifestUrl(m_server.url("/manifest.json").toString());
    Settings::get().setServerUrl(m_server.url().toString());

    m_window.reset();
    m_services = std::make_unique<LauncherServices>();
    m_window = std::make_unique<MainWindow>(m_services.get());
    // The play bar test needs the version from this manifest in the selector, so setup does not
    // finish before the manifest has arrived.
    auto *store = m_services->manifest();
    QSignalSpy ready(store, &ManifestStore::manifestReady);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QVERIFY(ready.wait());
    // As with a screen reader running (the environment turns Qt's AT-SPI bridge on).
    QTRY_VERIFY(QAccessible::isActive());
    // Installed once the window is up, so the events of building it are not recorded.
    QAccessible::installUpdateHandler(recordEvent);
}

void TestAccessibility::cleanupTestCase()
{
    m_window.reset();
    m_services.reset();
    QAccessible::installUpdateHandler(nullptr);
}

void TestAccessibility::everyControlNamed_data()
{
    PageTesting::addPageRows();
}

void TestAccessibility::everyControlNamed()
{
    QFETCH(Page, page);
    m_window->showPage(page);
    // Lets posted events of the page change run before the tree is walked.
    QCoreApplication::processEvents();

    QList<QAccessibleInterface *> found;
    reachable(of(m_window.get()), &found);
    int controls = 0;
    for (QAccessibleInterface *iface : found) {
        // An interface need not stand for a QObject, as with the rows of a list; the cast then
        // gives null and the entry is skipped.
        auto *widget = qobject_cast<QWidget *>(iface->object());
        // What Tab reaches is what a player works with.
        if (!widget || !widget->isVisible() || !(widget->focusPolicy() & Qt::TabFocus))
            continue;
        // Counted so that the test cannot pass by finding nothing to check.
        ++controls;
        const QString what = QString::fromLatin1(widget->metaObject()->className())
            + QLatin1Char(' ') + widget->objectName();
        QVERIFY2(!iface->text(QAccessible::Name).trimmed().isEmpty(),
            qPrintable(what + QStringLiteral(" has no name")));
        QVERIFY2(iface->role() != QAccessible::NoRole && iface->role() != QAccessible::Client,
            qPrintable(what + QStringLiteral(" has no role")));
        QVERIFY(iface->state().focusable);
    }
    // The sidebar alone holds seven; the page adds its own.
    QVERIFY2(controls > 8, qPrintable(QString::number(controls)));
}

void TestAccessibility::namesOfTheFrame()
{
    m_window->showPage(Page::NewsList);
    struct Expected
    {
        QWidget *widget;
        const char *name;
        QAccessible::Role role;
    };
    const auto edits = m_window->findChildren<QLineEdit *>();
    QLineEdit *user = nullptr;
    QLineEdit *password = nullptr;
    for (QLineEdit *edit : edits) {
        if (edit->placeholderText() == QLatin1String("Username"))
            user = edit;
        // The sign-in form's, not the account page's.
        if (edit->echoMode() == QLineEdit::Password
            && edit->placeholderText() == QLatin1String("Password"))
            password = edit;
    }
    QVERIFY(user && password);
    auto *bar = m_window->findChild<PlayBar *>();
    // The news list is found by position: page 0 of the stack, then its first direct child widget.
    // Rearranging that page changes what is tested here.
    const QList<Expected> expected = {
        { user, "Username", QAccessible::EditableText },
        { password, "Password", QAccessible::EditableText },
        { m_window->findChild<QStackedWidget *>()->widget(0)->findChild<QWidget *>(
              QString(), Qt::FindDirectChildrenOnly),
            "News",
            QAccessible::List },
        { bar->findChild<QProgressBar *>(), "Download progress", QAccessible::ProgressBar },
    };
    for (const Expected &e : expected) {
        // A widget that was not found fails here, before its null pointer reaches the lookup.
        QVERIFY(e.widget);
        QAccessibleInterface *iface = of(e.widget);
        QCOMPARE(iface->text(QAccessible::Name), QString::fromLatin1(e.name));
        QCOMPARE(iface->role(), e.role);
    }
    // Qt on Linux names a selector by its entry; what it is for is its description.
    QAccessibleInterface *selector = of(bar->findChild<QComboBox *>());
    QCOMPARE(selector->role(), QAccessible::ComboBox);
    QCOMPARE(
        selector->text(QAccessible::Description), QStringLiteral("Version or profile to play"));
    // The password is never read out.
    QVERIFY(of(password)->state().passwordEdit);
}

void TestAccessibility::playSaysWhatItPlays()
{
    auto *bar = m_window->findChild<PlayBar *>();
    auto *play = m_window->findChild<QPushButton *>(QStringLiteral("playButton"));
    bar->setPlayVisible(true);
    auto *selector = bar->findChild<QComboBox *>();
    // This is the one version id the test manifest offers.
    QCOMPARE(selector->currentText(), QStringLiteral("1.2"));
    QCOMPARE(of(play)->text(QAccessible::Name), QStringLiteral("Play 1.2"));
    QCOMPARE(of(play)->role(), QAccessible::Button);

    seenEvents().clear();
    selector->addItem(QStringLiteral("Speedy  (1.2)"), QStringLiteral("Speedy"));
    // Index 1 is the entry just added, because the manifest put a single version at index 0.
    selector->setCurrentIndex(1);
    // The name takes the entry's shown text, double space included, and not its item data
    // "Speedy".
    QCOMPARE(of(play)->text(QAccessible::Name), QStringLiteral("Play Speedy  (1.2)"));
    QVERIFY(sawEvent(play, QAccessible::NameChanged));
    bar->setPlayVisible(false);
}

void TestAccessibility::navigationByItsAction()
{
    // A screen reader works a navigation button through its action, which toggles it.
    auto *stack = m_window->findChild<QStackedWidget *>();
    m_window->showPage(Page::NewsList);
    for (QToolButton *button : m_window->findChildren<QToolButton *>(QStringLiteral("navButton"))) {
        if (button->text() != QLatin1String("Settings"))
            continue;
        QAccessibleActionInterface *actions = of(button)->actionInterface();
        QVERIFY(actions);
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        actions->doAction(QAccessibleActionInterface::toggleAction());
        // The values of Page double as indexes into the stack.
        QCOMPARE(stack->currentIndex(), int(Page::Settings));
        QVERIFY(button->isChecked());
    }
    // Repeated outside the loop for the case that no button reads Settings: the stack would still
    // be on the news page and fail here.
    QCOMPARE(stack->currentIndex(), int(Page::Settings));
    m_window->showPage(Page::NewsList);
}

void TestAccessibility::statusAndProgressAnnounced()
{
    auto *bar = m_window->findChild<PlayBar *>();
    auto *status = bar->findChild<QLabel *>(QStringLiteral("status"));
    auto *progress = bar->findChild<QProgressBar *>();

    seenEvents().clear();
    bar->setStatus(QStringLiteral("Downloading 1.2..."));
    QVERIFY(sawEvent(status, QAccessible::NameChanged));
    QCOMPARE(of(status)->text(QAccessible::Name), QStringLiteral("Downloading 1.2..."));

    // Cleared again, so the NameChanged caused by setStatus cannot satisfy the check on setBusy.
    seenEvents().clear();
    bar->setBusy(true, QStringLiteral("Busy"));
    QVERIFY(sawEvent(status, QAccessible::NameChanged));
    bar->setProgress(30, 100);
    QVERIFY(sawEvent(progress, QAccessible::ValueChanged));
    QCOMPARE(of(progress)->valueInterface()->currentValue().toInt(), 30);
    bar->setBusy(false, QStringLiteral("Done"));
}

// Run under dbus-run-session: the one bus kept from the outside is that private one, where the
// accessibility bus is started for this test alone.
int main(int argc, char *argv[])
{
    // Read before isolate() and put back after it, so the private bus survives whatever isolate()
    // does to the environment.
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    TestEnv::isolate();
    if (bus.isEmpty())
        qFatal("start this test under dbus-run-session");
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
    // Has to be set before QApplication is constructed, because the bridge looks at it while
    // starting up.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QApplication app(argc, argv);
    TestEnv::setIdentity();
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestAccessibility tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_accessibility.moc"
