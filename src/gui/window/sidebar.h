#pragma once

#include "gui/window/page.h"

#include <QWidget>

#include <optional>

class AccountControls;
class AccountSession;
class QToolButton;

// The column left of the pages: navigation, the account controls and the console's button.
class Sidebar : public QWidget
{
    Q_OBJECT

public:
    Sidebar(AccountSession *session, QWidget *parent = nullptr);

    AccountControls *accountControls() const { return m_account; }
    // Checks the button of the page shown; none for a page no button leads to.
    void markPage(std::optional<Page> page);
    // The account page's button is there only for a signed-in player.
    void setAccountPageAvailable(bool available);

signals:
    void pageRequested(Page page);
    void consoleToggled();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QToolButton *addNavButton(const QString &text, Page target);

    QToolButton *m_news = nullptr;
    QToolButton *m_profiles = nullptr;
    QToolButton *m_accountPage = nullptr;
    QToolButton *m_settings = nullptr;
    AccountControls *m_account = nullptr;
    std::optional<Page> m_marked = Page::NewsList;
    // markPage() is setting the check marks: no page is being asked for.
    bool m_marking = false;
};
