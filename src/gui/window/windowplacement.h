#pragma once

#include "gui/window/page.h"

#include <QObject>
#include <QRect>
#include <QSize>

#include <functional>

class QWidget;

// Where the main window opens and how small it may get: the last session's geometry and page
// when there is one (moved onto a screen that exists), otherwise the design size, shrunk to fit
// the screen. Saves both when the window closes.
class WindowPlacement : public QObject
{
    Q_OBJECT

public:
    // `currentPage` tells which page to remember at closing.
    WindowPlacement(QWidget *window, std::function<Page()> currentPage);

    // Opens the window where it was, or at its first size; returns the page to show.
    Page restore();

    static constexpr QSize DESIGN_SIZE { 1080, 600 };
    // Every page stays usable down to this.
    static constexpr QSize MINIMUM_SIZE { 720, 440 };
    // The design size within the screen's free area, leaving room for the window's frame.
    static QSize firstSize(const QRect &available);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_window = nullptr;
    std::function<Page()> m_currentPage;
};
