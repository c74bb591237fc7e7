#include "gui/console/consolepane.h"

#include "base/game/gamelog.h"
#include "base/settings/gamepaths.h"
#include "base/settings/settings.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QSaveFile>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// A game can print far faster than the pane can lay out lines one by one, so the lines gathered
// meanwhile are added together at most this often; while flushes are expensive (a flood of
// output) they are spaced further apart to keep the window answering.
constexpr int FLUSH_MS = 25;
constexpr int FLUSH_MAX_MS = 250;
// Beyond this many, further matches of a search are not marked (the current one still is).
constexpr int MAX_HIGHLIGHTS = 1000;

const QColor ERROR_COLOUR(0xf0, 0x71, 0x78);
const QColor MATCH_COLOUR(0x5a, 0x4a, 0x12);

QToolButton *toolButton(const QString &text, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setText(text);
    button->setObjectName(QStringLiteral("consoleTool"));
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return button;
}

QString shownLine(const QString &line)
{
    constexpr qsizetype MAX_SHOWN_CHARS = ConsolePane::MAX_SHOWN_CHARS;
    if (line.size() <= MAX_SHOWN_CHARS)
        return line;
    qsizetype cut = MAX_SHOWN_CHARS;
    // Never half a character.
    if (line.at(cut - 1).isHighSurrogate())
        --cut;
    return line.left(cut) + QChar(0x2026);
}

}

ConsolePane::ConsolePane(QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    buildBar();

    m_view = new QPlainTextEdit(this);
    m_view->setReadOnly(true);
    m_view->setAccessibleName(tr("Console"));
    m_view->setMaximumBlockCount(int(m_buffer.capacity()));
    // Nothing is undone in a log; keeping the undo stack would cost for every line.
    m_view->setUndoRedoEnabled(false);
    // Its own style sheet: the application's family for every widget outranks a set font.
    m_view->setStyleSheet(QStringLiteral("QPlainTextEdit { font-family:Consolas, monospace; }"));
    column->addWidget(m_view, 1);
    hide();

    m_flush = new QTimer(this);
    m_flush->setSingleShot(true);
    m_flushInterval = FLUSH_MS;
    connect(m_flush, &QTimer::timeout, this, &ConsolePane::flush);

    auto *findKey = new QShortcut(QKeySequence::Find, this);
    findKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(findKey, &QShortcut::activated, this, [this] {
        m_find->setFocus(Qt::ShortcutFocusReason);
        m_find->selectAll();
    });
    auto *nextKey = new QShortcut(QKeySequence::FindNext, this);
    nextKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(nextKey, &QShortcut::activated, this, &ConsolePane::findNext);
    auto *previousKey = new QShortcut(QKeySequence::FindPrevious, this);
    previousKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(previousKey, &QShortcut::activated, this, &ConsolePane::findPrevious);
}

void ConsolePane::buildBar()
{
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(4);

    m_find = new QLineEdit(this);
    m_find->setObjectName(QStringLiteral("consoleFind"));
    m_find->setPlaceholderText(tr("Find (Ctrl+F)"));
    bar->addWidget(m_find, 2);
    connect(m_find, &QLineEdit::textChanged, this, [this] {
        m_message->hide();
        highlightMatches();
    });
    connect(m_find, &QLineEdit::returnPressed, this, [this] {
        find(QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier));
    });
    QToolButton *previous = toolButton(tr("Previous"), this);
    connect(previous, &QToolButton::clicked, this, &ConsolePane::findPrevious);
    bar->addWidget(previous);
    QToolButton *next = toolButton(tr("Next"), this);
    connect(next, &QToolButton::clicked, this, &ConsolePane::findNext);
    bar->addWidget(next);

    m_filter = new QLineEdit(this);
    m_filter->setObjectName(QStringLiteral("consoleFilter"));
    m_filter->setPlaceholderText(tr("Show only lines with…"));
    bar->addWidget(m_filter, 2);
    connect(m_filter, &QLineEdit::textChanged, this, &ConsolePane::setFilter);

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("consoleMessage"));
    // Paths and the system's error texts, shown as they are.
    m_message->setTextFormat(Qt::PlainText);
    // A long path is cut to the room left, never squeezing the fields.
    m_message->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_message->setMinimumWidth(0);
    m_message->installEventFilter(this);
    m_message->hide();
    bar->addStretch(1);

    QToolButton *copy = toolButton(tr("Copy all"), this);
    connect(copy, &QToolButton::clicked, this, &ConsolePane::copyAll);
    bar->addWidget(copy);
    QToolButton *save = toolButton(tr("Save as…"), this);
    connect(save, &QToolButton::clicked, this, &ConsolePane::saveAs);
    bar->addWidget(save);
    QToolButton *clearButton = toolButton(tr("Clear"), this);
    connect(clearButton, &QToolButton::clicked, this, &ConsolePane::clear);
    bar->addWidget(clearButton);
    QToolButton *logs = toolButton(tr("Open logs folder"), this);
    connect(logs, &QToolButton::clicked, this, &ConsolePane::openLogsFolder);
    bar->addWidget(logs);
    m_foldable = { copy, save, logs };

    m_more = toolButton(tr("More"), this);
    m_more->setObjectName(QStringLiteral("consoleMore"));
    m_more->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(m_more);
    for (QToolButton *button : std::as_const(m_foldable)) {
        QAction *action = menu->addAction(button->text());
        connect(action, &QAction::triggered, button, &QToolButton::click);
    }
    m_more->setMenu(menu);
    m_more->hide();
    bar->addWidget(m_more);

    m_bar = bar;
    static_cast<QVBoxLayout *>(layout())->addLayout(bar);
    // Under the bar, not in it: a long path takes no room from the fields.
    layout()->addWidget(m_message);
}

