/*
 * Checks the launcher's look in two ways. The contrast rows read colours straight out of the style
 * sheet's text and compute their ratio, without drawing a widget. The other tests grab widgets of
 * one real main window and count pixels close to an expected colour, to see focus rings, arrows
 * and a label without a box. That window is built once in initTestCase() and shared, so what a
 * test changes in it, such as focus, page or a shown label, is still there for the next.
 */
#include "base/launcherservices.h"
#include "base/settings/settings.h"
#include "gui/account/accountcontrols.h"
#include "gui/theme/stylesheet.h"
#include "gui/window/mainwindow.h"
#include "gui/window/playbar.h"
#include "pagetesting.h"
#include "testenv.h"
#include "widgetfinder.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStyleFactory>
#include <QToolButton>

#include <cmath>
#include <memory>

namespace {

// The declarations of the rule whose selector list is exactly `selector`.
QString ruleOf(const QString &selector)
{
    const QString sheet = styleSheet();
    // The selector must be followed directly by the brace, so "QPushButton" doesn't find
    // "QPushButton:hover". The capture ends at the first closing brace; without a match it is
    // empty, and so is the list coloursOf() returns.
    const QRegularExpression rule(QStringLiteral("(?:^|\\n)") + QRegularExpression::escape(selector)
        + QStringLiteral("\\s*\\{([^}]*)\\}"));
    return rule.match(sheet).captured(1);
}

// Every colour a property of the rule names: one for a plain colour, each stop of a gradient.
QList<QColor> coloursOf(const QString &selector, const QString &property)
{
    const QString rule = ruleOf(selector);
    // The property must follow the start, a semicolon or white space, so "color" isn't found
    // inside "border-color". The colon must come next, so "background" doesn't match
    // "background-color".
    const QRegularExpression value(QStringLiteral("(?:^|[;\\s])")
        + QRegularExpression::escape(property) + QStringLiteral("\\s*:([^;]*)"));
    QList<QColor> colours;
    const QString text = value.match(rule).captured(1);
    // Only six-digit hex colours are seen. A gradient with the stops #102030 and #405060 gives two
    // entries; a named colour gives none.
    auto hex = QRegularExpression(QStringLiteral("#[0-9a-fA-F]{6}")).globalMatch(text);
    while (hex.hasNext())
        colours.append(QColor(hex.next().captured(0)));
    return colours;
}

// Relative luminance as WCAG defines it, from 0 for black to 1 for white. The channels are made
// linear before they are weighted.
double luminance(const QColor &colour)
{
    auto channel = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF())
        + 0.0722 * channel(colour.blueF());
}

// The lighter colour goes on top, so the order of the arguments doesn't matter. Equal colours give
// 1, black and white 1.05 / 0.05 = 21.
double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The tolerance is for the sum of the three differences, not for each channel: a pixel off by 10,
// 15 and 15 just passes at 40.
bool near(QRgb pixel, const QColor &colour, int tolerance = 40)
{
    return std::abs(qRed(pixel) - colour.red()) + std::abs(qGreen(pixel) - colour.green())
        + std::abs(qBlue(pixel) - colour.blue())
        <= tolerance;
}

// Pixels of the widget's picture inside `area` close to `colour`.
int countNear(QWidget *widget, const QRect &area, const QColor &colour, int tolerance = 40)
{
    // On a scaled display the grabbed picture has more pixels than the widget has units. Scaling
    // it back lets area use widget coordinates.
    const QImage image = widget->grab().toImage().scaled(widget->size());
    int count = 0;
    // bottom() and right() of a QRect lie inside it, hence <=. A height of 2 from y 0 gives the
    // rows 0 and 1.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.rect().contains(x, y) && near(image.pixel(x, y), colour, tolerance))
                ++count;
        }
    }
    return count;
}

// FOCUS and ARROW differ by 153 in sum, more than twice the default tolerance, so no pixel can
// count as both.
const QColor FOCUS(QStringLiteral("#4ec9f5"));
const QColor ARROW(QStringLiteral("#cdd6e8"));

}

class TestTheme : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void contrast_data();
    void contrast();
    void focusIndicator_data();
    void focusIndicator();
    void selectorArrow();
    void spinBoxArrows();
    void noBoxOnSidebar();

private:
    QWidget *widgetNamed(const QString &name) const;

    // Built before the window and dropped after it, as main() does.
    std::unique_ptr<LauncherServices> m_services;
    // Members are destroyed in reverse order, so standing after m_services makes the window go
    // first; it was given a pointer to the services.
    std::unique_ptr<MainWindow> m_window;
};

void TestTheme::initTestCase()
{
    const QString closed = TestEnv::closedAddress();
    // The addresses are set before the services and the window are built, so that both start out
    // with them.
    Settings::get().setManifestUrl(closed + QStringLiteral("/manifest.json"));
    Settings::get().setServerUrl(closed);
    PageTesting::applyLook();
    m_window.reset();
    m_services = std::make_unique<LauncherServices>();
    m_window = std::make_unique<MainWindow>(m_services.get());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // A widget has the keyboard focus only in an active window, and focusIndicator() waits for
    // exactly that.
    QVERIFY(PageTesting::activate(m_window.get()));
}

