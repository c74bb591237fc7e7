#pragma once

#include "gui/theme/stylesheet.h"
#include "gui/window/page.h"

#include <QApplication>
#include <QStyleFactory>
#include <QTest>

Q_DECLARE_METATYPE(Page)

// For tests of the window: its look as main() sets it, and one data row per page.
namespace PageTesting {

// Style and style sheet of the running launcher, so sizes and colours are the real ones.
inline void applyLook()
{
    if (auto *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    qApp->setStyleSheet(styleSheet());
}

// Makes the window the active one. No window manager hands out the focus under Xvfb, and other
// tests' windows on the same display may take it meanwhile: asks again until it stays.
inline bool activate(QWidget *window)
{
    return QTest::qWaitFor(
        [window] {
            window->activateWindow();
            return window->isActiveWindow();
        },
        10000);
}

// A "page" column with a row for each page of the window.
inline void addPageRows()
{
    QTest::addColumn<Page>("page");
    QTest::newRow("news list") << Page::NewsList;
    QTest::newRow("news article") << Page::NewsArticle;
    QTest::newRow("profiles list") << Page::ProfilesList;
    QTest::newRow("profile editor") << Page::ProfileEditor;
    QTest::newRow("account page") << Page::Account;
    QTest::newRow("settings page") << Page::Settings;
}

}
