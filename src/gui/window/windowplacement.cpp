#include "gui/window/windowplacement.h"

#include "base/settings/settings.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

// The title bar and borders a window manager adds around the window.
constexpr int FRAME_ALLOWANCE = 48;

// Pages worth opening on by themselves: an article, the editor and the account page need what
// only this session had (an item, a profile, a checked session).
struct PageName
{
    Page page;
    const char *name;
};
const PageName PAGE_NAMES[] = {
    { Page::NewsList, "news" },
    { Page::ProfilesList, "profiles" },
    { Page::Settings, "settings" },
};

Page reopenable(Page page)
{
    switch (page) {
    case Page::NewsArticle:
        return Page::NewsList;
    case Page::ProfileEditor:
        return Page::ProfilesList;
    case Page::Account:
        return Page::NewsList;
    default:
        return page;
    }
}

}

WindowPlacement::WindowPlacement(QWidget *window, std::function<Page()> currentPage)
    : QObject(window)
    , m_window(window)
    , m_currentPage(std::move(currentPage))
{
    window->installEventFilter(this);
}

QSize WindowPlacement::firstSize(const QRect &available)
{
    const QSize room = available.size() - QSize(FRAME_ALLOWANCE / 2, FRAME_ALLOWANCE);
    return DESIGN_SIZE.boundedTo(room).expandedTo(MINIMUM_SIZE);
}

Page WindowPlacement::restore()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(QPoint(), DESIGN_SIZE);
    // A screen smaller than the minimum still gets a window that fits on it.
    m_window->setMinimumSize(MINIMUM_SIZE.boundedTo(available.size()));
    if (m_window->restoreGeometry(Settings::get().windowGeometry())) {
        // Saved on a screen that is gone, or a larger one: onto the one that is here, whole.
        QScreen *here = QGuiApplication::screenAt(m_window->geometry().center());
        const QRect area = here ? here->availableGeometry() : available;
        if (!area.contains(m_window->geometry())) {
            QRect placed(m_window->geometry().topLeft(),
                m_window->size().boundedTo(area.size()).expandedTo(m_window->minimumSize()));
            placed.moveLeft(qBound(area.left(), placed.left(), area.right() - placed.width() + 1));
            placed.moveTop(qBound(area.top(), placed.top(), area.bottom() - placed.height() + 1));
            m_window->setGeometry(placed);
        }
    } else {
        m_window->resize(firstSize(available));
        m_window->move(available.center() - m_window->rect().center());
    }

    const QString saved = Settings::get().lastPage();
    for (const PageName &entry : PAGE_NAMES) {
        if (saved == QLatin1String(entry.name))
            return entry.page;
    }
    return Page::NewsList;
}

bool WindowPlacement::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Close) {
        Settings::get().setWindowGeometry(m_window->saveGeometry());
        const Page page = reopenable(m_currentPage());
        for (const PageName &entry : PAGE_NAMES) {
            if (entry.page == page)
                Settings::get().setLastPage(QLatin1String(entry.name));
        }
    }
    return false;
}
