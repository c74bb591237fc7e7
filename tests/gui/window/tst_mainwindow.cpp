/*
 * Checks the main window from its start state through navigation, the busy bar, the debug console,
 * fonts, rejected manifests and pages built late. For each test row init() builds new services and
 * a window on top of them, with the manifest address set to one that is closed, so by default no
 * list arrives from a server. Tests that need another address, style sheet or build mode drop that
 * pair, window first, and make their own. Settings, the style sheet, the default signing keys and
 * the profiles are shared by the process, which is why tests set and restore them around the
 * window they build.
 */
#include "base/crypto/manifestsignature.h"
#include "base/launcherservices.h"
#include "base/profiles/profilemanager.h"
#include "base/settings/settings.h"
#include "base/versions/installverifier.h"
#include "base/versions/manifeststore.h"
#include "base/versions/versioninstaller.h"
#include "gui/account/profilepage.h"
#include "gui/console/consolepane.h"
#include "gui/pages/newsarticlepage.h"
#include "gui/pages/newslistpage.h"
#include "gui/pages/profileeditorpage.h"
#include "gui/pages/profileslistpage.h"
#include "gui/pages/settingspage.h"
#include "gui/theme/stylesheet.h"
#include "gui/window/mainwindow.h"
#include "gui/window/playbar.h"
#include "signingkey.h"
#include "testenv.h"
#include "testserver.h"
#include "widgetfinder.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSplitter>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTextBlock>
#include <QToolButton>

#include <algorithm>
#include <memory>

namespace {

// Rows of the widget's picture holding anything but its background: the height of the ink.
int inkRows(QWidget *widget)
{
    const QImage image = widget->grab().toImage();
    // The top left pixel stands for the background, so the method fits labels whose corner is
    // empty. A row counts once however many pixels differ, hence the break: letters touching rows
    // 4 to 15 give 12, whatever their width.
    const QRgb background = image.pixel(0, 0);
    int rows = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != background) {
                ++rows;
                break;
            }
        }
    }
    return rows;
}

// Gives the first match in the window's tree, or null when no child has both the type and the
// name.
template <typename T> T *childByName(QWidget *window, const char *name)
{
    return window->findChild<T *>(QString::fromLatin1(name));
}

// Page labels carry the name "status" too; the window's own sits in the bottom bar by PLAY.
QLabel *statusLabel(QWidget *window)
{
    auto *play = childByName<QPushButton>(window, "playButton");
    return play ? play->parentWidget()->findChild<QLabel *>(QStringLiteral("status")) : nullptr;
}

using WidgetFinder::findButton;
using WidgetFinder::findNavButton;

// The four sidebar buttons by text. Profile is the account page's button, hidden at the start, and
// the checks still include it because a hidden button can be wrongly marked as well.
const QStringList NAV_TEXTS = { QStringLiteral("News"),
    QStringLiteral("Profiles"),
    QStringLiteral("Profile"),
    QStringLiteral("Settings") };

}

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startState();
    void busyState_data();
    void busyState();
    void navigation_data();
    void navigation();
    void navButtonsSwitchPages();
    void keepsItsSizeOnEveryPage();
    void consoleShowsOnFirstLine();
    void consoleKeepsNewest();
    void consoleButtonToggles();
    void consoleOpensAtAThird();
    void consoleHeightKeptAfterRestart();
    void fontsOutrankTheBodySize_data();
    void fontsOutrankTheBodySize();
    void unverifiedManifest_data();
    void unverifiedManifest();
    void refusedManifest_data();
    void refusedManifest();
    void laterPagesAfterFirstFrame();
    void laterPageAskedForFirst_data();
    void laterPageAskedForFirst();
    void servicesOwnTheNetworkAndVerifier();

private:
    // Built before the window and dropped after it, as main() does.
    std::unique_ptr<LauncherServices> m_services;
    std::unique_ptr<MainWindow> m_window;
};

void TestMainWindow::initTestCase()
{
    // Nothing answers at this address, so the windows built by init() stay off the network and end
    // up without a served list. The tests that do need a server set their own manifest URL and
    // then put a closed one back.
    const QString closed = TestEnv::closedAddress();
    Settings::get().setManifestUrl(closed + QStringLiteral("/manifest.json"));
    Settings::get().setServerUrl(closed);
}

void TestMainWindow::init()
{
    // The window goes before the services it points to are replaced. Tests that build a second
    // window repeat the same order.
    m_window.reset();
    m_services = std::make_unique<LauncherServices>();
    m_window = std::make_unique<MainWindow>(m_services.get());
}

// The pages built after the first frame, by class, at their places in the stack.
QStringList pageClasses(QStackedWidget *pages)
{
    QStringList classes;
    for (int i = 0; i < pages->count(); ++i)
        classes.append(QString::fromLatin1(pages->widget(i)->metaObject()->className()));
    return classes;
}

