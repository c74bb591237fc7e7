/*
 * Opens the launcher's main window on the current screen and checks by measurement that it fits,
 * that nothing in it is cut off or overlapping, and that its size and page outlive a reopening.
 * The tests that need a window get it from open(), which builds new services and a new window;
 * init() clears the saved geometry and page beforehand, and cleanup() takes down the window, the
 * services, the translators and the test profile. The free functions at the top turn widgets into
 * rectangles, faults and readable descriptions for holdsTogether(), which reports its layout
 * faults together. Settings and ProfileManager are shared by the tests, so what one row stores
 * there must be cleared before the next.
 */
#include "base/game/gamelauncher.h"
#include "base/launcherservices.h"
#include "base/profiles/profilemanager.h"
#include "base/settings/settings.h"
#include "gui/console/consolepane.h"
#include "gui/console/crashpanel.h"
#include "gui/i18n/languageloader.h"
#include "gui/theme/stylesheet.h"
#include "gui/window/mainwindow.h"
#include "gui/window/playbar.h"
#include "gui/window/windowplacement.h"
#include "makeprofile.h"
#include "pagetesting.h"
#include "screenshot.h"
#include "testenv.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyleFactory>
#include <QStyleOptionFrame>
#include <QTranslator>

#include <memory>

namespace {

// In screen coordinates, to be compared with available(). Unlike shownRect() it does not clip, so
// a widget reaching past the screen edge keeps its full size and fails the comparison.
QRect globalRect(QWidget *widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

// The primary screen less what the desktop keeps for itself, such as a panel, in the same scaled
// pixels as the widgets.
QRect available()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// Long on purpose, so that the places showing the active profile are measured with a name that
// strains them. cleanup() removes the profile by this same name.
const QString CRASHED_PROFILE = QStringLiteral("Survival with a long name");

// German, or back to the texts as written.
void useLanguage(const QString &language)
{
    // Only translators that are direct children of the application are found. The list is a
    // separate one, so deleting its entries does not disturb the loop.
    const auto installed = qApp->findChildren<QTranslator *>(QString(), Qt::FindDirectChildrenOnly);
    for (QTranslator *translator : installed) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    // English installs nothing, as the texts in the source are English already. A failed
    // comparison leaves this function only: the calling test is marked as failed but runs on.
    if (language != QLatin1String("en"))
        QCOMPARE(LanguageLoader::install(qApp, { language }), language);
}

// The part of the widget on screen: its rectangle cut by every parent's, in window coordinates.
QRect shownRect(QWidget *widget)
{
    QWidget *window = widget->window();
    QRect rect(widget->mapTo(window, QPoint()), widget->size());
    // Each parent cuts off what sticks out of it: a child from x 90 to 119 in a parent 100 px wide
    // keeps the 10 px from 90 to 99. A widget scrolled fully out of view ends with an empty
    // rectangle, which holdsTogether() skips. The window itself is cut last, by its own rect().
    for (QWidget *parent = widget->parentWidget(); parent && parent != window;
         parent = parent->parentWidget())
        rect &= QRect(parent->mapTo(window, QPoint()), parent->size());
    return rect & window->rect();
}

bool isControl(QWidget *widget)
{
    // Labels without text, such as those holding a picture, carry nothing that could be cut, so
    // they do not count.
    if (auto *label = qobject_cast<QLabel *>(widget))
        return !label->text().isEmpty();
    // Containers are left out, since a panel or a scroll area would be reported as overlapping its
    // own contents.
    return qobject_cast<QAbstractButton *>(widget) || qobject_cast<QLineEdit *>(widget)
        || qobject_cast<QComboBox *>(widget) || qobject_cast<QAbstractSpinBox *>(widget)
        || qobject_cast<QProgressBar *>(widget);
}

// A control inside another (a spin box's line edit) is part of that one.
bool insideControl(QWidget *widget)
{
    // Goes all the way up, so nesting at any depth counts. Without this the line edit would be
    // reported as overlapping the spin box it belongs to.
    for (QWidget *parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
        if (isControl(parent))
            return true;
    }
    return false;
}

QString describe(QWidget *widget)
{
    QString text;
    if (auto *label = qobject_cast<QLabel *>(widget))
        text = label->text();
    else if (auto *button = qobject_cast<QAbstractButton *>(widget))
        text = button->text();
    else if (auto *edit = qobject_cast<QLineEdit *>(widget))
        text = edit->text().isEmpty() ? edit->placeholderText() : edit->text();
    // The position is that of the visible part, in window coordinates, while the size printed
    // below is the widget's full one. For a half-scrolled widget the two do not belong to one
    // rectangle.
    const QRect rect = shownRect(widget);
    return QStringLiteral("%1 '%2' (%3) at %4,%5 %6x%7")
        .arg(QString::fromLatin1(widget->metaObject()->className()),
            text.left(60),
            widget->objectName())
        .arg(rect.x())
        .arg(rect.y())
        .arg(widget->width())
        .arg(widget->height());
}

// Why the widget's text does not fit it; empty when it does. A label may elide on purpose when
// its tooltip carries the whole text.
QString cut(QWidget *widget)
{
    // Each kind of widget is measured in its own way, and the first fault found is returned,
    // height before width. The full size counts here, not the visible part, so a widget half
    // scrolled out of view is not taken for a cut one.
    const QSize size = widget->size();
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        if (label->wordWrap()) {
            // A wrapping label trades width for height, so what it needs depends on the width it
            // was given: a sentence of two lines at 400 px may take three at 250.
            if (label->heightForWidth(size.width()) > size.height())
                return QStringLiteral("needs %1 px of height")
                    .arg(label->heightForWidth(size.width()));
            return {};
        }
        const QSize needed = label->minimumSizeHint();
        if (needed.height() > size.height())
            return QStringLiteral("needs %1 px of height").arg(needed.height());
        // Three things excuse a label narrower than its hint: an ellipsis character in the text, a
        // tooltip, and a tooltip that differs from the text. "Survival with…" passes with the full
        // name as its tooltip; with the shortened text repeated there it would not, as the rest of
        // the name could be read nowhere.
        const bool elided = label->text().contains(QChar(0x2026)) && !label->toolTip().isEmpty()
            && label->toolTip() != label->text();
        if (needed.width() > size.width() && !elided)
            return QStringLiteral("needs %1 px of width").arg(needed.width());
        return {};
    }
    if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        // Filled by hand because QLineEdit::initStyleOption() is protected. The style works out
        // the space for the text from the rectangle and the line width, so a field without a frame
        // must say 0.
        QStyleOptionFrame option;
        option.initFrom(edit);
        option.rect = edit->rect();
        option.lineWidth = edit->hasFrame()
            ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit)
            : 0;
        // What is left for the text once the frame and the field's own text margins are off. A
        // field 30 px high with a 2 px frame and margins of 4 px leaves 30 - 4 - 8 = 18 px, too
        // little for a font line of 20.
        const QRect inside = edit->style()
                                 ->subElementRect(QStyle::SE_LineEditContents, &option, edit)
                                 .marginsRemoved(edit->textMargins());
        const QFontMetrics metrics = edit->fontMetrics();
        if (metrics.height() > inside.height())
            return QStringLiteral("shows %1 px of a %2 px line")
                .arg(inside.height())
                .arg(metrics.height());
        // A typed text scrolls; the hint of what to type must be read whole.
        if (edit->text().isEmpty()
            && metrics.horizontalAdvance(edit->placeholderText()) > inside.width())
            return QStringLiteral("cuts its hint to %1 px").arg(inside.width());
        return {};
    }
    // Reached by buttons, combo boxes, spin boxes and progress bars; labels and line edits have
    // returned above.
    const QSize needed = widget->minimumSizeHint();
    if (needed.height() > size.height())
        return QStringLiteral("needs %1 px of height").arg(needed.height());
    // Only buttons are held to their width here. For the other kinds a shortage of width is not
    // reported.
    if (qobject_cast<QAbstractButton *>(widget) && needed.width() > size.width())
        return QStringLiteral("needs %1 px of width").arg(needed.width());
    return {};
}

}

