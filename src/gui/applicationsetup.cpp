/*
 * Sets the application's names, translations, style, window icon and style sheet in one call. When
 * Qt cannot create Fusion, the current style stays and the remaining steps still run.
 */
#include "gui/applicationsetup.h"

#include "gui/languageloader.h"
#include "gui/stylesheet.h"

#include <QApplication>
#include <QIcon>
#include <QStyleFactory>

void setUpApplication(QApplication &app)
{
    QApplication::setApplicationName(QStringLiteral("Tarnwick Launcher"));
    QApplication::setOrganizationName(QStringLiteral("Tarnwick"));
    LanguageLoader::install(&app);
    if (auto *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icon.png")));
    app.setStyleSheet(styleSheet());
}