void TestMainWindow::cleanup()
{
    // The window was built on a pointer to the services, so it must be destroyed while they still
    // exist. Both resets do nothing if the test has already emptied the pointers.
    m_window.reset();
    m_services.reset();
}

void TestMainWindow::startState()
{
    MainWindow *w = m_window.get();
    QCOMPARE(w->windowTitle(), QStringLiteral("Tarnwick Launcher 1.0.16"));
    QCOMPARE(w->size(), QSize(1080, 600));

    auto *status = statusLabel(w);
    QVERIFY(status);
    // This test does not run the event loop, so no answer to the first fetch can have replaced the
    // text yet.
    QCOMPARE(status->text(), QStringLiteral("Checking for versions..."));
    // Server error texts land here and must show as typed.
    QCOMPARE(status->textFormat(), Qt::PlainText);

    auto *play = childByName<QPushButton>(w, "playButton");
    QVERIFY(play);
    QCOMPARE(play->text(), QStringLiteral("PLAY"));
    // updateAuthUi() leaves the bar not busy: PLAY is enabled, and hidden while logged out.
    QVERIFY(play->isEnabled());
    // The window is not shown in this test, so isVisible() would be false for every child.
    // isHidden() tells whether the widget itself was hidden, which is the state meant here and in
    // the checks below.
    QVERIFY(play->isHidden());

    auto *progress = w->findChild<QProgressBar *>();
    QVERIFY(progress);
    QVERIFY(progress->isHidden());
    QCOMPARE(progress->width(), 180);

    auto *console = w->findChild<QPlainTextEdit *>();
    QVERIFY(console);
    // The text sits in the pane with its bar: the pane is what is hidden.
    QVERIFY(w->findChild<ConsolePane *>()->isHidden());
    QVERIFY(!console->isVisible());
    QVERIFY(console->isReadOnly());

    auto *pages = w->findChild<QStackedWidget *>();
    QVERIFY(pages);
    QCOMPARE(pages->count(), 6);
    QCOMPARE(pages->currentIndex(), 0);

    auto *sidebar = childByName<QWidget>(w, "sidebar");
    QVERIFY(sidebar);
    // Equal minimum and maximum widths make the sidebar fixed, so resizing the window gives or
    // takes room from the pages alone.
    QCOMPARE(sidebar->minimumWidth(), 176);
    QCOMPARE(sidebar->maximumWidth(), 176);

    for (const QString &text : NAV_TEXTS) {
        QToolButton *button = findNavButton(w, text);
        QVERIFY2(button, qPrintable(text));
        QVERIFY(button->isCheckable());
        QCOMPARE(button->isChecked(), text == QLatin1String("News"));
    }
    QVERIFY(findNavButton(w, QStringLiteral("Profile"))->isHidden());
    QVERIFY(!findNavButton(w, QStringLiteral("Settings"))->isHidden());
}

void TestMainWindow::busyState_data()
{
    QTest::addColumn<bool>("playShown");
    QTest::newRow("PLAY shown") << true;
    QTest::newRow("PLAY hidden") << false;
}

void TestMainWindow::busyState()
{
    QFETCH(bool, playShown);
    MainWindow *w = m_window.get();
    // The progress bar's isVisible() check below can only hold once its window is on screen.
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    auto *play = childByName<QPushButton>(w, "playButton");
    auto *status = statusLabel(w);
    auto *progress = w->findChild<QProgressBar *>();
    // PLAY is put in either state by hand because its visibility belongs to the login state.
    // setBusy() may enable or disable the button but must leave it shown or hidden as it found it,
    // which both rows check after each call.
    play->setVisible(playShown);
    progress->setRange(0, 100);
    progress->setValue(42);

    w->findChild<PlayBar *>()->setBusy(true, QStringLiteral("Working..."));
    QVERIFY(!play->isEnabled());
    QVERIFY(progress->isVisible());
    QCOMPARE(status->text(), QStringLiteral("Working..."));
    QCOMPARE(play->isHidden(), !playShown);

    w->findChild<PlayBar *>()->setBusy(false, QStringLiteral("Done"));
    QVERIFY(play->isEnabled());
    QVERIFY(progress->isHidden());
    QCOMPARE(status->text(), QStringLiteral("Done"));
    QCOMPARE(play->isHidden(), !playShown);
    // The range and value set before the busy spell must still be there: setBusy() shows and hides
    // the bar without resetting it.
    QCOMPARE(progress->value(), 42);
    QCOMPARE(progress->maximum(), 100);
}

