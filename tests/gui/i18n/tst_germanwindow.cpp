/*
 * Shows pages of the main window in German and checks that the expected texts appear and fit at a
 * fixed window size. initTestCase() installs the language and the look and then builds one window,
 * which all rows of pages() share. Each row switches that window to its page, saves a picture, and
 * measures every visible label and button. The expected texts are matched as whole strings, so a
 * changed translation has to be changed here too.
 */
#include "base/launcherservices.h"
#include "base/settings/settings.h"
#include "gui/i18n/languageloader.h"
#include "gui/theme/stylesheet.h"
#include "gui/window/mainwindow.h"
#include "pagetesting.h"
#include "screenshot.h"
#include "testenv.h"

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyleFactory>

#include <memory>

namespace {

// Gives an empty text for a widget that is neither a label nor a button, which textWidgets() takes
// as nothing to check.
QString textOf(QWidget *widget)
{
    if (auto *label = qobject_cast<QLabel *>(widget))
        return label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        return button->text();
    return QString();
}

// Widgets showing text on the current page and around it (sidebar, play bar).
QList<QWidget *> textWidgets(MainWindow *window)
{
    QList<QWidget *> found;
    const auto widgets = window->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        // isVisible() also drops the widgets of the stack's other pages, which exist all the time
        // but are hidden.
        if (!textOf(widget).isEmpty() && widget->isVisible())
            found.append(widget);
    }
    return found;
}

// "a|b" -> { "a", "b" }
QStringList texts(const char *list)
{
    // Read as UTF-8, as the lists hold umlauts and arrows.
    return QString::fromUtf8(list).split(QLatin1Char('|'));
}

}

class TestGermanWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pages_data();
    void pages();

private:
    // Built before the window and dropped after it, as main() does.
    std::unique_ptr<LauncherServices> m_services;
    std::unique_ptr<MainWindow> m_window;
};

void TestGermanWindow::initTestCase()
{
    const QString closed = TestEnv::closedAddress();
    Settings::get().setManifestUrl(closed + QStringLiteral("/manifest.json"));
    Settings::get().setServerUrl(closed);
    // Comes before the window is built, as a text translated in a constructor does not change by
    // itself when a translator is added later.
    QCOMPARE(LanguageLoader::install(qApp, { QStringLiteral("de-DE") }), QStringLiteral("de"));
    // The look main() gives the launcher: the widths to fit are those of the theme.
    PageTesting::applyLook();
    m_window.reset();
    m_services = std::make_unique<LauncherServices>();
    m_window = std::make_unique<MainWindow>(m_services.get());
    // The size that the fit checks below refer to; a larger window would let texts pass that do
    // not fit here.
    m_window->resize(1080, 600);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Contains the launcher's version, so this line has to follow when the version changes.
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Tarnwick Launcher 1.0.16"));
}

void TestGermanWindow::pages_data()
{
    QTest::addColumn<Page>("page");
    QTest::addColumn<QStringList>("texts");
    // These stand around the pages and not on one of them, so a single row checks them.
    const QStringList frame =
        texts("Neuigkeiten|Profile|Einstellungen|Konsole|Anmelden|Registrieren");
    QTest::newRow("news list") << Page::NewsList << frame;
    QTest::newRow("news article") << Page::NewsArticle << texts("← Zurück");
    QTest::newRow("profiles list")
        << Page::ProfilesList << texts("Neues Profil|Bearbeiten|Spielen|Löschen|← Zurück");
    QTest::newRow("profile editor")
        << Page::ProfileEditor
        << texts("Spielversion:|Speicher:|Zusätzliche JVM-Argumente:|Speichern|Abbrechen");
    QTest::newRow("account page") << Page::Account << texts("Konto|Aussehen|Skin ändern...");
    QTest::newRow("settings page")
        << Page::Settings << texts("Manifest-Adresse:|Anmeldeserver:|Java-Pfad:|Spielordner:");
}

void TestGermanWindow::pages()
{
    QFETCH(Page, page);
    QFETCH(QStringList, texts);
    m_window->showPage(page);
    auto *stack = m_window->findChild<QStackedWidget *>();
    // The values of Page serve as indexes into the stack, so their order has to match the order of
    // its pages.
    QCOMPARE(stack->currentIndex(), int(page));
    // Pending events lay out the page just shown; before that its widgets may still have old
    // sizes.
    QCoreApplication::processEvents();

    // The row's name becomes the file name, with blanks as dashes: "news list" gives
    // de-news-list.png.
    const QString shot = Screenshot::write(m_window.get(),
        QStringLiteral(TARNWICK_SCREENSHOT_DIR),
        QStringLiteral("de-%1.png")
            .arg(QString::fromLatin1(QTest::currentDataTag())
                     .replace(QLatin1Char(' '), QLatin1Char('-'))));
    QVERIFY(!shot.isEmpty());
    qInfo("screenshot: %s", qPrintable(shot));

    QStringList shown;
    const QList<QWidget *> widgets = textWidgets(m_window.get());
    for (QWidget *widget : widgets)
        shown.append(textOf(widget));
    for (const QString &text : texts)
        QVERIFY2(shown.contains(text),
            qPrintable(text + QStringLiteral(" not in ") + shown.join(QStringLiteral(" | "))));

    // Longer German words must still fit at the design size: no button or one-line label is
    // narrower than its text needs, and none sticks out of the window.
    const QRect inside = m_window->rect();
    for (QWidget *widget : widgets) {
        const auto *label = qobject_cast<QLabel *>(widget);
        // A wrapping label answers a lack of width with more lines, so the width of its size hint
        // says nothing about whether it fits.
        if (label && label->wordWrap())
            continue;
        const QString what = textOf(widget);
        QVERIFY2(widget->width() >= widget->sizeHint().width(),
            qPrintable(QStringLiteral("\"%1\" is %2 px wide, needs %3")
                           .arg(what)
                           .arg(widget->width())
                           .arg(widget->sizeHint().width())));
        // A page taller than the window scrolls: each widget is checked where scrolling puts it.
        for (QWidget *up = widget->parentWidget(); up; up = up->parentWidget()) {
            // The walk goes on to the top, so that with nested scroll areas each one brings the
            // widget into view.
            if (auto *area = qobject_cast<QScrollArea *>(up))
                area->ensureWidgetVisible(widget, 0, 0);
        }
        // Mapped only after the scrolling, which moves the widget. The whole rectangle has to lie
        // inside the window, not just a corner of it.
        const QRect placed(widget->mapTo(m_window.get(), QPoint(0, 0)), widget->size());
        QVERIFY2(inside.contains(placed), qPrintable(what + QStringLiteral(" outside the window")));
    }
}

TARNWICK_TEST_MAIN(TestGermanWindow)
#include "tst_germanwindow.moc"