// Runs on screens of several sizes and scales (see CMakeLists.txt): the window must fit each.
class TestScreens : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls init() and cleanup() around each data row, not just around each test function,
    // so a row never meets the window of the row before.
    void init();
    void cleanup();
    void firstSize_data();
    void firstSize();
    void fitsTheScreen_data();
    void fitsTheScreen();
    void usableAtMinimumSize_data();
    void usableAtMinimumSize();
    void holdsTogether_data();
    void holdsTogether();
    void remembersGeometryAndPage();
    void restoresOntoAScreenThatExists();

private:
    void open();

    // Built before the window and dropped after it, as main() does.
    std::unique_ptr<LauncherServices> m_services;
    // Declared after m_services, so it is destroyed before them too: the window is built with a
    // plain pointer to the services.
    std::unique_ptr<MainWindow> m_window;
};

void TestScreens::initTestCase()
{
    // Set once, before open() builds the first services, and kept for the whole run: init()
    // removes the geometry and the page but leaves these two alone.
    const QString closed = TestEnv::closedAddress();
    Settings::get().setManifestUrl(closed + QStringLiteral("/manifest.json"));
    Settings::get().setServerUrl(closed);
    PageTesting::applyLook();
    qInfo("available %dx%d at scale %s",
        available().width(),
        available().height(),
        qgetenv("QT_SCALE_FACTOR").constData());
}