void TestMainWindow::navigation_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("checked");
    QTest::newRow("news list") << 0 << "News";
    QTest::newRow("news article") << 1 << "News";
    QTest::newRow("profiles list") << 2 << "Profiles";
    QTest::newRow("profile editor") << 3 << "Profiles";
    QTest::newRow("account page") << 4 << "Profile";
    QTest::newRow("settings page") << 5 << "Settings";
}

void TestMainWindow::navigation()
{
    QFETCH(int, index);
    QFETCH(QString, checked);
    MainWindow *w = m_window.get();
    auto *pages = w->findChild<QStackedWidget *>();

    // Start from another page so the switch really changes the buttons.
    pages->setCurrentIndex(index == 5 ? 0 : 5);
    pages->setCurrentIndex(index);
    for (const QString &text : NAV_TEXTS)
        QCOMPARE(findNavButton(w, text)->isChecked(), text == checked);

    // Called directly, too, with a widget that is not a page: nothing stays checked.
    w->syncNavButtons(pages->widget(index));
    for (const QString &text : NAV_TEXTS)
        QCOMPARE(findNavButton(w, text)->isChecked(), text == checked);
    QWidget stranger;
    w->syncNavButtons(&stranger);
    for (const QString &text : NAV_TEXTS)
        QVERIFY(!findNavButton(w, text)->isChecked());
}

void TestMainWindow::navButtonsSwitchPages()
{
    MainWindow *w = m_window.get();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    auto *pages = w->findChild<QStackedWidget *>();

    QTest::mouseClick(findNavButton(w, QStringLiteral("Settings")), Qt::LeftButton);
    QCOMPARE(pages->currentIndex(), 5);
    QVERIFY(findNavButton(w, QStringLiteral("Settings"))->isChecked());
    QVERIFY(!findNavButton(w, QStringLiteral("News"))->isChecked());

    QTest::mouseClick(findNavButton(w, QStringLiteral("Profiles")), Qt::LeftButton);
    QCOMPARE(pages->currentIndex(), 2);
    QVERIFY(findNavButton(w, QStringLiteral("Profiles"))->isChecked());

    QTest::mouseClick(findNavButton(w, QStringLiteral("News")), Qt::LeftButton);
    QCOMPARE(pages->currentIndex(), 0);
    QVERIFY(findNavButton(w, QStringLiteral("News"))->isChecked());
    QVERIFY(!findNavButton(w, QStringLiteral("Profiles"))->isChecked());

    // The current page's own button, clicked once or twice, leaves it the one marked.
    const QList<QPair<QString, int>> targets = { { QStringLiteral("News"), 0 },
        { QStringLiteral("Profiles"), 2 },
        { QStringLiteral("Settings"), 5 } };
    for (const auto &[text, index] : targets) {
        // A checkable button flips its own mark on every click, so a second click on the current
        // page's button would clear it. The page does not change then and currentChanged stays
        // silent, so the click itself has to set the marks right. Three clicks cover both the
        // arrival and the repeats.
        for (int click = 0; click < 3; ++click) {
            QTest::mouseClick(findNavButton(w, text), Qt::LeftButton);
            QCOMPARE(pages->currentIndex(), index);
            for (const QString &other : NAV_TEXTS)
                QCOMPARE(findNavButton(w, other)->isChecked(), other == text);
        }
    }
    // From a page below a button, that button leads back up and stays marked.
    pages->setCurrentIndex(1);
    QTest::mouseClick(findNavButton(w, QStringLiteral("News")), Qt::LeftButton);
    QCOMPARE(pages->currentIndex(), 0);
    QVERIFY(findNavButton(w, QStringLiteral("News"))->isChecked());
}

void TestMainWindow::keepsItsSizeOnEveryPage()
{
    MainWindow *w = m_window.get();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    auto *pages = w->findChild<QStackedWidget *>();
    // No page may need more room than the window's own size gives it.
    for (int i = 0; i < pages->count(); ++i) {
        // Layout changes are carried out by posted events. Without processEvents() the size read
        // next could still be the one from before a page with a larger minimum pushed the window
        // wider or taller.
        pages->setCurrentIndex(i);
        QCoreApplication::processEvents();
        QCOMPARE(w->size(), QSize(1080, 600));
    }
}

void TestMainWindow::consoleShowsOnFirstLine()
{
    MainWindow *w = m_window.get();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    auto *console = w->findChild<QPlainTextEdit *>();
    QVERIFY(w->findChild<ConsolePane *>()->isHidden());
    QVERIFY(!console->isVisible());
    w->findChild<ConsolePane *>()->appendLines(QStringLiteral("first line"));
    // Appended lines may reach the text view only after the event loop has run, so the checks that
    // follow an append wait for their result instead of reading it at once.
    QTRY_VERIFY(console->isVisible());
    w->findChild<ConsolePane *>()->appendLines(QStringLiteral("   second, indented"));
    w->findChild<ConsolePane *>()->appendLines(QString());
    // Three calls make three blocks, the empty string included, since a blank line of output is
    // still a line. Blocks count from 0, so number 1 is the second line, and its leading spaces
    // must survive.
    QTRY_COMPARE(console->document()->blockCount(), 3);
    QCOMPARE(
        console->document()->findBlockByNumber(1).text(), QStringLiteral("   second, indented"));
    QVERIFY(console->isVisible());
}

