/*
 * Fills a list with news titles and tells its owner by signal which one the player opened. Rows
 * are added in the order of the news given, one per entry, so the row number doubles as the index
 * into that list and the items carry no id. The page also holds a retry button that starts hidden;
 * pressing it only passes the request on.
 */
#include "gui/pages/newslistpage.h"

#include "base/versions/manifestentries.h"
#include "gui/widgets/listactivator.h"

#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

NewsListPage::NewsListPage(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 8);
    m_list = new QListWidget(this);
    m_list->setAccessibleName(tr("News"));
    layout->addWidget(m_list);
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        emit itemOpened(m_list->row(item));
    });
    new ListActivator(m_list, [this](QListWidgetItem *item) {
        emit itemOpened(m_list->row(item));
    });
    // Without a manifest there is nothing to show but the way to fetch it again.
    m_retry = new QPushButton(tr("Try again"), this);
    m_retry->setObjectName(QStringLiteral("retryButton"));
    m_retry->setToolTip(tr("Fetch the version list again (F5)"));
    m_retry->hide();
    connect(m_retry, &QPushButton::clicked, this, &NewsListPage::retryRequested);
    layout->addWidget(m_retry, 0, Qt::AlignLeft);
}

void NewsListPage::setRetryOffered(bool offered)
{
    m_retry->setVisible(offered);
}

void NewsListPage::setNews(const QList<NewsItem> &news)
{
    m_list->clear();
    if (news.isEmpty()) {
        auto *item = new QListWidgetItem(tr("No news yet - check back after the next release."));
        // Without flags the row can be neither selected nor enabled, since it stands for no news
        // entry.
        item->setFlags(Qt::NoItemFlags);
        m_list->addItem(item);
        return;
    }
    for (const NewsItem &entry : news) {
        QString text = entry.title;
        // An entry without a date shows its title alone, with no dangling separator.
        if (!entry.date.isEmpty())
            text += QStringLiteral("   -   ") + entry.date;
        auto *item = new QListWidgetItem(text);
        item->setToolTip(tr("Click to read"));
        m_list->addItem(item);
    }
}
