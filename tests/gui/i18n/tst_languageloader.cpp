/*
 * Checks which language is installed for a list of preferred ones, and that the launcher's and
 * Qt's own texts follow it. Each test installs translators on the one application object, and
 * cleanup() takes them off again so that the next row starts in plain English.
 */
#include "gui/i18n/languageloader.h"
#include "testenv.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTranslator>

namespace {

// "de-DE de" -> { "de-DE", "de" }
QStringList languages(const char *list)
{
    // Skipping empty parts makes "" an empty list; otherwise it would be a list with one empty
    // name.
    return QString::fromLatin1(list).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

}

class TestLanguageLoader : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void choosesLanguage_data();
    void choosesLanguage();
    void qtTextsFollow();
};

void TestLanguageLoader::cleanup()
{
    // The translators are found as children of the application. One left behind would give German
    // texts to the rows that expect English.
    const auto translators = qApp->findChildren<QTranslator *>();
    for (QTranslator *translator : translators) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}

void TestLanguageLoader::choosesLanguage_data()
{
    QTest::addColumn<QStringList>("uiLanguages");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("news");
    const QString de = QStringLiteral("Neuigkeiten");
    const QString en = QStringLiteral("News");
    QTest::newRow("German of Germany") << languages("de-DE de") << QStringLiteral("de") << de;
    QTest::newRow("German of Austria, region only")
        << languages("de-AT") << QStringLiteral("de") << de;
    QTest::newRow("underscore form") << languages("de_CH") << QStringLiteral("de") << de;
    // A language without a translation is passed over and the search goes on with the next entry.
    QTest::newRow("no translation, then German")
        << languages("fr-FR de-DE") << QStringLiteral("de") << de;
    // English needs no translation but still counts as a match, so it wins by its place in the
    // list.
    QTest::newRow("English before German")
        << languages("en-GB de-DE") << QStringLiteral("en") << en;
    QTest::newRow("plain English") << languages("en") << QStringLiteral("en") << en;
    QTest::newRow("C locale") << languages("C") << QStringLiteral("en") << en;
    QTest::newRow("untranslated only") << languages("fr-FR ja") << QStringLiteral("en") << en;
    QTest::newRow("nothing") << languages("") << QStringLiteral("en") << en;
}

void TestLanguageLoader::choosesLanguage()
{
    QFETCH(QStringList, uiLanguages);
    QFETCH(QString, chosen);
    QFETCH(QString, news);
    QCOMPARE(LanguageLoader::install(qApp, uiLanguages), chosen);
    // Context and source text form the key. Without a translation translate() returns the source
    // itself, which is the "News" expected for English.
    QCOMPARE(QCoreApplication::translate("Sidebar", "News"), news);
    // Plural forms come from the translation, not from the English source.
    if (chosen == QLatin1String("de")) {
        // %n is replaced by the number, which also picks the form: 1 gives "Version" and 3 gives
        // "Versionen".
        QCOMPARE(QCoreApplication::translate("MainWindow", "%n versions available", nullptr, 1),
            QStringLiteral("1 Version verfügbar"));
        QCOMPARE(QCoreApplication::translate("MainWindow", "%n versions available", nullptr, 3),
            QStringLiteral("3 Versionen verfügbar"));
    }
}

void TestLanguageLoader::qtTextsFollow()
{
    QCOMPARE(LanguageLoader::install(qApp, { QStringLiteral("de-DE") }), QStringLiteral("de"));
    // Created after install(), as the standard buttons take their texts when they are made.
    QDialogButtonBox buttons(QDialogButtonBox::Cancel | QDialogButtonBox::Open);
    QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Abbrechen"));
    // The & only marks the shortcut letter, so it is removed before comparing.
    QCOMPARE(buttons.button(QDialogButtonBox::Open)->text().remove(QLatin1Char('&')),
        QStringLiteral("Öffnen"));
}

TARNWICK_TEST_MAIN(TestLanguageLoader)
#include "tst_languageloader.moc"