void TestMainWindow::consoleKeepsNewest()
{
    MainWindow *w = m_window.get();
    auto *console = w->findChild<QPlainTextEdit *>();
    for (int i = 1; i <= 5200; ++i)
        w->findChild<ConsolePane *>()->appendLines(QStringLiteral("line %1").arg(i));
    QTRY_COMPARE(console->document()->blockCount(), 5000);
    // The count can already stand at 5000 while later lines are still on their way. Waiting for
    // the last line as well makes sure the first block is read only when the trimming is over.
    QTRY_COMPARE(console->document()->lastBlock().text(), QStringLiteral("line 5200"));
    QCOMPARE(console->document()->firstBlock().text(), QStringLiteral("line 201"));
}

void TestMainWindow::consoleButtonToggles()
{
    MainWindow *w = m_window.get();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    auto *console = w->findChild<QPlainTextEdit *>();
    QPushButton *button = findButton(w, QStringLiteral("Console"));
    QVERIFY(button);
    // The button carries no checked state of its own; each click acts on whether the pane is
    // showing, which can also change when a line arrives.
    QVERIFY(!button->isCheckable());
    QCOMPARE(button->toolTip(), QStringLiteral("Toggle debug console (game stdout/stderr)"));

    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(console->isVisible());
    w->findChild<ConsolePane *>()->appendLines(QStringLiteral("kept while hidden"));
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(w->findChild<ConsolePane *>()->isHidden());
    QVERIFY(!console->isVisible());
    // The line was appended just before the pane was hidden and must still reach the document, so
    // hiding loses no output.
    QTRY_COMPARE(console->document()->lastBlock().text(), QStringLiteral("kept while hidden"));
    // Only the button hides the pane: a line while hidden shows it again.
    w->findChild<ConsolePane *>()->appendLines(QStringLiteral("again"));
    QTRY_VERIFY(console->isVisible());
}

void TestMainWindow::consoleOpensAtAThird()
{
    // A stored height would take the place of the default, and consoleHeightKeptAfterRestart()
    // stores one. Removing the key makes the test independent of what ran before it.
    Settings::get().remove(QStringLiteral("consoleHeight"));
    MainWindow *w = m_window.get();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    auto *area = childByName<QWidget>(w, "consoleArea");
    QVERIFY(area && area->isHidden());
    w->findChild<ConsolePane *>()->appendLines(QStringLiteral("first"));
    QTRY_VERIFY(area->isVisible());
    auto *pane = w->findChild<ConsolePane *>();
    // A third of 600 is 200, so heights from 198 to 202 pass. The slack leaves room for the
    // splitter's handle and rounding, and the wait lets the layout settle first.
    QTRY_VERIFY(qAbs(pane->height() - w->height() / 3) <= 2);
    // The page area keeps the rest; the window does not grow.
    QCOMPARE(w->size(), QSize(1080, 600));
    QTest::mouseClick(findButton(w, QStringLiteral("Console")), Qt::LeftButton);
    QVERIFY(area->isHidden());
}

