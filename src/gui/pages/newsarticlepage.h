#pragma once

#include <QWidget>

class QLabel;
class QTextBrowser;
struct NewsItem;

// One news item: title, date and body.
class NewsArticlePage : public QWidget
{
    Q_OBJECT

public:
    explicit NewsArticlePage(QWidget *parent = nullptr);

    void showItem(const NewsItem &item);

signals:
    void backRequested();

private:
    QLabel *m_title = nullptr;
    QLabel *m_date = nullptr;
    QTextBrowser *m_body = nullptr;
};
