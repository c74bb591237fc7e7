#pragma once

#include <QList>
#include <QPlainTextEdit>
#include <QString>

class QTimer;

// The game's output under the pages. Lines are gathered and added in batches, so a game that
// prints flat out never holds up the window; the pane keeps the newest lines only.
class ConsolePane : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit ConsolePane(QWidget *parent = nullptr);

    // Shows the pane, hidden or not, and queues the line for the next flush.
    void appendLine(const QString &line);
    void toggle();

private:
    void flush();

    // Lines waiting for the next flush, at most as many as the pane keeps.
    QList<QString> m_pending;
    QTimer *m_flush = nullptr;
};
