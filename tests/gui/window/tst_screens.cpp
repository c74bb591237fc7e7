#include "base/launcherservices.h"
#include "base/settings/settings.h"
#include "gui/theme/stylesheet.h"
#include "gui/window/mainwindow.h"
#include "gui/window/playbar.h"
#include "gui/window/windowplacement.h"
#include "pagetesting.h"
#include "screenshot.h"
#include "testenv.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyleFactory>

#include <memory>

namespace {

QRect globalRect(QWidget *widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

QRect available()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

}

// Runs on screens of several sizes and scales (see CMakeLists.txt): the window must fit each.
class TestScreens : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void firstSize_data();
    void firstSize();
    void fitsTheScreen_data();
    void fitsTheScreen();
    void usableAtMinimumSize_data();
    void usableAtMinimumSize();
    void remembersGeometryAndPage();
    void restoresOntoAScreenThatExists();

private:
    void open();

    // Built before the window and dropped after it, as main() does.
    std::unique_ptr<LauncherServices> m_services;
    std::unique_ptr<MainWindow> m_window;
};

void TestScreens::initTestCase()
{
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
    Settings::get().remove(QStringLiteral("windowGeometry"));
    Settings::get().remove(QStringLiteral("lastPage"));
}

void TestScreens::cleanup()
{
    m_window.reset();
    m_services.reset();
}

void TestScreens::open()
{
    m_window.reset();
    m_services = std::make_unique<LauncherServices>();
    m_window = std::make_unique<MainWindow>(m_services.get());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // PLAY as a signed-in player has it.
    m_window->findChild<PlayBar *>()->setPlayVisible(true);
    QCoreApplication::processEvents();
}

void TestScreens::firstSize_data()
{
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("roomy") << QRect(0, 0, 1920, 1040) << QSize(1080, 600);
    QTest::newRow("1366x768 at 150%") << QRect(0, 0, 910, 480) << QSize(886, 440);
    QTest::newRow("1024x600 with a panel") << QRect(0, 27, 1024, 573) << QSize(1000, 525);
    QTest::newRow("smaller than the minimum") << QRect(0, 0, 640, 400) << QSize(720, 440);
}

void TestScreens::firstSize()
{
    QFETCH(QRect, screen);
    QFETCH(QSize, expected);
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
    QVERIFY(play->isVisible() && selector->isVisible());
    QVERIFY(screen.contains(globalRect(play)));
    QVERIFY(screen.contains(globalRect(selector)));
    // The page's layout does not need more than the window has.
    QVERIFY(m_window->minimumSizeHint().height() <= m_window->height());
    QVERIFY(m_window->minimumSizeHint().width() <= m_window->width());
    // Nothing needs scrolling sideways.
    for (QScrollArea *area : m_window->findChildren<QScrollArea *>()) {
        if (area->isVisible() && area->widget())
            QVERIFY(!area->horizontalScrollBar()->isVisible());
    }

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
        if ((!label || label->wordWrap() || label->text().isEmpty()) && !button)
            continue;
        const QString what = label ? label->text() : button->text();
        QVERIFY2(widget->width() >= widget->minimumSizeHint().width(),
            qPrintable(what + QStringLiteral(" is squeezed")));
        QWidget *viewport = widget->parentWidget();
        while (viewport && viewport != m_window.get()
            && viewport->objectName() != QLatin1String("qt_scrollarea_viewport"))
            viewport = viewport->parentWidget();
        const QRect inside =
            viewport == m_window.get() ? m_window->rect() : QRect(QPoint(), QSize(100000, 100000));
        QVERIFY2(inside.contains(QRect(widget->mapTo(m_window.get(), QPoint()), widget->size())),
            qPrintable(what + QStringLiteral(" is outside the window")));
    }
}

void TestScreens::remembersGeometryAndPage()
{
    open();
    const QRect screen = available();
    const QRect wanted(screen.topLeft() + QPoint(10, 10),
        WindowPlacement::MINIMUM_SIZE.boundedTo(screen.size() - QSize(40, 60)));
    m_window->setGeometry(wanted);
    QTRY_COMPARE(m_window->geometry().size(), wanted.size());
    const QRect before = m_window->geometry();
    m_window->showPage(Page::ProfileEditor);
    QVERIFY(m_window->close());
    m_window.reset();
    m_services.reset();

    open();
    QCOMPARE(m_window->geometry().size(), before.size());
    // The editor needs the profile of that session; its list is where the player was.
    QCOMPARE(m_window->findChild<QStackedWidget *>()->currentIndex(), int(Page::ProfilesList));
}

void TestScreens::restoresOntoAScreenThatExists()
{
    // A window saved on a second screen to the right, gone since.
    {
        QWidget elsewhere;
        elsewhere.setGeometry(available().right() + 400, 100, 800, 500);
        Settings::get().setWindowGeometry(elsewhere.saveGeometry());
    }
    open();
    QVERIFY(available().contains(m_window->geometry()));
}

TARNWICK_TEST_MAIN(TestScreens)
#include "tst_screens.moc"
