#include "gui/pages/newsarticlepage.h"

#include "base/versions/versionmanager.h"
#include "gui/widgets/backshortcuts.h"

#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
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
}

void NewsArticlePage::showItem(const NewsItem &item)
{
    m_title->setText(item.title);
    m_date->setText(item.date);
    m_date->setVisible(!item.date.isEmpty());
    m_body->setPlainText(item.body);
}
