// The news list and article pages.
#include "gui/mainwindow.h"
#include "base/versionmanager.h"

#include <QFont>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

void MainWindow::buildNewsPages()
{
    auto *listPage = new QWidget;
    auto *listLayout = new QVBoxLayout(listPage);
    listLayout->setContentsMargins(12, 12, 12, 8);
    m_newsList = new QListWidget(listPage);
    listLayout->addWidget(m_newsList);
    // The row doubles as the index into the news, because populateNews() adds one row per entry in
    // the same order. Sorting or filtering the list would break this.
    connect(m_newsList, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        showNewsItem(m_newsList->row(item));
    });

    auto *articlePage = new QWidget;
    auto *articleLayout = new QVBoxLayout(articlePage);
    articleLayout->setContentsMargins(12, 12, 12, 8);
    auto *back = new QPushButton(tr("← Back"), articlePage);
    back->setFixedWidth(90);
    connect(back, &QPushButton::clicked, this, [this] {
        m_pages->setCurrentIndex(0);
    });
    articleLayout->addWidget(back);
    m_newsTitle = new QLabel(articlePage);
    QFont titleFont = m_newsTitle->font();
    m_newsTitle->setTextFormat(Qt::PlainText);
    titleFont.setPointSize(16);
    titleFont.setWeight(QFont::Bold);
    m_newsTitle->setFont(titleFont);
    articleLayout->addWidget(m_newsTitle);
    m_newsDate = new QLabel(articlePage);
    m_newsDate->setObjectName(QStringLiteral("status"));
    m_newsDate->setTextFormat(Qt::PlainText);
    articleLayout->addWidget(m_newsDate);
    m_newsBody = new QTextBrowser(articlePage);
    articleLayout->addWidget(m_newsBody, 1);

    // These must be the first two pages added: the list is reached as index 0 and the article as
    // index 1.
    m_pages->addWidget(listPage);
    m_pages->addWidget(articlePage);
}

void MainWindow::populateNews()
{
    m_newsList->clear();
    const QList<NewsItem> news = m_versions->news();
    if (news.isEmpty()) {
        auto *item = new QListWidgetItem(tr("No news yet - check back after the next release."));
        // Without flags the placeholder is disabled and cannot be selected. Its row 0 matches no
        // entry either, since showNewsItem() rejects any index while the news is empty.
        item->setFlags(Qt::NoItemFlags);
        m_newsList->addItem(item);
        return;
    }
    for (const NewsItem &entry : news) {
        QString text = entry.title;
        if (!entry.date.isEmpty())
            text += QStringLiteral("   -   ") + entry.date;
        auto *item = new QListWidgetItem(text);
        item->setToolTip(tr("Click to read"));
        m_newsList->addItem(item);
    }
}

void MainWindow::showNewsItem(int index)
{
    const QList<NewsItem> news = m_versions->news();
    // The news is fetched again here and may be shorter than when the rows were made, so the row
    // is checked against the current size.
    if (index < 0 || index >= news.size())
        return;
    // A reference into the local list, which has to live until the last use of entry below.
    const NewsItem &entry = news.at(index);
    m_newsTitle->setText(entry.title);
    m_newsDate->setText(entry.date);
    m_newsDate->setVisible(!entry.date.isEmpty());
    // Set as plain text, so markup in a body is shown literally.
    m_newsBody->setPlainText(entry.body);
    m_pages->setCurrentIndex(1);
}
