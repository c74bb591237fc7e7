#pragma once

#include <QList>
#include <QWidget>

class QListWidget;
struct NewsItem;

// The news list, the window's home page.
class NewsListPage : public QWidget
{
    Q_OBJECT

public:
    explicit NewsListPage(QWidget *parent = nullptr);

    void setNews(const QList<NewsItem> &news);

signals:
    // The index of the news item the player opened.
    void itemOpened(int index);

private:
    QListWidget *m_list = nullptr;
};