void ConsolePane::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The clear buttons' icon comes from the icon theme, whose first look-up costs more than
    // the rest of the pane: paid when the pane first opens, not while the window starts.
    if (!m_find->isClearButtonEnabled()) {
        m_find->setClearButtonEnabled(true);
        m_filter->setClearButtonEnabled(true);
    }
}

void ConsolePane::appendLines(const QString &lines, GameProcess::Stream stream)
{
    if (isHidden())
        show();
    m_buffer.append(lines, stream);
    if (stream == GameProcess::Stream::Launcher) {
        // The command line, the exit and the launcher's notices are not held back by the
        // spacing of a flood's flushes.
        if (!m_flush->isActive() || m_flush->interval() > 0)
            m_flush->start(0);
    } else if (!m_flush->isActive()) {
        m_flush->start(m_flushInterval);
    }
}

void ConsolePane::toggle()
{
    setVisible(isHidden());
}

void ConsolePane::flush()
{
    m_flush->stop();
    const ConsoleBuffer::Update update = m_buffer.takeUpdate();
    if (update.none)
        return;
    QElapsedTimer cost;
    cost.start();
    QScrollBar *bar = m_view->verticalScrollBar();
    const bool atBottom = bar->value() == bar->maximum();
    if (update.rebuild) {
        rebuild(update.lines);
    } else {
        QTextCursor cursor(m_view->document());
        cursor.beginEditBlock();
        if (update.removed > 0) {
            cursor.movePosition(
                QTextCursor::NextBlock, QTextCursor::KeepAnchor, int(update.removed));
            cursor.removeSelectedText();
        }
        cursor.movePosition(QTextCursor::End);
        insertLines(cursor, update.lines, m_buffer.shownCount() > update.lines.size());
        cursor.endEditBlock();
    }
    if (atBottom)
        bar->setValue(bar->maximum());
    if (!m_find->text().isEmpty())
        highlightMatches();
    const qint64 spentMs = cost.elapsed();
    m_flushInterval = int(qBound(qint64(FLUSH_MS), spentMs * 5, qint64(FLUSH_MAX_MS)));
}

void ConsolePane::rebuild(const QList<ConsoleBuffer::Line> &lines)
{
    // All as one plain text, the fastest way in; the few error lines get their colour after.
    QStringList shown;
    shown.reserve(lines.size());
    QList<int> errors;
    for (const ConsoleBuffer::Line &line : lines) {
        if (line.stream == GameProcess::Stream::Error)
            errors.append(int(shown.size()));
        shown.append(shownLine(line.text));
    }
    // Into the document itself: the view's own way in would also give every line the format at
    // its cursor, which is an error's colour while a match on an error line is selected.
    QTextDocument *doc = m_view->document();
    doc->setPlainText(shown.join(QLatin1Char('\n')));
    // As that way would, the view's cursor goes back to the start.
    m_view->setTextCursor(QTextCursor(doc));
    if (!errors.isEmpty()) {
        QTextCharFormat error;
        error.setForeground(ERROR_COLOUR);
        QTextCursor cursor(doc);
        cursor.beginEditBlock();
        for (const int number : std::as_const(errors)) {
            cursor.setPosition(doc->findBlockByNumber(number).position());
            cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            cursor.setCharFormat(error);
        }
        cursor.endEditBlock();
    }
}

void ConsolePane::insertLines(
    QTextCursor &cursor, const QList<ConsoleBuffer::Line> &lines, bool opened)
{
    QTextCharFormat plain;
    QTextCharFormat error;
    error.setForeground(ERROR_COLOUR);
    // One insertion per run of lines from the same stream: each line still becomes its own
    // paragraph.
    QString run;
    bool runIsError = false;
    auto insertRun = [&] {
        if (run.isNull())
            return;
        const QTextCharFormat &format = runIsError ? error : plain;
        if (opened)
            cursor.insertBlock(QTextBlockFormat(), format);
        cursor.insertText(run, format);
        opened = true;
        run = QString();
    };
    for (const ConsoleBuffer::Line &line : lines) {
        const bool isError = line.stream == GameProcess::Stream::Error;
        if (!run.isNull() && isError != runIsError)
            insertRun();
        if (run.isNull())
            run = QLatin1String("");
        else
            run += QLatin1Char('\n');
        run += shownLine(line.text);
        runIsError = isError;
    }
    insertRun();
}