void TestScreens::init()
{
    // Left in place, what an earlier row saved would decide the size and the page of the next
    // window, and a result would depend on the order of the tests.
    Settings::get().remove(QStringLiteral("windowGeometry"));
    Settings::get().remove(QStringLiteral("lastPage"));
}

void TestScreens::cleanup()
{
    // The window goes before the services it points to, and the translators go once there is no
    // window left to be retranslated. The profile is removed after each row, whether or not that
    // row saved it.
    m_window.reset();
    m_services.reset();
    useLanguage(QStringLiteral("en"));
    ProfileManager::get().remove(CRASHED_PROFILE);
}

void TestScreens::open()
{
    // A window still open must go first: assigning new services destroys the old ones, and the
    // window would be left pointing at them.
    m_window.reset();
    m_services = std::make_unique<LauncherServices>();
    m_window = std::make_unique<MainWindow>(m_services.get());
    m_window->show();
    // Sizes and positions mean something only once the window system has put the window on screen.
    // A failure here leaves open() but not the calling test.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // PLAY as a signed-in player has it.
    m_window->findChild<PlayBar *>()->setPlayVisible(true);
    // Lets the layout take in the PLAY button before a test measures anything.
    QCoreApplication::processEvents();
}

void TestScreens::firstSize_data()
{
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QSize>("expected");
    // The expected sizes follow one pattern: the screen less 24 px of width and 48 px of height,
    // at most 1080x600 and at least 720x440. Here both sides have room to spare, so the upper
    // limit holds.
    QTest::newRow("roomy") << QRect(0, 0, 1920, 1040) << QSize(1080, 600);
    // 1366 / 1.5 gives 910 px of width, and 910 - 24 = 886. In height 480 - 48 = 432 is below the
    // least height, so 440 is expected.
    QTest::newRow("1366x768 at 150%") << QRect(0, 0, 910, 480) << QSize(886, 440);
    // The panel takes the top 27 px of 600, which leaves 573. Neither limit applies: 1024 - 24 =
    // 1000 and 573 - 48 = 525.
    QTest::newRow("1024x600 with a panel") << QRect(0, 27, 1024, 573) << QSize(1000, 525);
    // The least size wins over the screen, so the window is expected to be larger than the screen.
    QTest::newRow("smaller than the minimum") << QRect(0, 0, 640, 400) << QSize(720, 440);
}