void TestTheme::contrast_data()
{
    QTest::addColumn<QString>("textRule");
    QTest::addColumn<QString>("textProperty");
    QTest::addColumn<QString>("backgroundRule");
    QTest::addColumn<QString>("backgroundProperty");
    QTest::addColumn<double>("minimum");
    // Text and background may come from different rules: a hovered button takes its text colour
    // from QPushButton and its background from QPushButton:hover. A row gives the properties and
    // the minimum only where they differ from plain text.
    auto row = [](const char *name,
                   const char *text,
                   const char *background,
                   const char *textProperty = "color",
                   const char *backgroundProperty = "background",
                   double minimum = 4.5) {
        QTest::newRow(name) << QString::fromLatin1(text) << QString::fromLatin1(textProperty)
                            << QString::fromLatin1(background)
                            << QString::fromLatin1(backgroundProperty) << minimum;
    };
    row("page text", "QWidget", "QWidget");
    row("text in a selector", "QWidget", "QComboBox");
    row("list item", "QListWidget::item", "QListWidget");
    row("list item, hovered", "QListWidget::item", "QListWidget::item:hover");
    row("list item, selected", "QListWidget::item:selected", "QListWidget::item:selected");
    row("selector's list", "QWidget", "QComboBox QAbstractItemView");
    row("selector's list, selected",
        "QComboBox QAbstractItemView",
        "QComboBox QAbstractItemView",
        "selection-color",
        "selection-background-color");
    row("field", "QLineEdit, QSpinBox", "QLineEdit, QSpinBox");
    row("button", "QPushButton", "QPushButton");
    row("button, hovered", "QPushButton", "QPushButton:hover");
    row("button, pressed", "QPushButton", "QPushButton:pressed");
    row("button, disabled", "QPushButton:disabled", "QPushButton");
    row("PLAY", "QPushButton#playButton", "QPushButton#playButton");
    row("PLAY, hovered", "QPushButton#playButton", "QPushButton#playButton:hover");
    row("PLAY, disabled", "QPushButton#playButton:disabled", "QPushButton#playButton:disabled");
    row("navigation", "QToolButton#navButton", "QWidget#sidebar");
    row("navigation, hovered", "QToolButton#navButton:hover", "QToolButton#navButton:hover");
    row("navigation, current", "QToolButton#navButton:checked", "QToolButton#navButton:checked");
    row("progress", "QProgressBar", "QProgressBar");
    row("text areas", "QTextBrowser, QPlainTextEdit", "QTextBrowser, QPlainTextEdit");
    row("status on a page", "QLabel#status", "QWidget");
    row("status on a panel", "QLabel#status", "QListWidget");
    row("tool tip", "QToolTip", "QToolTip");
    // Not text: a focus ring needs the 3:1 of a control's outline.
    row("focus ring on a field",
        "QLineEdit:focus, QSpinBox:focus",
        "QLineEdit, QSpinBox",
        "border-color",
        "background",
        3.0);
    row("focus ring on the page",
        "QPushButton:focus",
        "QWidget",
        "border-color",
        "background",
        3.0);
}

void TestTheme::contrast()
{
    QFETCH(QString, textRule);
    QFETCH(QString, textProperty);
    QFETCH(QString, backgroundRule);
    QFETCH(QString, backgroundProperty);
    QFETCH(double, minimum);
    const QList<QColor> text = coloursOf(textRule, textProperty);
    const QList<QColor> backgrounds = coloursOf(backgroundRule, backgroundProperty);
    // Also fails when the rule or property isn't found, so a renamed selector can't slip through
    // with nothing compared.
    QVERIFY2(text.size() == 1, qPrintable(textRule + QStringLiteral(": no colour")));
    QVERIFY2(
        !backgrounds.isEmpty(), qPrintable(backgroundRule + QStringLiteral(": no background")));
    // A gradient must hold the contrast at each of its stops.
    for (const QColor &background : backgrounds) {
        const double ratio = contrastRatio(text.first(), background);
        QVERIFY2(ratio >= minimum,
            qPrintable(QStringLiteral("%1 on %2: %3:1")
                           .arg(text.first().name(), background.name())
                           .arg(ratio, 0, 'f', 2)));
    }
}

