#pragma once

#include <QList>
#include <QWidget>

class QListWidget;
class QPushButton;
struct NewsItem;

// The news list, the window's home page.
class NewsListPage : public QWidget
{
    Q_OBJECT

public:
    explicit NewsListPage(QWidget *parent = nullptr);

    void setNews(const QList<NewsItem> &news);
    // Offers "Try again" while there is no version list at all.
    void setRetryOffered(bool offered);

signals:
    // The index of the news item the player opened.
    void itemOpened(int index);
    void retryRequested();

private:
    QListWidget *m_list = nullptr;
    QPushButton *m_retry = nullptr;
};
