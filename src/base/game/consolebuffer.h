#pragma once

#include "base/game/gameprocess.h"

#include <QList>
#include <QString>

// The game's output as a console keeps it: the newest lines only, each with its stream, and a
// filter that picks those to show. Batches come in far more often than lines are shown, and
// most of a flood's lines leave before they would be: so they wait as they came, the newest
// `capacity` lines of them at least, and are split into lines only when someone reads them.
//
// A view asks for what changed since it last asked (takeUpdate) and applies it; the buffer
// keeps count of what that view shows, so a view needs no count of its own.
class ConsoleBuffer
{
public:
    static constexpr qsizetype MAX_LINES = 5000;

    struct Line
    {
        QString text;
        GameProcess::Stream stream;
    };

    // What a view applies to show the kept lines that pass the filter.
    struct Update
    {
        // Nothing to do: no line came or left since the last update.
        bool none = true;
        // Every line shown is replaced by `lines`; otherwise the first `removed` lines shown go
        // and `lines` follow the last one.
        bool rebuild = false;
        qsizetype removed = 0;
        QList<Line> lines;
    };

    explicit ConsoleBuffer(qsizetype capacity = MAX_LINES);

    qsizetype capacity() const { return m_capacity; }

    // Queues the lines (one or more joined by '\n', as the game's log carries them).
    void append(const QString &lines, GameProcess::Stream stream);
    void clear();

    // The kept lines, oldest first.
    const QList<Line> &lines() const;

    const QString &filter() const { return m_filter; }
    // Letter case does not count; an empty filter lets every line through. The view shows
    // all anew at its next update.
    void setFilter(const QString &text);
    bool passes(const Line &line) const;

    // The lines that pass the filter, as a log file holds them, joined by '\n'.
    QString shownText() const;

    // What changed since the last update; the view is then taken to show it.
    Update takeUpdate();
    // Every line that passes the filter, for a view that shows all anew.
    Update takeAll();
    // Lines the view shows now.
    qsizetype shownCount() const { return m_shownCount; }

private:
    // Splits the pending batches into m_lines; whatever reads the kept lines calls it first.
    void settle() const;
    QList<Line> passing(qsizetype from) const;

    // Lines as they came, not yet split.
    struct Batch
    {
        QString text;
        GameProcess::Stream stream;
        qsizetype lines;
    };

    qsizetype m_capacity;
    mutable QList<Batch> m_pending;
    mutable qsizetype m_pendingLines = 0;
    // The newest lines, at most m_capacity; the last m_unshown of them are not yet in the view.
    // m_droppedShown counts lines that left the front while the view showed them.
    mutable QList<Line> m_lines;
    mutable qsizetype m_unshown = 0;
    mutable qsizetype m_droppedShown = 0;
    qsizetype m_shownCount = 0;
    QString m_filter;
};
