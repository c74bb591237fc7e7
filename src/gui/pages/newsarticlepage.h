#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QTextBrowser;
struct NewsItem;

// One news item: title, date and body. A body too long to lay out at once shows its start,
// then a note, and a button copies the whole of it.
class NewsArticlePage : public QWidget
{
    Q_OBJECT

public:
    // What the body shows at most, and the longest paragraph it lays out: Qt lays out a
    // paragraph without spaces in time that grows with the square of its length.
    static constexpr qsizetype MAX_SHOWN_CHARS = 50000;
    static constexpr qsizetype MAX_PARAGRAPH_CHARS = 10000;

    explicit NewsArticlePage(QWidget *parent = nullptr);

    void showItem(const NewsItem &item);
    // The body as shown: longer paragraphs broken, a longer body cut, with "…".
    static QString shownBody(const QString &body);

signals:
    void backRequested();

private:
    QLabel *m_title = nullptr;
    QLabel *m_date = nullptr;
    QTextBrowser *m_body = nullptr;
    QPushButton *m_copyAll = nullptr;
    QString m_wholeBody;
};
