#pragma once

#include "base/game/gameprocess.h"

#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTextCursor;
class QTimer;

// The game's output under the pages, with a bar to find, filter, copy, save and clear it.
// Lines are gathered and added in batches, so a game that prints flat out never holds up the
// window; the pane keeps the newest lines only, and a filter shows those of them that match.
class ConsolePane : public QWidget
{
    Q_OBJECT

public:
    explicit ConsolePane(QWidget *parent = nullptr);

    QPlainTextEdit *view() const { return m_view; }

    // Shows the pane, hidden or not, and queues the lines (one or more joined by '\n', as
    // GameLauncher::gameLog carries them) for the next flush. The launcher's own lines are
    // flushed at the next turn, so the end of a run shows at once.
    void appendLines(
        const QString &lines, GameProcess::Stream stream = GameProcess::Stream::Output);
    void toggle();

    // The lines the pane shows (all it keeps, or those the filter lets through), as a log file
    // holds them.
    QString shownText() const;
    bool saveTo(const QString &path, QString *error = nullptr);
    // Shows the pane and the newest line that equals `line`, if it is still kept.
    void reveal(const QString &line);

public slots:
    void findNext();
    void findPrevious();
    void copyAll();
    // Asks for a file and saves the lines shown into it.
    void saveAs();
    void clear();
    void openLogsFolder();

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct Line
    {
        QString text;
        GameProcess::Stream stream;
    };
    // Lines as they came, not yet split.
    struct Batch
    {
        QString text;
        GameProcess::Stream stream;
        qsizetype lines;
    };

    void buildBar();
    // Splits the newest of the pending batches into m_lines; whatever reads the kept lines
    // calls it first.
    void settle() const;
    void flush();
    void rebuild();
    // Adds the lines [from, to) that pass the filter at the cursor, which is at the end.
    void insertLines(QTextCursor &cursor, qsizetype from, qsizetype to);
    bool passes(const Line &line) const;
    void setFilter(const QString &text);
    void find(bool backward);
    void highlightMatches();
    void showMessage(const QString &text);

    QPlainTextEdit *m_view = nullptr;
    QLineEdit *m_find = nullptr;
    QLineEdit *m_filter = nullptr;
    QLabel *m_message = nullptr;
    QTimer *m_flush = nullptr;
    int m_flushInterval = 0;

    // Batches come in far more often than lines are shown, and most of a flood's lines leave
    // before they would be: so they wait as they came, the newest MAX_BLOCKS lines of them at
    // least, and are split into lines only when the pane needs them.
    mutable QList<Batch> m_pending;
    mutable qsizetype m_pendingLines = 0;
    // The newest lines, at most as many as the pane shows; the last m_unshown of them wait
    // for the next flush. m_droppedShown counts lines that left the front while on screen.
    mutable QList<Line> m_lines;
    mutable qsizetype m_unshown = 0;
    mutable qsizetype m_droppedShown = 0;
    qsizetype m_shownCount = 0;
    QString m_filterText;
};
