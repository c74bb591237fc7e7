#include "base/game/consolebuffer.h"

#include "base/game/gamelog.h"

#include <QStringList>

#include <utility>

ConsoleBuffer::ConsoleBuffer(qsizetype capacity)
    : m_capacity(qMax<qsizetype>(1, capacity))
{
}

void ConsoleBuffer::append(const QString &lines, GameProcess::Stream stream)
{
    const qsizetype count = GameProcess::lineCount(lines);
    m_pending.append({ lines, stream, count });
    m_pendingLines += count;
    // Whole batches behind the newest m_capacity lines would never be read.
    while (m_pendingLines - m_pending.first().lines >= m_capacity) {
        m_pendingLines -= m_pending.first().lines;
        m_pending.removeFirst();
    }
}

void ConsoleBuffer::settle() const
{
    if (m_pending.isEmpty())
        return;
    const qsizetype take = qMin(m_pendingLines, m_capacity);
    qsizetype skip = m_pendingLines - take;
    // Lines beyond what is kept leave the front; one the view shows is taken off it at the
    // next update.
    const qsizetype drop = qMax<qsizetype>(0, m_lines.size() + take - m_capacity);
    if (drop > 0) {
        const qsizetype shown = m_lines.size() - m_unshown;
        const qsizetype droppedShown = qMin(drop, shown);
        if (droppedShown == shown) {
            // All of them leave: no need to ask the filter which are shown.
            m_droppedShown = m_shownCount;
        } else {
            for (qsizetype i = 0; i < droppedShown; ++i) {
                if (passes(m_lines.at(i)))
                    ++m_droppedShown;
            }
        }
        m_unshown -= drop - droppedShown;
        m_lines.remove(0, drop);
    }
    for (const Batch &batch : std::as_const(m_pending)) {
        if (batch.lines == 1) {
            m_lines.append({ batch.text, batch.stream });
            continue;
        }
        // Only the first batch can start with lines that are not kept.
        GameProcess::forEachLine(batch.text, std::exchange(skip, 0), [&](QStringView line) {
            m_lines.append({ line.toString(), batch.stream });
        });
    }
    m_unshown += take;
    m_pending.clear();
    m_pendingLines = 0;
}

void ConsoleBuffer::clear()
{
    m_pending.clear();
    m_pendingLines = 0;
    m_lines.clear();
    m_unshown = 0;
    m_droppedShown = 0;
    m_shownCount = 0;
}

const QList<ConsoleBuffer::Line> &ConsoleBuffer::lines() const
{
    settle();
    return m_lines;
}

void ConsoleBuffer::setFilter(const QString &text)
{
    settle();
    m_filter = text;
}

bool ConsoleBuffer::passes(const Line &line) const
{
    return m_filter.isEmpty() || line.text.contains(m_filter, Qt::CaseInsensitive);
}

QString ConsoleBuffer::shownText() const
{
    settle();
    QStringList lines;
    for (const Line &line : std::as_const(m_lines)) {
        if (passes(line))
            lines.append(GameLog::fileLine(line.text, line.stream));
    }
    return lines.join(QLatin1Char('\n'));
}

QList<ConsoleBuffer::Line> ConsoleBuffer::passing(qsizetype from) const
{
    QList<Line> lines;
    for (qsizetype i = from; i < m_lines.size(); ++i) {
        if (passes(m_lines.at(i)))
            lines.append(m_lines.at(i));
    }
    return lines;
}

ConsoleBuffer::Update ConsoleBuffer::takeUpdate()
{
    settle();
    if (m_unshown == 0 && m_droppedShown == 0)
        return {};
    // Every line shown is replaced: showing all anew is far cheaper for a view than adding
    // and then taking as many lines off the front.
    if (m_unshown >= m_lines.size() || (m_droppedShown > 0 && m_droppedShown >= m_shownCount))
        return takeAll();
    Update update;
    update.none = false;
    update.removed = m_droppedShown;
    update.lines = passing(m_lines.size() - m_unshown);
    m_shownCount += update.lines.size() - update.removed;
    m_unshown = 0;
    m_droppedShown = 0;
    return update;
}

ConsoleBuffer::Update ConsoleBuffer::takeAll()
{
    settle();
    Update update;
    update.none = false;
    update.rebuild = true;
    update.lines = passing(0);
    m_shownCount = update.lines.size();
    m_unshown = 0;
    m_droppedShown = 0;
    return update;
}
