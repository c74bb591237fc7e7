/*
 * Stacks the page area over a lower part that holds the crash panel and the console, and shows
 * that lower part while at least one of the two is not hidden. An event filter on both children
 * catches their showing and hiding. Whenever the lower part comes back, or the splitter itself is
 * shown, its height is set again from the value that dragging the handle saves.
 */
#include "gui/consolesplitter.h"

#include "base/settings.h"
#include "gui/consolepane.h"
#include "gui/crashpanel.h"

#include <QEvent>
#include <QVBoxLayout>

namespace {

// What the pages keep however far the handle is dragged.
constexpr int MIN_UPPER = 120;

}

ConsoleSplitter::ConsoleSplitter(
    QWidget *top, CrashPanel *panel, ConsolePane *console, QWidget *parent)
    : QSplitter(Qt::Vertical, parent)
    , m_panel(panel)
    , m_console(console)
{
    setObjectName(QStringLiteral("consoleSplitter"));
    setChildrenCollapsible(false);
    addWidget(top);
    m_lower = new QWidget(this);
    m_lower->setObjectName(QStringLiteral("consoleArea"));
    auto *column = new QVBoxLayout(m_lower);
    column->setContentsMargins(8, 0, 8, 8);
    column->setSpacing(4);
    panel->setParent(m_lower);
    console->setParent(m_lower);
    column->addWidget(panel, 0);
    column->addWidget(console, 1);
    addWidget(m_lower);
    // A bigger window grows the pages; the console keeps its height.
    setStretchFactor(0, 1);
    setStretchFactor(1, 0);
    panel->installEventFilter(this);
    console->installEventFilter(this);
    // isHidden() tells what was asked of each widget; isVisible() would be false for both until
    // the window is on screen.
    m_lower->setVisible(!panel->isHidden() || !console->isHidden());

    // Qt sends splitterMoved for drags of the handle, not for setSizes(), so restoreHeight() does
    // not overwrite the saved height.
    connect(this, &QSplitter::splitterMoved, this, [this] {
        Settings::get().setConsoleHeight(m_lower->height());
    });
}

int ConsoleSplitter::openingHeight(int windowHeight)
{
    const int saved = Settings::get().consoleHeight();
    return saved > 0 ? saved : windowHeight / 3;
}

bool ConsoleSplitter::eventFilter(QObject *watched, QEvent *event)
{
    // These two events arrive even while m_lower is hidden, when a child shown inside it would get
    // no plain Show event.
    if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)
        syncLowerPart();
    return QSplitter::eventFilter(watched, event);
}

void ConsoleSplitter::showEvent(QShowEvent *event)
{
    QSplitter::showEvent(event);
    if (!m_lower->isHidden())
        restoreHeight();
}

void ConsoleSplitter::syncLowerPart()
{
    const bool wanted = !m_panel->isHidden() || !m_console->isHidden();
    if (wanted == !m_lower->isHidden())
        return;
    m_lower->setVisible(wanted);
    if (wanted)
        restoreHeight();
}

void ConsoleSplitter::restoreHeight()
{
    const int total = height() - handleWidth();
    if (total <= 0)
        return;
    // With nothing saved, a 600-pixel window asks for 200; if total is 500, the upper limit is
    // 380, so the pages get 300. A saved 450 would be cut to 380, leaving the pages MIN_UPPER.
    const int lower = qBound(qMin(total, m_lower->minimumSizeHint().height()),
        openingHeight(window()->height()),
        qMax(0, total - MIN_UPPER));
    setSizes({ total - lower, lower });
}