void TestMainWindow::consoleHeightKeptAfterRestart()
{
    // Start from the default height, so the value found in Settings later can only come from the
    // drag below.
    Settings::get().remove(QStringLiteral("consoleHeight"));
    int dragged = 0;
    {
        MainWindow *w = m_window.get();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QTest::mouseClick(findButton(w, QStringLiteral("Console")), Qt::LeftButton);
        auto *splitter = w->findChild<QSplitter *>(QStringLiteral("consoleSplitter"));
        QVERIFY(splitter);
        QVERIFY(childByName<QWidget>(w, "consoleArea")->isVisible());
        // The player drags the handle 30 pixels up. The events carry their own screen
        // positions: without a window manager the window's place on screen is not known.
        QSplitterHandle *handle = splitter->handle(1);
        // The splitter stacks the pages above the console, so the handle starts where the first
        // part ends. Until the two figures agree the layout has not been applied, and a drag would
        // begin from a stale place.
        QTRY_COMPARE(handle->y(), splitter->sizes().at(0));
        auto *pane = w->findChild<ConsolePane *>();
        const int before = pane->height();
        const QPoint grip = handle->rect().center();
        auto send =
            [handle](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
                QMouseEvent event(type, at, handle->mapToGlobal(at), button, held, Qt::NoModifier);
                QApplication::sendEvent(handle, &event);
            };
        // The points are relative to the handle, which itself moves during the drag, so the test
        // does not count on a fixed gain. It checks that the pane grew and takes the height
        // measured at the end as the one to be kept.
        send(QEvent::MouseButtonPress, grip, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, grip - QPoint(0, 15), Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseMove, grip - QPoint(0, 30), Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, grip - QPoint(0, 30), Qt::LeftButton, Qt::NoButton);
        QTRY_VERIFY(pane->height() > before);
        dragged = pane->height();
        // The height must be in Settings as soon as the drag ends, before the window is closed,
        // because the second window below reads it from there.
        QCOMPARE(Settings::get().consoleHeight(), dragged);
        // The first window and its services are gone before the next pair is built, as in a real
        // restart. From here on w points to nothing and must not be used.
        m_window.reset();
        m_services.reset();
    }
    // A new start: the console opens at the height it was left at, not at a third.
    LauncherServices restartedServices;
    MainWindow restarted(&restartedServices);
    restarted.show();
    QVERIFY(QTest::qWaitForWindowExposed(&restarted));
    restarted.findChild<ConsolePane *>()->appendLines(QStringLiteral("hello again"));
    auto *area = childByName<QWidget>(&restarted, "consoleArea");
    QTRY_VERIFY(area->isVisible());
    QTRY_COMPARE(restarted.findChild<ConsolePane *>()->height(), dragged);
    // Guards the test itself: had the drag ended at exactly a third, 200 of 600, a window that
    // ignored the stored height would pass as well.
    QVERIFY(dragged != restarted.height() / 3);
}

void TestMainWindow::fontsOutrankTheBodySize_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("pointSize");
    // The empty text marks a label without a fixed heading, because the article's title is filled
    // in only when an article is opened. The test then writes its own words there, since the
    // comparison of drawn heights needs some ink.
    QTest::newRow("news title") << 1 << QString() << 16;
    QTest::newRow("profiles header") << 2 << QStringLiteral("Profiles") << 14;
    QTest::newRow("settings header") << 5 << QStringLiteral("Settings") << 14;
}

void TestMainWindow::fontsOutrankTheBodySize()
{
    QFETCH(int, page);
    QFETCH(QString, text);
    QFETCH(int, pointSize);

    // The launcher's own look, whose body size applies to every widget.
    qApp->setStyleSheet(styleSheet());
    m_window.reset();
    m_services = std::make_unique<LauncherServices>();
    m_window = std::make_unique<MainWindow>(m_services.get());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    auto *pages = m_window->findChild<QStackedWidget *>();
    pages->setCurrentIndex(page);
    QLabel *header = pages->currentWidget()->findChild<QLabel *>();
    QVERIFY(header);
    if (text.isEmpty())
        header->setText(QStringLiteral("Winter update"));
    else
        QCOMPARE(header->text(), text);

    const QFontInfo shown(header->font());
    // QFontInfo describes the font really in use, whose size may be a fraction because glyphs are
    // drawn at whole pixels. At 96 dpi a height of 21 pixels is 15.75 points, which rounds to the
    // expected 16.
    QCOMPARE(qRound(shown.pointSizeF()), pointSize);
    QVERIFY(shown.bold());
    // Drawn beside a label at body size, the same words stand clearly taller.
    QLabel body(header->text());
    // A widget that has not been shown has not had the style sheet applied yet. Polishing it by
    // hand gives the label its body font, so that the size check and the picture below use it.
    body.ensurePolished();
    QCOMPARE(QFontInfo(body.font()).pixelSize(), 13);
    const int headerInk = inkRows(header);
    const int bodyInk = inkRows(&body);
    // Asks for at least 1.25 times the body's height in whole numbers. With 10 body rows, 13
    // header rows pass (1300 against 1250) and 12 do not (1200).
    QVERIFY2(headerInk * 100 >= bodyInk * 125,
        qPrintable(QStringLiteral("%1 rows against %2").arg(headerInk).arg(bodyInk)));

    // The console keeps a fixed-pitch family under the same sheet, also where the sheet's own
    // family is installed: one that is here stands in for it.
    const QStringList families = QFontDatabase::families();
    // Picks an installed family that is not fixed-pitch and that resolves to itself. A name that
    // the font system swaps for another would make the family comparison below fail for reasons
    // unrelated to the sheet.
    const auto proportional =
        std::find_if(families.cbegin(), families.cend(), [](const QString &f) {
            return !QFontDatabase::isFixedPitch(f) && QFontInfo(QFont(f)).family() == f;
        });
    QVERIFY(proportional != families.cend());
    m_window.reset();
    m_services.reset();
    // The family's name in the sheet is replaced together with its quotes, so a name with spaces
    // stays one value. The windows are dropped before this and rebuilt after it, so they start
    // under the changed sheet.
    qApp->setStyleSheet(styleSheet().replace(
        QLatin1String("'Segoe UI'"), QLatin1Char('\'') + *proportional + QLatin1Char('\'')));
    m_window.reset();
    m_services = std::make_unique<LauncherServices>();
    m_window = std::make_unique<MainWindow>(m_services.get());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Proves that the replaced family really reaches ordinary widgets. Without this the console
    // could look right merely because the sheet's family was not applied to anything.
    QCOMPARE(QFontInfo(m_window->findChild<QPushButton *>()->font()).family(), *proportional);
    auto *console = m_window->findChild<ConsolePane *>();
    QVERIFY(console);
    console->show();
    // The pane's text view is what shows the game's lines.
    const QFontInfo mono(console->view()->font());
    QVERIFY2(mono.fixedPitch(), qPrintable(mono.family()));
    const QFontMetrics metrics(console->view()->font());
    // The flag above is what the font says of itself; this measures it. Four narrow and four wide
    // letters take the same width only in a fixed-pitch font.
    QCOMPARE(metrics.horizontalAdvance(QStringLiteral("iiii")),
        metrics.horizontalAdvance(QStringLiteral("WWWW")));

    m_window.reset();
    m_services.reset();
    // The sheet belongs to the application and would otherwise style the windows of later tests
    // too.
    qApp->setStyleSheet(QString());
}

