#include "gui/window/sidebar.h"

#include "gui/account/accountcontrols.h"

#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int WIDTH = 176;

}

Sidebar::Sidebar(AccountSession *session, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("sidebar"));
    setFixedWidth(WIDTH);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 12, 10, 12);
    layout->setSpacing(4);

    m_news = addNavButton(tr("News"), Page::NewsList);
    m_news->setChecked(true);
    m_profiles = addNavButton(tr("Profiles"), Page::ProfilesList);
    m_accountPage = addNavButton(tr("Profile"), Page::Account);
    m_accountPage->hide();
    m_settings = addNavButton(tr("Settings"), Page::Settings);

    layout->addStretch(1);

    m_account = new AccountControls(session, this);
    layout->addWidget(m_account);

    auto *console = new QPushButton(tr("Console"), this);
    console->setToolTip(tr("Toggle debug console (game stdout/stderr)"));
    connect(console, &QPushButton::clicked, this, &Sidebar::consoleToggled);
    layout->addWidget(console);
}

void Sidebar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A translation's longer words would stack Login and Register, taking a line of height the
    // smaller screens don't have; the sidebar grows sideways instead.
    m_account->ensurePolished();
    const QMargins margins = layout()->contentsMargins();
    setFixedWidth(qMax(WIDTH, m_account->sideBySideWidth() + margins.left() + margins.right()));
}

QToolButton *Sidebar::addNavButton(const QString &text, Page target)
{
    auto *button = new QToolButton(this);
    button->setObjectName(QStringLiteral("navButton"));
    button->setText(text);
    button->setCheckable(true);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    static_cast<QVBoxLayout *>(layout())->addWidget(button, 0);
    // A screen reader toggles the button rather than clicking it: checking it asks for the
    // page too. A click on the current page's button toggles it off without a page change to
    // put it back, so the marks are set again after every click.
    connect(button, &QToolButton::toggled, this, [this, target](bool checked) {
        if (checked && !m_marking)
            emit pageRequested(target);
    });
    connect(button, &QToolButton::clicked, this, [this, target](bool checked) {
        if (!checked)
            emit pageRequested(target);
        markPage(m_marked);
    });
    return button;
}

void Sidebar::markPage(std::optional<Page> page)
{
    auto is = [page](std::initializer_list<Page> pages) {
        return page && std::find(pages.begin(), pages.end(), *page) != pages.end();
    };
    m_marked = page;
    m_marking = true;
    m_news->setChecked(is({ Page::NewsList, Page::NewsArticle }));
    m_profiles->setChecked(is({ Page::ProfilesList, Page::ProfileEditor }));
    m_accountPage->setChecked(is({ Page::Account }));
    m_settings->setChecked(is({ Page::Settings }));
    m_marking = false;
}

void Sidebar::setAccountPageAvailable(bool available)
{
    m_accountPage->setVisible(available);
}
