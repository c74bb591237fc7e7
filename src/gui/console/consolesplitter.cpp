#include "gui/console/consolesplitter.h"

#include "base/settings/settings.h"
#include "gui/console/consolepane.h"
#include "gui/console/crashpanel.h"

#include <QEvent>
#include <QScrollArea>
#include <QVBoxLayout>

ConsoleSplitter::ConsoleSplitter(QWidget *parent)
    : QSplitter(Qt::Vertical, parent)
{
    setObjectName(QStringLiteral("consoleSplitter"));
    setChildrenCollapsible(false);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("consoleScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_lower = new QWidget(m_scroll->viewport());
    m_lower->setObjectName(QStringLiteral("consoleArea"));
    m_scroll->setWidget(m_lower);
    // The pages come first; what is left scrolls, however little it is.
    m_scroll->setMinimumHeight(m_scroll->fontMetrics().height());
    // The window's background shows through, as it did before the area could scroll.
    m_scroll->viewport()->setAutoFillBackground(false);
    m_lower->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(m_lower);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(4);

    // What is kept is the console's own height: the panel comes and goes on top of it.
    connect(this, &QSplitter::splitterMoved, this, [this] {
        if (m_console && !m_console->isHidden())
            Settings::get().setConsoleHeight(m_console->height());
    });
}

void ConsoleSplitter::setParts(QWidget *top, CrashPanel *panel, ConsolePane *console)
{
    m_panel = panel;
    m_console = console;
    insertWidget(0, top);
    auto *column = static_cast<QVBoxLayout *>(m_lower->layout());
    column->addWidget(panel, 0);
    column->addWidget(console, 1);
    // A bigger window grows the pages; the console keeps its height.
    setStretchFactor(0, 1);
    setStretchFactor(1, 0);
    panel->installEventFilter(this);
    console->installEventFilter(this);
    const bool shown = !panel->isHidden() || !console->isHidden();
    m_lower->setVisible(shown);
    m_scroll->setVisible(shown);
}

int ConsoleSplitter::openingHeight(int windowHeight)
{
    const int saved = Settings::get().consoleHeight();
    return saved > 0 ? saved : windowHeight / 3;
}

bool ConsoleSplitter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)
        syncLowerPart();
    return QSplitter::eventFilter(watched, event);
}

void ConsoleSplitter::showEvent(QShowEvent *event)
{
    QSplitter::showEvent(event);
    if (!m_scroll->isHidden())
        restoreHeight();
}

void ConsoleSplitter::syncLowerPart()
{
    const bool wanted = !m_panel->isHidden() || !m_console->isHidden();
    m_lower->setVisible(wanted);
    m_scroll->setVisible(wanted);
    if (wanted)
        restoreHeight();
}

void ConsoleSplitter::restoreHeight()
{
    const int total = height() - handleWidth();
    if (total <= 0)
        return;
    int wanted = 0;
    if (!m_console->isHidden())
        wanted += openingHeight(window()->height());
    if (!m_panel->isHidden())
        wanted += qMax(m_panel->sizeHint().height(), m_panel->heightForWidth(m_lower->width()))
            + m_lower->layout()->spacing();
    const QMargins margins = m_lower->contentsMargins() + m_lower->layout()->contentsMargins();
    wanted += margins.top() + margins.bottom();
    // The pages keep what they need, unless the window is too small for both.
    const int least = m_scroll->minimumSizeHint().height();
    const int most = qMax(least, total - widget(0)->minimumSizeHint().height());
    const int lower = qBound(least, wanted, most);
    setSizes({ total - lower, lower });
}