void TestScreens::firstSize()
{
    QFETCH(QRect, screen);
    QFETCH(QSize, expected);
    // Works on a plain rectangle without opening a window, so the rows can cover screens the test
    // does not run on.
    QCOMPARE(WindowPlacement::firstSize(screen), expected);
}

void TestScreens::fitsTheScreen_data()
{
    PageTesting::addPageRows();
}

void TestScreens::fitsTheScreen()
{
    QFETCH(Page, page);
    open();
    m_window->showPage(page);
    QCoreApplication::processEvents();
    const QRect screen = available();
    // geometry() leaves out the frame drawn by the window manager, so it is the window's contents
    // that must lie on the screen.
    QVERIFY2(screen.contains(m_window->geometry()),
        qPrintable(QStringLiteral("window %1,%2 %3x%4 on %5x%6")
                       .arg(m_window->x())
                       .arg(m_window->y())
                       .arg(m_window->width())
                       .arg(m_window->height())
                       .arg(screen.width())
                       .arg(screen.height())));
    auto *bar = m_window->findChild<PlayBar *>();
    QWidget *play = m_window->findChild<QPushButton *>(QStringLiteral("playButton"));
    QWidget *selector = bar->findChild<QComboBox *>();
    // isVisible() is also true for a widget lying beyond the screen edge, so the two checks of the
    // rectangles below are needed as well.
    QVERIFY(play->isVisible() && selector->isVisible());
    QVERIFY(screen.contains(globalRect(play)));
    QVERIFY(screen.contains(globalRect(selector)));
    // The page's layout does not need more than the window has.
    QVERIFY(m_window->minimumSizeHint().height() <= m_window->height());
    QVERIFY(m_window->minimumSizeHint().width() <= m_window->width());
    // Nothing needs scrolling sideways.
    for (QScrollArea *area : m_window->findChildren<QScrollArea *>()) {
        // The search also returns scroll areas on pages not shown at the moment; those are passed
        // over, as is an area without contents.
        if (area->isVisible() && area->widget())
            QVERIFY(!area->horizontalScrollBar()->isVisible());
    }

    // With XVFB_SCREEN "1366x768x24", scale 1.5 and a row "news list", the name is
    // screen-1366x768x1.5-news-list.png: section() keeps the first two numbers and drops the
    // colour depth. A row that failed a check above has already returned and leaves no picture.
    const QString shot = Screenshot::write(m_window.get(),
        QStringLiteral(TARNWICK_SCREENSHOT_DIR),
        QStringLiteral("screen-%1x%2-%3.png")
            .arg(QString::fromLatin1(qgetenv("XVFB_SCREEN")).section(QLatin1Char('x'), 0, 1),
                QString::fromLatin1(qgetenv("QT_SCALE_FACTOR")),
                QString::fromLatin1(QTest::currentDataTag())
                    .replace(QLatin1Char(' '), QLatin1Char('-'))));
    QVERIFY(!shot.isEmpty());
    qInfo("screenshot: %s", qPrintable(shot));
}

void TestScreens::usableAtMinimumSize_data()
{
    PageTesting::addPageRows();
}

void TestScreens::usableAtMinimumSize()
{
    QFETCH(Page, page);
    open();
    m_window->resize(m_window->minimumSize());
    m_window->showPage(page);
    // The window system may apply the new size later, so this waits for it; measuring earlier
    // would test the old size.
    QTRY_COMPARE(m_window->size(), m_window->minimumSize());
    QCoreApplication::processEvents();

    // Nothing cut off: every visible button and one-line label gets the width its text needs
    // and lies inside the window (or inside the scrolling area holding it).
    const auto widgets = m_window->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        if (!widget->isVisible())
            continue;
        auto *label = qobject_cast<QLabel *>(widget);
        auto *button = qobject_cast<QAbstractButton *>(widget);
        // Lets through buttons and non-empty one-line labels. A wrapping label can answer a lack
        // of width with more lines, so its width says little.
        if ((!label || label->wordWrap() || label->text().isEmpty()) && !button)
            continue;
        const QString what = label ? label->text() : button->text();
        QVERIFY2(widget->width() >= widget->minimumSizeHint().width(),
            qPrintable(what + QStringLiteral(" is squeezed")));
        // Climbs until it meets the window or the viewport of a scroll area, known by the object
        // name Qt gives it.
        QWidget *viewport = widget->parentWidget();
        while (viewport && viewport != m_window.get()
            && viewport->objectName() != QLatin1String("qt_scrollarea_viewport"))
            viewport = viewport->parentWidget();
        // Contents of a scroll area may lie beyond the window's lower or right edge, so they get a
        // square no real position exceeds. Its corner is the window's own: a button at y 900
        // passes in a scroll area, one at x -5 fails in either case.
        const QRect inside =
            viewport == m_window.get() ? m_window->rect() : QRect(QPoint(), QSize(100000, 100000));
        QVERIFY2(inside.contains(QRect(widget->mapTo(m_window.get(), QPoint()), widget->size())),
            qPrintable(what + QStringLiteral(" is outside the window")));
    }
}