void TestMainWindow::unverifiedManifest_data()
{
    QTest::addColumn<bool>("signedCache");
    QTest::newRow("cache signed") << true;
    QTest::newRow("no usable cache") << false;
}

void TestMainWindow::unverifiedManifest()
{
    QFETCH(bool, signedCache);
    m_window.reset();
    // The default pair is dropped first, so the only window alive is the one built below with this
    // test's server, cache and keys.
    m_services.reset();
    SigningKey key;
    QVERIFY(key.isValid());
    TestServer server;
    QVERIFY(server.listen());
    // Only the list itself is routed and no signature beside it, so with a key set the served copy
    // cannot be verified. The ids served and cached show later which copy reached the window.
    server.route("GET",
        "/manifest.json",
        TestServer::Response::json(R"({"versions":[{"id":"served","url":"s.jar"}]})"));
    Settings::get().setManifestUrl(server.url("/manifest.json").toString());

    const QByteArray cached = R"({"versions":[{"id":"cached","url":"c.jar"}]})";
    const QString cachePath = Settings::get().gameDir() + QStringLiteral("/versions_manifest.json");
    QDir().mkpath(Settings::get().gameDir());
    QFile cache(cachePath);
    QVERIFY(cache.open(QIODevice::WriteOnly));
    QCOMPARE(cache.write(cached), cached.size());
    cache.close();
    QFile signature(cachePath + QStringLiteral(".sig"));
    QVERIFY(signature.open(QIODevice::WriteOnly));
    // Both rows write a genuine signature by the same key. In the second it covers other bytes, so
    // it is well formed but does not match the cached list, and that list must not be offered
    // either.
    const QByteArray cachedSignature = signedCache ? key.sign(cached) : key.sign("other bytes");
    QCOMPARE(signature.write(cachedSignature), cachedSignature.size());
    signature.close();

    // The window's managers take the process's keys as the launcher's main() sets them.
    ManifestSignature::setDefaultKeys({ key.publicKey() });
    LauncherServices windowServices;
    auto window = std::make_unique<MainWindow>(&windowServices);
    ManifestSignature::setDefaultKeys({});
    auto *store = windowServices.manifest();
    QVERIFY(store);
    // The spy is attached before the event loop runs for this window, so the answer cannot come
    // before it and leave wait() to run out its 10 seconds.
    QSignalSpy unverified(store, &ManifestStore::manifestUnverified);
    QVERIFY(unverified.wait(10000));
    QCOMPARE(statusLabel(window.get())->text(),
        QStringLiteral("Offline - the version list's signature does not verify"));

    QStringList entries;
    const auto boxes = window->findChildren<QComboBox *>();
    for (const QComboBox *box : boxes) {
        for (int i = 0; i < box->count(); ++i)
            entries << box->itemText(i);
    }
    QVERIFY2(!entries.join(QLatin1Char(' ')).contains(QLatin1String("served")),
        qPrintable(entries.join(QLatin1Char(','))));
    // The entries of every combo box are joined and searched, because an item's text may hold more
    // than the bare id. The cached version must appear exactly when its signature is good: present
    // in the first row, absent in the second.
    QCOMPARE(entries.join(QLatin1Char(' ')).contains(QLatin1String("cached")), signedCache);

    QFile::remove(cachePath);
    QFile::remove(cachePath + QStringLiteral(".sig"));
    Settings::get().setManifestUrl(TestEnv::closedAddress() + QStringLiteral("/manifest.json"));
}

