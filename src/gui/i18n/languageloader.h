#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

class QCoreApplication;

// Puts the launcher into the player's language: its own texts from the translations embedded
// under ":/i18n" and Qt's for the standard dialogs, both for the same language.
class LanguageLoader
{
public:
    // Takes the first of the languages (most preferred first, as QLocale::uiLanguages() lists
    // them) that is English or has a translation, and installs that translation on the
    // application. Returns the language taken, "en" when nothing else fits.
    static QString install(
        QCoreApplication *app, const QStringList &uiLanguages = QLocale::system().uiLanguages());
};
