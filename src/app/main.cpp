#include "base/manifestsignature.h"
#include "gui/mainwindow.h"
#include "gui/stylesheet.h"

#include <QApplication>
#include <QIcon>
#include <QStyleFactory>

int main(int argc, char* argv[])
{
    ManifestSignature::setDefaultKeys(
        ManifestSignature::parseKeys(QStringLiteral(TARNWICK_MANIFEST_KEYS)));

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick Launcher"));
    QApplication::setOrganizationName(QStringLiteral("Tarnwick"));
    if (auto* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icon.png")));
    app.setStyleSheet(styleSheet());

    int code = 0;
    {
        MainWindow window;
        window.show();
        code = app.exec();
    }
    return code;
}
