// The news list and article pages.
#include "app/mainwindow.h"

#include <QStackedWidget>

void MainWindow::buildNewsPages()
{
    m_pages->addWidget(new QWidget);
    m_pages->addWidget(new QWidget);
}

void MainWindow::populateNews() { }

void MainWindow::showNewsItem(int) { }
