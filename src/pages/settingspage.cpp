// The settings page.
#include "app/mainwindow.h"

#include <QStackedWidget>

void MainWindow::buildSettingsPage()
{
    m_settingsPage = new QWidget;
    // The stacked widget becomes the page's parent and deletes it.
    m_pages->addWidget(m_settingsPage);
}
