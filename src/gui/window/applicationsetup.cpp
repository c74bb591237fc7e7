#include "gui/window/applicationsetup.h"

#include "gui/i18n/languageloader.h"
#include "gui/theme/stylesheet.h"

#include <QApplication>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QStyleFactory>

void setUpApplication(QApplication &app)
{
    QApplication::setApplicationName(QStringLiteral("Tarnwick Launcher"));
    QApplication::setOrganizationName(QStringLiteral("Tarnwick"));
    LanguageLoader::install(&app);
    if (auto *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    // Read as what it is: a reader left to guess the format first loads and asks every
    // image-format plugin installed.
    QImageReader icon(QStringLiteral(":/icon.png"), "png");
    icon.setAutoDetectImageFormat(false);
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(icon.read())));
    app.setStyleSheet(styleSheet());
}
