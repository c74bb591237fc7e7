/*
 * Shows one news item as plain text while keeping its body cheap to lay out. showItem() sends the
 * body through shownBody(), which caps the length and breaks up overlong paragraphs. If the cap
 * took effect, a closing note says so and a button copies the full text from m_wholeBody. Going
 * back is only signalled; the page does not switch itself.
 */
#include "gui/pages/newsarticlepage.h"

#include "base/versions/manifestentries.h"
#include "gui/widgets/backshortcuts.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QVBoxLayout>

NewsArticlePage::NewsArticlePage(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 8);
    auto *back = new QPushButton(tr("← Back"), this);
    back->setAccessibleName(tr("Back"));
    // 90 pixels fit "← Back"; a longer translation gets what it needs. Left to the layout
    // rather than measured here: measuring a button styles it and looks up a font for the
    // arrow, before the page is ever shown.
    back->setMinimumWidth(90);
    back->setSizePolicy(QSizePolicy::Fixed, back->sizePolicy().verticalPolicy());
    connect(back, &QPushButton::clicked, this, &NewsArticlePage::backRequested);
    addBackShortcuts(this, [this] {
        emit backRequested();
    });
    layout->addWidget(back);
    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    // Its own style sheet: the application's body size for every widget outranks a set font.
    m_title->setStyleSheet(QStringLiteral("QLabel { font-size:16pt; font-weight:bold; }"));
    layout->addWidget(m_title);
    m_date = new QLabel(this);
    m_date->setObjectName(QStringLiteral("status"));
    m_date->setTextFormat(Qt::PlainText);
    layout->addWidget(m_date);
    m_body = new QTextBrowser(this);
    m_body->setAccessibleName(tr("Article"));
    layout->addWidget(m_body, 1);

    m_copyAll = new QPushButton(tr("Copy the whole article"), this);
    m_copyAll->setSizePolicy(QSizePolicy::Fixed, m_copyAll->sizePolicy().verticalPolicy());
    connect(m_copyAll, &QPushButton::clicked, this, [this] {
        QGuiApplication::clipboard()->setText(m_wholeBody);
    });
    layout->addWidget(m_copyAll);
    m_copyAll->hide();
}

// Walks the capped text paragraph by paragraph, copying short ones unchanged and splitting the
// others. A run of 25000 characters without spaces becomes paragraphs of 10000, 10000 and 5000.
QString NewsArticlePage::shownBody(const QString &body)
{
    const QStringView whole(body);
    const QStringView head = whole.first(qMin(whole.size(), MAX_SHOWN_CHARS));
    QString shown;
    shown.reserve(head.size() + head.size() / MAX_PARAGRAPH_CHARS + 2);
    qsizetype start = 0;
    while (start < head.size()) {
        qsizetype end = head.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = head.size();
        if (end - start <= MAX_PARAGRAPH_CHARS) {
            shown += head.sliced(start, end - start);
            // The newline is put back only where the text had one; at the end of head there is
            // none to copy.
            if (end < head.size())
                shown += QLatin1Char('\n');
            start = end + 1;
            continue;
        }
        // Broken after the last space in reach, or anywhere in a run without one.
        qsizetype cut = start + MAX_PARAGRAPH_CHARS;
        // Searches backwards, so the piece is as long as possible, and the space stays at its end.
        // Stopping above start leaves at least two characters in a piece, so the outer loop always
        // advances.
        for (qsizetype i = cut - 1; i > start; --i) {
            if (head.at(i).isSpace()) {
                cut = i + 1;
                break;
            }
        }
        // A cut at the full length could fall inside a surrogate pair; one step back moves the
        // whole pair to the next piece.
        if (cut == start + MAX_PARAGRAPH_CHARS && head.at(cut - 1).isHighSurrogate())
            --cut;
        shown += head.sliced(start, cut - start);
        shown += QLatin1Char('\n');
        start = cut;
    }
    if (head.size() < whole.size()) {
        // The overall cap can split a pair too, and its second half is gone, so the first is
        // dropped. A body of exactly 50000 characters skips this and gets no "…".
        if (!shown.isEmpty() && shown.back().isHighSurrogate())
            shown.chop(1);
        shown += QChar(0x2026);
    }
    return shown;
}

void NewsArticlePage::showItem(const NewsItem &item)
{
    m_title->setText(item.title);
    m_date->setText(item.date);
    m_date->setVisible(!item.date.isEmpty());
    m_body->setPlainText(shownBody(item.body));
    const bool cut = item.body.size() > MAX_SHOWN_CHARS;
    // Emptied for a short article, so the text of a long one shown earlier is not kept.
    m_wholeBody = cut ? item.body : QString();
    if (cut) {
        // Set apart from the article's own text, as its last paragraph.
        const QLocale locale;
        QTextCharFormat noteFormat;
        noteFormat.setFontItalic(true);
        QTextCursor cursor(m_body->document());
        // setPlainText() has already removed any earlier note. A separate cursor writes this one,
        // leaving the view's own cursor at the start.
        cursor.movePosition(QTextCursor::End);
        cursor.insertBlock(QTextBlockFormat(), noteFormat);
        cursor.insertText(
            tr("This article is too long to show in full: its first %1 of %2 "
               "characters are shown.")
                .arg(locale.toString(MAX_SHOWN_CHARS), locale.toString(item.body.size())),
            noteFormat);
    }
    m_copyAll->setVisible(cut);
}
