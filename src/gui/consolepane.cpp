#include "gui/consolepane.h"

#include <QElapsedTimer>
#include <QScrollBar>
#include <QTimer>

namespace {

constexpr int MAX_BLOCKS = 5000;
// A game can print far faster than the pane can lay out lines one by one, so the lines gathered
// meanwhile are added together at most this often; while flushes are expensive (a flood of
// output) they are spaced further apart to keep the window answering.
constexpr int FLUSH_MS = 25;
constexpr int FLUSH_MAX_MS = 250;

}

ConsolePane::ConsolePane(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setAccessibleName(tr("Console"));
    setMaximumBlockCount(MAX_BLOCKS);
    // Its own style sheet: the application's family for every widget outranks a set font.
    setStyleSheet(QStringLiteral("QPlainTextEdit { font-family:Consolas, monospace; }"));
    hide();
    m_flush = new QTimer(this);
    m_flush->setSingleShot(true);
    m_flush->setInterval(FLUSH_MS);
    connect(m_flush, &QTimer::timeout, this, &ConsolePane::flush);
}

void ConsolePane::appendLine(const QString &line)
{
    if (isHidden())
        show();
    m_pending.append(line);
    // Lines beyond what the pane keeps would only be dropped by the next flush.
    if (m_pending.size() > MAX_BLOCKS)
        m_pending.removeFirst();
    if (!m_flush->isActive())
        m_flush->start();
}

void ConsolePane::toggle()
{
    setVisible(isHidden());
}

void ConsolePane::flush()
{
    if (m_pending.isEmpty())
        return;
    QElapsedTimer cost;
    cost.start();
    // One insertion of many lines: each line still becomes its own paragraph.
    const QString text = m_pending.join(QLatin1Char('\n'));
    if (m_pending.size() >= MAX_BLOCKS) {
        // Every line shown is replaced: rebuilding the text is far cheaper than appending and
        // then trimming as many lines from the top.
        QScrollBar *bar = verticalScrollBar();
        const bool atBottom = bar->value() == bar->maximum();
        setPlainText(text);
        if (atBottom)
            bar->setValue(bar->maximum());
    } else {
        appendPlainText(text);
    }
    m_pending.clear();
    const qint64 spentMs = cost.elapsed();
    m_flush->setInterval(int(qBound(qint64(FLUSH_MS), spentMs * 5, qint64(FLUSH_MAX_MS))));
}
