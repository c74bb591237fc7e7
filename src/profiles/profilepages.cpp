// The profiles list and editor pages.
#include "app/mainwindow.h"

#include <QStackedWidget>

void MainWindow::buildProfilePages()
{
    m_pages->addWidget(new QWidget);
    m_pages->addWidget(new QWidget);
}

void MainWindow::showProfileEditor(const LaunchProfile*) { }
