#include "gui/i18n/languageloader.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

const char *const RESOURCE_DIR = ":/i18n";
const char *const PREFIX = "tarnwick_";
// QTranslator would cut "de_DE" down to "de" itself; candidates() does that, so that the name
// returned is the one loaded.
const char *const NO_DELIMITERS = "/";

// "de-DE" -> "de_DE", then "de": the names a translation may be filed under.
QStringList candidates(const QString &language)
{
    QString name = language;
    name.replace(QLatin1Char('-'), QLatin1Char('_'));
    QStringList names { name };
    const int cut = name.indexOf(QLatin1Char('_'));
    if (cut > 0)
        names.append(name.left(cut));
    return names;
}

}

QString LanguageLoader::install(QCoreApplication *app, const QStringList &uiLanguages)
{
    const QString dir = QLatin1String(RESOURCE_DIR);
    for (const QString &language : uiLanguages) {
        for (const QString &name : candidates(language)) {
            // The texts are written in English: a player preferring it gets no translation,
            // even when a later language of the list has one.
            if (name == QLatin1String("en") || name.startsWith(QLatin1String("en_"))
                || name == QLatin1String("C"))
                return QStringLiteral("en");
            auto *own = new QTranslator(app);
            if (!own->load(QLatin1String(PREFIX) + name, dir, QLatin1String(NO_DELIMITERS))) {
                delete own;
                continue;
            }
            app->installTranslator(own);
            // Qt's texts (standard buttons, file dialogs) are optional: without the package
            // they stay English.
            auto *qt = new QTranslator(app);
            if (qt->load(QStringLiteral("qtbase_") + name,
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
                app->installTranslator(qt);
            else
                delete qt;
            return name;
        }
    }
    return QStringLiteral("en");
}