void TestScreens::holdsTogether_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("console");
    QTest::addColumn<bool>("crashPanel");
    QTest::addColumn<Page>("page");
    // The name goes into the row's tag and from there into the name of the screenshot.
    struct State
    {
        const char *name;
        bool console;
        bool crashPanel;
    };
    const State states[] = {
        { "console", true, false },
        { "crash panel", false, true },
        { "crash panel and console", true, true },
    };
    // pages and values are read with the same index, so both must list the pages in the same
    // order. A page added to them also needs the loop's bound of 6 raised.
    const char *pages[] = { "news list",
        "news article",
        "profiles list",
        "profile editor",
        "account page",
        "settings page" };
    const Page values[] = { Page::NewsList,
        Page::NewsArticle,
        Page::ProfilesList,
        Page::ProfileEditor,
        Page::Account,
        Page::Settings };
    // Two languages, three states and six pages make 36 rows, with tags such as "de, crash panel,
    // news list".
    for (const char *language : { "en", "de" }) {
        for (const State &state : states) {
            for (int page = 0; page < 6; ++page) {
                QTest::addRow("%s, %s, %s", language, state.name, pages[page])
                    << QString::fromLatin1(language) << state.console << state.crashPanel
                    << values[page];
            }
        }
    }
}

void TestScreens::holdsTogether()
{
    QFETCH(QString, language);
    QFETCH(bool, console);
    QFETCH(bool, crashPanel);
    QFETCH(Page, page);
    // Language and active profile are set before the window is built, so its first layout already
    // has the German texts and the long name.
    useLanguage(language);
    QVERIFY(ProfileManager::get().save(profile(CRASHED_PROFILE, QStringLiteral("1.0")), QString()));
    ProfileManager::get().setActiveProfile(CRASHED_PROFILE);
    open();
    m_window->showPage(page);
    if (crashPanel) {
        // A run Java refuses for an option of the profile: the panel's longest sentence.
        GameLauncher *games = m_services->games();
        // The signals are sent by the test itself, so no Java runs: the command line, the refusal
        // on the error stream, then exit code 1. The option named in the command and in the
        // refusal is the same.
        emit games->gameLog(QStringLiteral("> java -XX:+UseShinyCollector -cp game.jar Main"),
            GameProcess::Stream::Launcher);
        emit games->gameLog(QStringLiteral("Unrecognized VM option 'UseShinyCollector'\n"
                                           "Error: Could not create the Java Virtual Machine."),
            GameProcess::Stream::Error);
        emit games->gameExited(1);
    }
    // The run's output opens the console; the player may close it again.
    m_window->findChild<ConsolePane *>()->setVisible(console);
    QCoreApplication::processEvents();
    // Compared with the wanted state rather than just checked for true, so a panel that shows up
    // without a crash fails as well.
    QTRY_VERIFY(m_window->findChild<CrashPanel *>()->isVisible() == crashPanel);
    QTRY_VERIFY(m_window->findChild<ConsolePane *>()->isVisible() == console);
    QCoreApplication::processEvents();

    // Faults are collected instead of ending the test at the first one, so a single run lists what
    // is wrong with the layout.
    QList<QWidget *> controls;
    QStringList faults;
    const auto widgets = m_window->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        // What is scrolled or clipped fully out of view has no visible rectangle to compare, and
        // is left out.
        if (!widget->isVisible() || !isControl(widget) || insideControl(widget)
            || shownRect(widget).isEmpty())
            continue;
        controls.append(widget);
        const QString why = cut(widget);
        if (!why.isEmpty())
            faults.append(describe(widget) + QStringLiteral(" is cut: ") + why);
    }
    for (int i = 0; i < controls.size(); ++i) {
        // Starting at i + 1 takes each pair once and no control with itself. Only visible parts
        // are compared, so a row scrolled under a panel is no overlap. Controls that merely touch
        // pass too: one ending at pixel 99 and one starting at 100 share none.
        for (int j = i + 1; j < controls.size(); ++j) {
            if (shownRect(controls[i]).intersects(shownRect(controls[j])))
                faults.append(
                    describe(controls[i]) + QStringLiteral(" overlaps ") + describe(controls[j]));
        }
    }
    // Written before the verdict, so a row with faults still leaves its picture. Commas are
    // dropped from the tag: "de, crash panel, news list" ends the name as
    // de-crash-panel-news-list.png.
    const QString shot = Screenshot::write(m_window.get(),
        QStringLiteral(TARNWICK_SCREENSHOT_DIR),
        QStringLiteral("layout-%1x%2-%3.png")
            .arg(QString::fromLatin1(qgetenv("XVFB_SCREEN")).section(QLatin1Char('x'), 0, 1),
                QString::fromLatin1(qgetenv("QT_SCALE_FACTOR")),
                QString::fromLatin1(QTest::currentDataTag())
                    .remove(QLatin1Char(','))
                    .replace(QLatin1Char(' '), QLatin1Char('-'))));
    QVERIFY(!shot.isEmpty());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

