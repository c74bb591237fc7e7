#include "base/settings.h"
#include "base/stalefiles.h"
#include "base/updatemanager.h"
#include "gui/mainwindow.h"
#include "gui/stylesheet.h"

#include <QApplication>
#include <QIcon>
#include <QStyleFactory>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick Launcher"));
    QApplication::setOrganizationName(QStringLiteral("Tarnwick"));
    if (auto* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icon.png")));
    app.setStyleSheet(styleSheet());
    // Downloads a killed run left behind would otherwise stay for good.
    StaleFiles::sweep(Settings::get().gameDir(), UpdateManager::executablePath());

    int code = 0;
    {
        MainWindow window;
        window.show();
        code = app.exec();
    }
    return code;
}
