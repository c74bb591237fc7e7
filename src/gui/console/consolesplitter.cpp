#include "gui/console/consolesplitter.h"

#include "base/settings/settings.h"
#include "gui/console/consolepane.h"
#include "gui/console/crashpanel.h"

#include <QEvent>
#include <QVBoxLayout>

ConsoleSplitter::ConsoleSplitter(QWidget *parent)
    : QSplitter(Qt::Vertical, parent)
{
    setObjectName(QStringLiteral("consoleSplitter"));
    setChildrenCollapsible(false);
    m_lower = new QWidget(this);
    m_lower->setObjectName(QStringLiteral("consoleArea"));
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
    m_lower->setVisible(!panel->isHidden() || !console->isHidden());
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
    if (!m_lower->isHidden())
        restoreHeight();
}

void ConsoleSplitter::syncLowerPart()
{
    const bool wanted = !m_panel->isHidden() || !m_console->isHidden();
    m_lower->setVisible(wanted);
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
        wanted += m_panel->sizeHint().height() + m_lower->layout()->spacing();
    const QMargins margins = m_lower->contentsMargins() + m_lower->layout()->contentsMargins();
    wanted += margins.top() + margins.bottom();
    // The pages keep what they need, unless the window is too small for both.
    const int most =
        qMax(m_lower->minimumSizeHint().height(), total - widget(0)->minimumSizeHint().height());
    const int lower = qBound(m_lower->minimumSizeHint().height(), wanted, most);
    setSizes({ total - lower, lower });
}