void TestMainWindow::refusedManifest_data()
{
    QTest::addColumn<QByteArray>("served");
    QTest::addColumn<QString>("status");

    // The text is put together by hand: one served entry, 200000 repeats of a 21 byte entry, then
    // the closing brackets. That makes 200001 versions in about 4.2 MB. Since served comes first,
    // it would be seen in the box even if a list were merely cut short instead of refused.
    QByteArray tooMany = R"({"versions":[{"id":"served","url":"s.jar"})";
    tooMany += QByteArray(R"(,{"id":"v","url":"u"})").repeated(200000) + "]}";
    QTest::newRow("older than the cached list")
        << QByteArray(R"({"serial":1,"versions":[{"id":"served","url":"s.jar"}]})")
        << QStringLiteral("Offline - the version list is older than the one already seen");
    QTest::newRow("too many entries")
        << tooMany << QStringLiteral("Offline - the version list has too many entries");
}

void TestMainWindow::refusedManifest()
{
    QFETCH(QByteArray, served);
    QFETCH(QString, status);
    m_window.reset();
    m_services.reset();
    TestServer server;
    QVERIFY(server.listen());
    server.route("GET", "/manifest.json", TestServer::Response::json(served));
    Settings::get().setManifestUrl(server.url("/manifest.json").toString());
    // Serial 2 in the cache makes the served serial 1 the older list in the first row. The second
    // row carries no serial and is refused for its length. No keys are set here, so the cached
    // list needs no signature file.
    const QByteArray cached = R"({"serial":2,"versions":[{"id":"cached","url":"c.jar"}]})";
    const QString cachePath = Settings::get().gameDir() + QStringLiteral("/versions_manifest.json");
    // A failed QVERIFY or QCOMPARE returns from the function, and the guard restores the folder
    // and the URL on that path as well. It is declared before the cache file, the services and the
    // window, so it runs after they have been destroyed.
    const auto cleanup = qScopeGuard([&] {
        QFile::remove(cachePath);
        Settings::get().setManifestUrl(TestEnv::closedAddress() + QStringLiteral("/manifest.json"));
    });
    QDir().mkpath(Settings::get().gameDir());
    QFile cache(cachePath);
    QVERIFY(cache.open(QIODevice::WriteOnly));
    QCOMPARE(cache.write(cached), cached.size());
    cache.close();

    LauncherServices windowServices;
    auto window = std::make_unique<MainWindow>(&windowServices);
    auto *store = windowServices.manifest();
    QVERIFY(store);
    QSignalSpy refused(store, &ManifestStore::manifestRefused);
    // The wait is longer than in unverifiedManifest() because the second row has to transfer and
    // read several megabytes.
    QVERIFY(refused.wait(20000));
    QCOMPARE(statusLabel(window.get())->text(), status);

    QStringList entries;
    const auto boxes = window->findChildren<QComboBox *>();
    for (const QComboBox *box : boxes) {
        for (int i = 0; i < box->count(); ++i)
            entries << box->itemText(i);
    }
    const QString shown = entries.join(QLatin1Char(' '));
    QVERIFY2(!shown.contains(QLatin1String("served")), qPrintable(shown));
    // A refused list must not empty the box: the cached versions stay on offer while the status
    // line gives the reason.
    QVERIFY2(shown.contains(QLatin1String("cached")), qPrintable(shown));
}