// Finds the widget for a row of focusIndicator_data(). Any name not listed here ends at the
// account field, so a new row needs its own branch.
QWidget *TestTheme::widgetNamed(const QString &name) const
{
    // Takes the second navigation button; with fewer than two, value() gives null and the caller's
    // QVERIFY reports it.
    if (name == QLatin1String("navigation"))
        return m_window->findChildren<QToolButton *>(QStringLiteral("navButton")).value(1);
    if (name == QLatin1String("button"))
        return WidgetFinder::findButton(m_window.get(), QStringLiteral("Console"));
    if (name == QLatin1String("news list"))
        return m_window->findChild<QListWidget *>();
    if (name == QLatin1String("PLAY")) {
        // A hidden button can't take the focus. It stays visible for the tests that follow.
        m_window->findChild<PlayBar *>()->setPlayVisible(true);
        return m_window->findChild<QPushButton *>(QStringLiteral("playButton"));
    }
    if (name == QLatin1String("selector"))
        return m_window->findChild<PlayBar *>()->findChild<QComboBox *>();
    return m_window->findChild<AccountControls *>()->findChild<QLineEdit *>();
}

void TestTheme::focusIndicator_data()
{
    QTest::addColumn<QString>("name");
    for (const char *name : { "navigation", "button", "news list", "selector", "field", "PLAY" })
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestTheme::focusIndicator()
{
    QFETCH(QString, name);
    QWidget *widget = widgetNamed(name);
    QVERIFY(widget);
    // The top edge, away from the rounded corners.
    const QRect edge(12, 0, widget->width() - 24, 2);
    // The focus has to rest on some other widget first, so that the edge can be counted without a
    // ring. PLAY can't be that widget in its own row.
    QWidget *elsewhere = name == QLatin1String("PLAY")
        ? static_cast<QWidget *>(m_window->findChild<PlayBar *>()->findChild<QComboBox *>())
        : m_window->findChild<QWidget *>(QStringLiteral("playButton"));
    elsewhere->setFocus();
    QTRY_VERIFY(!widget->hasFocus());
    QCOMPARE(countNear(widget, edge, FOCUS), 0);
    widget->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(widget->hasFocus());
    // The edge is two rows high and a ring one pixel thick fills one of them. Half a row is
    // enough: a widget 200 wide has an edge of 176 and needs 88 pixels.
    QVERIFY2(countNear(widget, edge, FOCUS) >= edge.width() / 2,
        qPrintable(name + QStringLiteral(" shows no focus")));
}

void TestTheme::selectorArrow()
{
    auto *selector = m_window->findChild<PlayBar *>()->findChild<QComboBox *>();
    selector->addItem(QStringLiteral("1.0"));
    const QRect dropDown(selector->width() - 24, 0, 24, selector->height());
    QVERIFY(countNear(selector, dropDown, ARROW) >= 12);
    // Only there: the text side stays free of it.
    QCOMPARE(countNear(selector, QRect(0, 0, 8, selector->height()), ARROW), 0);
}

void TestTheme::spinBoxArrows()
{
    auto *spin = m_window->findChild<QSpinBox *>(QStringLiteral("profileXmx"));
    QVERIFY(spin);
    m_window->showPage(Page::ProfileEditor);
    // The field sits on a page that isn't necessarily current; it must be on screen before its
    // picture is counted.
    QTRY_VERIFY(spin->isVisible());
    const int half = spin->height() / 2;
    const QRect up(spin->width() - 20, 0, 20, half);
    // The lower part takes the odd row: at height 31, up has 15 rows and down has 16.
    const QRect down(spin->width() - 20, half, 20, spin->height() - half);
    QVERIFY(countNear(spin, up, ARROW) >= 10);
    QVERIFY(countNear(spin, down, ARROW) >= 10);
    // Leaves the shared window on the news page for the next test.
    m_window->showPage(Page::NewsList);
}

void TestTheme::noBoxOnSidebar()
{
    // The account line as a signed-in player sees it.
    auto *sidebar = m_window->findChild<QWidget *>(QStringLiteral("sidebar"));
    // Picks the account label that is explicitly hidden, which relies on nobody being signed in.
    // With several hidden labels the last one wins.
    QLabel *playingAs = nullptr;
    for (QLabel *label : m_window->findChild<AccountControls *>()->findChildren<QLabel *>()) {
        if (label->isHidden())
            playingAs = label;
    }
    QVERIFY(playingAs);
    playingAs->setText(QStringLiteral("Playing as <b>ana</b>"));
    playingAs->show();
    QTRY_VERIFY(playingAs->isVisible());
    const QColor sidebarBackground =
        coloursOf(QStringLiteral("QWidget#sidebar"), QStringLiteral("background")).first();
    // Right of the text, where only the label's own background could be.
    const QRect empty(playingAs->mapTo(sidebar, QPoint(playingAs->width() - 10, 0)),
        QSize(10, playingAs->height()));
    // All pixels of the strip must match, 170 for a label 17 high. The tolerance is 6 instead of
    // 40, because a box only slightly lighter than the sidebar has to show up too.
    QCOMPARE(countNear(sidebar, empty, sidebarBackground, 6), empty.width() * empty.height());
}

TARNWICK_TEST_MAIN(TestTheme)
#include "tst_theme.moc"