QString ConsolePane::shownText() const
{
    return m_buffer.shownText();
}

bool ConsolePane::saveTo(const QString &path, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = tr("Cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    QByteArray text = shownText().toUtf8();
    if (!text.isEmpty())
        text += '\n';
    if (file.write(text) != text.size() || !file.commit()) {
        if (error)
            *error = tr("Cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

void ConsolePane::reveal(const QString &line)
{
    show();
    flush();
    QTextDocument *doc = m_view->document();
    const QString shown = shownLine(line);
    for (QTextBlock block = doc->lastBlock(); block.isValid(); block = block.previous()) {
        if (block.text() == shown) {
            QTextCursor cursor(block);
            cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            m_view->setTextCursor(cursor);
            m_view->centerCursor();
            return;
        }
    }
}

void ConsolePane::findNext()
{
    find(false);
}

void ConsolePane::findPrevious()
{
    find(true);
}

void ConsolePane::find(bool backward)
{
    const QString text = m_find->text();
    if (text.isEmpty())
        return;
    flush();
    const QTextDocument::FindFlags flags =
        backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    if (!m_view->find(text, flags)) {
        // Round the end: start again from the other side.
        QTextCursor from = m_view->textCursor();
        const QTextCursor kept = from;
        from.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
        m_view->setTextCursor(from);
        if (!m_view->find(text, flags)) {
            m_view->setTextCursor(kept);
            showMessage(tr("No match"));
            return;
        }
    }
    m_message->hide();
}

void ConsolePane::highlightMatches()
{
    QList<QTextEdit::ExtraSelection> marks;
    const QString text = m_find->text();
    if (!text.isEmpty()) {
        QTextDocument *doc = m_view->document();
        QTextCharFormat format;
        format.setBackground(MATCH_COLOUR);
        QTextCursor cursor(doc);
        while (marks.size() < MAX_HIGHLIGHTS) {
            cursor = doc->find(text, cursor);
            if (cursor.isNull())
                break;
            marks.append({ cursor, format });
        }
    }
    m_view->setExtraSelections(marks);
}

void ConsolePane::setFilter(const QString &text)
{
    m_buffer.setFilter(text);
    QScrollBar *bar = m_view->verticalScrollBar();
    rebuild(m_buffer.takeAll().lines);
    bar->setValue(bar->maximum());
    highlightMatches();
}

void ConsolePane::copyAll()
{
    QGuiApplication::clipboard()->setText(shownText());
}

void ConsolePane::saveAs()
{
    auto *dialog = new QFileDialog(this, tr("Save the console"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilter(tr("Log files (*.log)"));
    dialog->setDefaultSuffix(QStringLiteral("log"));
    dialog->setDirectory(QDir::homePath());
    dialog->selectFile(QStringLiteral("console.log"));
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &path) {
        QString error;
        if (saveTo(path, &error))
            showMessage(tr("Saved to %1").arg(path));
        else
            showMessage(error);
    });
    dialog->open();
}

void ConsolePane::clear()
{
    m_buffer.clear();
    m_view->document()->clear();
    m_view->setExtraSelections({});
    m_message->hide();
}

void ConsolePane::openLogsFolder()
{
    // The folder the game writes into, not the setting as it was typed.
    const QString folder = GamePaths::logsDir();
    QDir().mkpath(folder);
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void ConsolePane::showMessage(const QString &text)
{
    m_messageText = text;
    m_message->setToolTip(text);
    m_message->show();
    fitMessage();
}

void ConsolePane::fitMessage()
{
    const QFontMetrics metrics = m_message->fontMetrics();
    m_message->setText(
        metrics.elidedText(m_messageText, Qt::ElideMiddle, m_message->contentsRect().width()));
}

void ConsolePane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitBar();
}

bool ConsolePane::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_message && event->type() == QEvent::Resize)
        fitMessage();
    return QWidget::eventFilter(watched, event);
}

void ConsolePane::fitBar()
{
    // The fields keep room for their whole hint.
    for (QLineEdit *field : { m_find, m_filter }) {
        const QFontMetrics metrics = field->fontMetrics();
        const int frame =
            field->sizeHint().width() - 17 * metrics.horizontalAdvance(QLatin1Char('x'));
        field->setMinimumWidth(
            metrics.horizontalAdvance(field->placeholderText()) + qMax(frame, 0));
    }
    QBoxLayout *bar = m_bar;
    int needed = 0;
    int items = 0;
    for (int i = 0; i < bar->count(); ++i) {
        QWidget *widget = bar->itemAt(i)->widget();
        if (!widget || widget == m_more)
            continue;
        needed += qMax(widget->minimumWidth(), widget->minimumSizeHint().width());
        ++items;
    }
    needed += bar->spacing() * items;
    const bool fold = needed > width();
    for (QToolButton *button : std::as_const(m_foldable))
        button->setVisible(!fold);
    m_more->setVisible(fold);
}