void TestMainWindow::laterPagesAfterFirstFrame()
{
    LaunchProfile profile;
    profile.name = QStringLiteral("Later");
    profile.version = QStringLiteral("1.0");
    QString error;
    // Stored before the window is built, so that a profile list created only after the first frame
    // can show that it still reads what was there earlier.
    QVERIFY2(ProfileManager::get().save(profile, QString(), &error), qPrintable(error));
    m_window.reset();
    m_services = std::make_unique<LauncherServices>();
    m_window = std::make_unique<MainWindow>(
        m_services.get(), nullptr, MainWindow::PageBuild::AfterFirstFrame);
    auto *pages = m_window->findChild<QStackedWidget *>();
    // Before the first frame: the news list, stand-ins, and the account page's own stand-in.
    QCOMPARE(pages->count(), 6);
    QCOMPARE(pages->currentWidget()->metaObject()->className(), "NewsListPage");
    QVERIFY(!m_window->findChild<NewsArticlePage *>());
    QVERIFY(!m_window->findChild<ProfilesListPage *>());
    QVERIFY(!m_window->findChild<ProfileEditorPage *>());
    QVERIFY(!m_window->findChild<SettingsPage *>());

    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // The pages appear from the event loop after the first frame, so the test waits for the
    // settings page, the last in the stack, before it compares the classes at every place.
    QTRY_VERIFY(m_window->findChild<SettingsPage *>());
    // Place 4 still holds its LazyPage, because the account page is not part of this later build
    // and is created only when it is asked for.
    QCOMPARE(pageClasses(pages),
        QStringList({ QStringLiteral("NewsListPage"),
            QStringLiteral("NewsArticlePage"),
            QStringLiteral("ProfilesListPage"),
            QStringLiteral("ProfileEditorPage"),
            QStringLiteral("LazyPage"),
            QStringLiteral("SettingsPage") }));
    QCOMPARE(pages->currentIndex(), int(Page::NewsList));
    // Built late, the list still shows the store, and its buttons are wired: Back returns.
    auto *list = m_window->findChild<QListWidget *>(QStringLiteral("profileList"));
    QVERIFY(list);
    QVERIFY(list->count() >= 1);
    QVERIFY(list->item(0)->text().contains(QStringLiteral("Later")));
    m_window->showPage(Page::ProfilesList);
    QPushButton *back = findButton(pages->currentWidget(), QStringLiteral("← Back"));
    QVERIFY(back);
    // A late page has to be connected like one built at the start. The click on Back shows that it
    // is, by leading from the list, page 2, to the news, page 0.
    QTest::mouseClick(back, Qt::LeftButton);
    QCOMPARE(pages->currentIndex(), int(Page::NewsList));
    ProfileManager::get().remove(profile.name);
}

void TestMainWindow::laterPageAskedForFirst_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("pageClass");
    QTest::addColumn<QString>("navButton");
    QTest::newRow("news article") << int(Page::NewsArticle) << "NewsArticlePage"
                                  << "News";
    QTest::newRow("profiles list") << int(Page::ProfilesList) << "ProfilesListPage"
                                   << "Profiles";
    QTest::newRow("profile editor") << int(Page::ProfileEditor) << "ProfileEditorPage"
                                    << "Profiles";
    QTest::newRow("settings page") << int(Page::Settings) << "SettingsPage"
                                   << "Settings";
}

void TestMainWindow::laterPageAskedForFirst()
{
    QFETCH(int, page);
    QFETCH(QString, pageClass);
    QFETCH(QString, navButton);
    m_window.reset();
    m_services = std::make_unique<LauncherServices>();
    m_window = std::make_unique<MainWindow>(
        m_services.get(), nullptr, MainWindow::PageBuild::AfterFirstFrame);
    auto *pages = m_window->findChild<QStackedWidget *>();
    // Asked for before any frame (a restored page, a click): built there and then, alone.
    m_window->showPage(Page(page));
    QCOMPARE(pages->currentIndex(), page);
    QCOMPARE(QString::fromLatin1(pages->currentWidget()->metaObject()->className()), pageClass);
    QVERIFY(findNavButton(m_window.get(), navButton)->isChecked());
    int built = 0;
    for (int i = 0; i < pages->count(); ++i)
        built += QString::fromLatin1(pages->widget(i)->metaObject()->className())
                     .endsWith(QLatin1String("Page"));
    // The news list, the account page's stand-in and the page asked for.
    QCOMPARE(built, 3);

    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QTRY_VERIFY(m_window->findChild<SettingsPage *>() && m_window->findChild<NewsArticlePage *>()
        && m_window->findChild<ProfilesListPage *>() && m_window->findChild<ProfileEditorPage *>());
    QCOMPARE(pages->currentIndex(), page);
    QCOMPARE(QString::fromLatin1(pages->currentWidget()->metaObject()->className()), pageClass);
}

void TestMainWindow::servicesOwnTheNetworkAndVerifier()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Every page built, the account page's clients among them.
    for (const Page page : { Page::Account, Page::Settings, Page::NewsList })
        m_window->showPage(page);
    QTRY_VERIFY(m_window->findChild<ProfilePage *>() && m_window->findChild<SettingsPage *>());
    // The account server's requests go through the one network access, which the window
    // does not own, nor the verifier behind its settings page.
    QCOMPARE(m_window->findChildren<QNetworkAccessManager *>(), QList<QNetworkAccessManager *>());
    QCOMPARE(m_window->findChildren<InstallVerifier *>(), QList<InstallVerifier *>());
    // The services must own exactly one network access, and it must be the one that network()
    // hands out; a second one made by another service would lengthen the list and fail.
    QCOMPARE(m_services->findChildren<QNetworkAccessManager *>(),
        QList<QNetworkAccessManager *> { m_services->network() });
}

// The moc output below supplies the meta-object through which QtTest finds the private slots and
// the data functions that go with them, so it must follow the class.
TARNWICK_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