void TestScreens::remembersGeometryAndPage()
{
    open();
    const QRect screen = available();
    // Bounded by the screen less 40x60, which leaves room for the offset of 10 px: on 1024x573 the
    // bound is 984x513.
    const QRect wanted(screen.topLeft() + QPoint(10, 10),
        WindowPlacement::MINIMUM_SIZE.boundedTo(screen.size() - QSize(40, 60)));
    m_window->setGeometry(wanted);
    QTRY_COMPARE(m_window->geometry().size(), wanted.size());
    // Read back from the window, since the window system has the last word on what it got.
    const QRect before = m_window->geometry();
    m_window->showPage(Page::ProfileEditor);
    // close() returns false when the window refuses to close. The window must be closed and gone
    // before open() builds its successor from the saved settings.
    QVERIFY(m_window->close());
    m_window.reset();
    m_services.reset();

    open();
    // Only the size is compared, not the position. The page check below reads the stack's index as
    // a Page value, so the pages must stand in the stack in the order of the enum.
    QCOMPARE(m_window->geometry().size(), before.size());
    // The editor needs the profile of that session; its list is where the player was.
    QCOMPARE(m_window->findChild<QStackedWidget *>()->currentIndex(), int(Page::ProfilesList));
}

void TestScreens::restoresOntoAScreenThatExists()
{
    // A window saved on a second screen to the right, gone since.
    {
        // Never shown; it only serves to produce saved geometry. On a screen 1366 px wide right()
        // is 1365, so the window would start at x 1765, beyond the edge.
        QWidget elsewhere;
        elsewhere.setGeometry(available().right() + 400, 100, 800, 500);
        Settings::get().setWindowGeometry(elsewhere.saveGeometry());
    }
    open();
    // The whole window must be back on the screen, not just a corner of it.
    QVERIFY(available().contains(m_window->geometry()));
}

// The class with Q_OBJECT is defined in this .cpp, so the code moc generates for it is included
// below, after the definition.
TARNWICK_TEST_MAIN(TestScreens)
#include "tst_screens.moc"
