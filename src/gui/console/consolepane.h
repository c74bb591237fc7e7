#pragma once

#include "base/game/consolebuffer.h"

#include <QList>
#include <QString>
#include <QWidget>

class QBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTextCursor;
class QTimer;
class QToolButton;

// The game's output under the pages, with a bar to find, filter, copy, save and clear it.
// The lines, the newest only, and the filter live in a ConsoleBuffer; the pane draws them in
// batches, so a game that prints flat out never holds up the window.
class ConsolePane : public QWidget
{
    Q_OBJECT

public:
    // Qt lays out a line without spaces in time that grows with the square of its length; past
    // this many characters a line shows its start and "…" (the whole line stays kept for copy,
    // save and the log).
    static constexpr qsizetype MAX_SHOWN_CHARS = 5000;

    explicit ConsolePane(QWidget *parent = nullptr);

    QPlainTextEdit *view() const { return m_view; }
    const ConsoleBuffer &buffer() const { return m_buffer; }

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
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildBar();
    void flush();
    // Shows these lines in place of all shown.
    void rebuild(const QList<ConsoleBuffer::Line> &lines);
    // Adds the lines at the cursor, which is at the end; `opened`: a line is shown already.
    void insertLines(QTextCursor &cursor, const QList<ConsoleBuffer::Line> &lines, bool opened);
    void setFilter(const QString &text);
    void find(bool backward);
    void highlightMatches();
    void showMessage(const QString &text);
    // The less used actions go into the "More" menu when the bar is too narrow for them.
    void fitBar();
    void fitMessage();

    QPlainTextEdit *m_view = nullptr;
    QLineEdit *m_find = nullptr;
    QLineEdit *m_filter = nullptr;
    QLabel *m_message = nullptr;
    QString m_messageText;
    QBoxLayout *m_bar = nullptr;
    QList<QToolButton *> m_foldable;
    QToolButton *m_more = nullptr;
    QTimer *m_flush = nullptr;
    int m_flushInterval = 0;

    ConsoleBuffer m_buffer;
};
