/*
 * Drives the launcher's settings page inside a real MainWindow and checks what reaches Settings,
 * the status line and a local test server. init() writes known values into the shared Settings
 * object, startWindow() builds services and window and waits for the first manifest, and
 * openSettings() brings up the page. The tests then type into the form or pick an item, press a
 * button, and compare stored() with m_initial or an expected list. Form rows are matched by
 * position alone, so ROW_LABELS, stored() and fields() must keep one order.
 */
#include "base/launcherservices.h"
#include "base/settings/settings.h"
#include "base/versions/manifeststore.h"
#include "base/versions/versioninstaller.h"
#include "gui/window/mainwindow.h"
#include "testenv.h"
#include "testserver.h"
#include "widgetfinder.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>

#include <memory>

namespace {

// Same order as stored() and as the rows of the form: index 0 is the manifest address in all
// three. A new row needs an entry here and in stored().
const QStringList ROW_LABELS = { QStringLiteral("Manifest URL:"),
    QStringLiteral("Auth server:"),
    QStringLiteral("Java path:"),
    QStringLiteral("Game directory:") };

// Reads the settings afresh on each call, so a test can compare the state before and after a
// click.
QStringList stored()
{
    const Settings &s = Settings::get();
    return { s.manifestUrl(), s.serverUrl(), s.javaPath(), s.gameDir() };
}

// One version and no news, which is why the status line reads "1 versions available" after a load.
// The digest has two hex digits where SHA-256 has 64, so no file can match it.
const QByteArray MANIFEST = R"({"versions":[{"id":"1.0","url":"http://127.0.0.1:9/x.jar",)"
                            R"("sha256":"00"}],"news":[]})";

}

// Qt Test runs initTestCase() once, and init() and cleanup() around each test or, where a _data
// slot exists, around each of its rows.
class TestSettingsPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fieldsShowStoredValues();
    void saveStoresTrimmedValues_data();
    void saveStoresTrimmedValues();
    void cancelStoresNothing();
    void verifyMarksDamagedJar();
    void afterPlayChoice_data();
    void afterPlayChoice();

private:
    void startWindow();
    void openSettings();
    void click(const QString &text);
    void type(QLineEdit *edit, const QString &text);
    QList<QLineEdit *> fields() const;
    QStackedWidget *pages() const { return m_window->findChild<QStackedWidget *>(); }
    // Index 5 is the settings page in the window's stack; Save and Cancel both lead back to index
    // 0.
    QWidget *page() const { return pages()->widget(5); }
    QLabel *status() const;

    TestServer m_server;
    std::unique_ptr<QTemporaryDir> m_game;
    // What init() stored, in the order of stored(); the reference for tests in which nothing may
    // change.
    QStringList m_initial;
    // Built before the window and dropped after it, as main() does.
    std::unique_ptr<LauncherServices> m_services;
    // Declared after m_services because members are destroyed in reverse order, so the window goes
    // first even without cleanup().
    std::unique_ptr<MainWindow> m_window;
    // Borrowed from m_services, like m_installer: null until startWindow() and again after
    // cleanup().
    ManifestStore *m_store = nullptr;
    VersionInstaller *m_installer = nullptr;
};

void TestSettingsPage::initTestCase()
{
    QVERIFY(m_server.listen());
    m_server.route("GET", "/manifest.json", TestServer::Response::json(MANIFEST));
    // Both paths serve the same body, so a Save that switches the address still ends in
    // manifestReady.
    m_server.route("GET", "/other.json", TestServer::Response::json(MANIFEST));
}

// Settings outlive a single test, so the four values are written anew each time; otherwise one
// row's Save would leak into the next. The snapshot is taken last, once all four are set.
void TestSettingsPage::init()
{
    m_game = std::make_unique<QTemporaryDir>();
    QVERIFY(m_game->isValid());
    Settings &s = Settings::get();
    s.setManifestUrl(m_server.url("/manifest.json").toString());
    s.setServerUrl(m_server.url().toString());
    s.setJavaPath(QStringLiteral("java"));
    s.setGameDir(m_game->path());
    m_initial = stored();
    m_server.clearRequests();
}

// The window holds a pointer to the services, so it goes first. The temporary directory is removed
// last, when nothing built on it is left.
void TestSettingsPage::cleanup()
{
    m_window.reset();
    m_services.reset();
    m_store = nullptr;
    m_installer = nullptr;
    m_game.reset();
}

void TestSettingsPage::startWindow()
{
    // The assignment below destroys any earlier services, so a window still pointing at them has
    // to go before it.
    m_window.reset();
    m_services = std::make_unique<LauncherServices>();
    m_window = std::make_unique<MainWindow>(m_services.get());
    m_store = m_services->manifest();
    m_installer = m_services->installer();
    QVERIFY(m_store && m_installer);
    // Attached before the wait for exposure, which already processes events: a manifest arriving
    // during that wait must be counted too.
    QSignalSpy ready(m_store, &ManifestStore::manifestReady);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Waiting here ends the start-up load, so spies that a test creates later count only what its
    // own clicks cause.
    QTRY_COMPARE(ready.count(), 1);
    QCOMPARE(status()->text(), QStringLiteral("1 versions available"));
}

void TestSettingsPage::openSettings()
{
    QToolButton *button = WidgetFinder::findNavButton(m_window.get(), QStringLiteral("Settings"));
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(pages()->currentWidget(), page());
}

// Searches the settings page only, so a button with the same text elsewhere in the window is not
// hit.
void TestSettingsPage::click(const QString &text)
{
    QPushButton *button = WidgetFinder::findButton(page(), text);
    QVERIFY2(button, qPrintable(QStringLiteral("no button ") + text));
    QTest::mouseClick(button, Qt::LeftButton);
}

// Replaces the field's text the way a user does: select all, then type.
void TestSettingsPage::type(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    // The explicit Delete matters for empty text: keyClicks() then sends no key, and the selected
    // old text would stay.
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
    // Compared with its blanks, since trimming is the business of Save and not of the field.
    QCOMPARE(edit->text(), text);
}

// Returns the editors from top to bottom, or an empty list if the page has no form. A row whose
// field is some other widget yields a null entry, so positions still match the rows.
QList<QLineEdit *> TestSettingsPage::fields() const
{
    QList<QLineEdit *> edits;
    auto *form = page()->findChild<QFormLayout *>();
    if (!form)
        return edits;
    for (int row = 0; row < form->rowCount(); ++row) {
        if (QLayoutItem *item = form->itemAt(row, QFormLayout::FieldRole))
            edits.append(qobject_cast<QLineEdit *>(item->widget()));
    }
    return edits;
}

// Finds the label beside the play button, below the same parent. The window must already exist and
// contain the button.
QLabel *TestSettingsPage::status() const
{
    auto *play = m_window->findChild<QPushButton *>(QStringLiteral("playButton"));
    return play->parentWidget()->findChild<QLabel *>(QStringLiteral("status"));
}

void TestSettingsPage::fieldsShowStoredValues()
{
    startWindow();
    openSettings();

    auto *form = page()->findChild<QFormLayout *>();
    QVERIFY(form);
    // Counting the rows first makes an added or dropped row fail here, before labels are compared.
    QCOMPARE(form->rowCount(), ROW_LABELS.size());
    QStringList labels;
    for (int row = 0; row < form->rowCount(); ++row)
        labels
            << qobject_cast<QLabel *>(form->itemAt(row, QFormLayout::LabelRole)->widget())->text();
    QCOMPARE(labels, ROW_LABELS);

    QStringList shown;
    for (QLineEdit *edit : fields()) {
        QVERIFY(edit);
        shown << edit->text();
    }
    QCOMPARE(shown, m_initial);

    // Takes the first label findChild() meets, so the heading has to come before the row labels in
    // the page's children.
    auto *header = page()->findChild<QLabel *>();
    QCOMPARE(header->text(), QStringLiteral("Settings"));
    QCOMPARE(header->font().pointSize(), 14);
    QCOMPARE(header->font().weight(), QFont::Bold);
}

void TestSettingsPage::saveStoresTrimmedValues_data()
{
    // Placeholders: %1 the server's address, %2 the test's game directory.
    QTest::addColumn<QStringList>("typed");
    // The server's address and the directory vary from run to run, and the directory is created in
    // init(), after these rows are built. Hence the placeholders.
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("fetched"); // the manifest path asked for after Save; empty: none

    QTest::newRow("blanks around every value")
        << QStringList { QStringLiteral("  %1/other.json   "),
               QStringLiteral(" %1/auth  "),
               QStringLiteral("  /opt/jdk/bin/java "),
               QStringLiteral("  %2/elsewhere ") }
        << QStringList { QStringLiteral("%1/other.json"),
               QStringLiteral("%1/auth"),
               QStringLiteral("/opt/jdk/bin/java"),
               QStringLiteral("%2/elsewhere") }
        << QStringLiteral("/other.json");
    // Saving unchanged values still fetches the manifest once.
    QTest::newRow("nothing changed") << QStringList { QStringLiteral("%1/manifest.json"),
        QStringLiteral("%1"),
        QStringLiteral("java"),
        QStringLiteral("%2") }
                                     << QStringList { QStringLiteral("%1/manifest.json"),
                                            QStringLiteral("%1"),
                                            QStringLiteral("java"),
                                            QStringLiteral("%2") }
                                     << QStringLiteral("/manifest.json");
    // Blanks alone trim to an empty string, which is stored as such and not replaced by a default.
    QTest::newRow("emptied fields")
        << QStringList { QString(), QStringLiteral("   "), QString(), QStringLiteral(" ") }
        << QStringList { QString(), QString(), QString(), QString() } << QString();
}

void TestSettingsPage::saveStoresTrimmedValues()
{
    QFETCH(QStringList, typed);
    QFETCH(QStringList, expected);
    QFETCH(QString, fetched);

    const QString server = m_server.url().toString();
    const QString game = m_game->path();
    // Loops over pointers so that the replacement changes both fetched lists in place; a list of
    // values would hold copies.
    for (QStringList *texts : { &typed, &expected }) {
        for (QString &text : *texts)
            text.replace(QLatin1String("%1"), server).replace(QLatin1String("%2"), game);
    }

    startWindow();
    openSettings();
    const QList<QLineEdit *> edits = fields();
    QCOMPARE(edits.size(), typed.size());
    for (int i = 0; i < edits.size(); ++i)
        type(edits.at(i), typed.at(i));

    // Forgets the request made at start-up, so that the log below holds only what Save asks for.
    m_server.clearRequests();
    QSignalSpy ready(m_store, &ManifestStore::manifestReady);
    QSignalSpy failed(m_store, &ManifestStore::manifestFailed);
    click(QStringLiteral("Save"));
    QCOMPARE(stored(), expected);
    QCOMPARE(pages()->currentIndex(), 0);
    // Read before the next wait lets events run, because a manifest that has loaded puts its own
    // text in the status line, as startWindow() shows.
    QCOMPARE(status()->text(), QStringLiteral("Settings saved"));

    // Every Save fetches the manifest again, from the address saved.
    QTRY_COMPARE(ready.count() + failed.count(), 1);
    // With an empty address the load fails without a request going out, so failure is counted and
    // the log stays empty.
    if (fetched.isEmpty()) {
        QCOMPARE(failed.count(), 1);
        QVERIFY(m_server.requests().isEmpty());
    } else {
        QCOMPARE(ready.count(), 1);
        QCOMPARE(m_server.requests().size(), 1);
        QCOMPARE(m_server.requests().at(0).path, fetched);
    }
}

void TestSettingsPage::cancelStoresNothing()
{
    startWindow();
    openSettings();
    const QList<QLineEdit *> edits = fields();
    QCOMPARE(edits.size(), 4);
    // Only rows 0 and 2 are typed into; row 1 stays untouched to show that it keeps its stored
    // value.
    type(edits.at(0), QStringLiteral("http://127.0.0.1:1/typed.json"));
    type(edits.at(2), QStringLiteral("  typed-java"));

    m_server.clearRequests();
    QSignalSpy ready(m_store, &ManifestStore::manifestReady);
    QSignalSpy failed(m_store, &ManifestStore::manifestFailed);
    click(QStringLiteral("Cancel"));
    QCOMPARE(pages()->currentIndex(), 0);
    QCOMPARE(stored(), m_initial);
    // Still the text from start-up, so Cancel reports no save.
    QCOMPARE(status()->text(), QStringLiteral("1 versions available"));

    // Opened again, the page still shows what was typed.
    openSettings();
    // The pointers taken before Cancel are used again: leaving the page and coming back keeps the
    // same editors.
    QCOMPARE(edits.at(0)->text(), QStringLiteral("http://127.0.0.1:1/typed.json"));
    QCOMPARE(edits.at(2)->text(), QStringLiteral("  typed-java"));
    QCOMPARE(edits.at(1)->text(), m_initial.at(1));

    // Saving now stores it; nothing was fetched before.
    QCOMPARE(ready.count() + failed.count(), 0);
    QVERIFY(m_server.requests().isEmpty());
    click(QStringLiteral("Save"));
    // The two leading blanks shown above are gone once stored.
    QCOMPARE(Settings::get().javaPath(), QStringLiteral("typed-java"));
    QCOMPARE(Settings::get().manifestUrl(), QStringLiteral("http://127.0.0.1:1/typed.json"));
    // Either outcome will do, since this address is not the test server's; the wait lets the load
    // finish before cleanup() tears the window down.
    QTRY_COMPARE(ready.count() + failed.count(), 1);
}

void TestSettingsPage::verifyMarksDamagedJar()
{
    // The manifest publishes a digest no jar can have.
    QVERIFY(m_store == nullptr && m_installer == nullptr);
    // The jar sits at versions/<id>/tarnwick-<id>.jar below the game directory, with the id the
    // manifest gives.
    const QString jar = m_game->path() + QStringLiteral("/versions/1.0/tarnwick-1.0.jar");
    QVERIFY(QDir().mkpath(QFileInfo(jar).path()));
    QFile file(jar);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // 4 << 20 is 4,194,304 bytes; comparing the written count catches a short write.
    QCOMPARE(file.write(QByteArray(4 << 20, 'j')), qint64(4 << 20));
    file.close();
    startWindow();
    openSettings();

    auto *button = page()->findChild<QPushButton *>(QStringLiteral("verifyFiles"));
    auto *result = page()->findChild<QLabel *>(QStringLiteral("verifyResult"));
    QVERIFY(button && result);
    QCOMPARE(button->text(), QStringLiteral("Verify installed files"));
    QTest::mouseClick(button, Qt::LeftButton);
    // Checked straight after the click, before any wait: the button is off while the check runs
    // and on again once the result is shown.
    QVERIFY(!button->isEnabled());
    // Only the beginning is compared, so whatever follows it may vary.
    QVERIFY(result->text().startsWith(QLatin1String("Verifying installed files... ")));
    QTRY_COMPARE(result->text(), QStringLiteral("Damaged: 1.0. PLAY installs them again."));
    QVERIFY(button->isEnabled());
    // Searched from the play button's parent because the settings page has a combo box of its own.
    auto *selector = m_window->findChild<QPushButton *>(QStringLiteral("playButton"))
                         ->parentWidget()
                         ->findChild<QComboBox *>();
    QVERIFY(selector);
    // The entry is found by its data, not its text. If it were missing, findData() would give -1,
    // the text would be empty and the comparison would fail.
    QCOMPARE(selector->itemText(selector->findData(QStringLiteral("version:1.0"))),
        QStringLiteral("1.0  (update available)"));
    // What the settings hold is untouched by a check.
    QCOMPARE(stored(), m_initial);
}

void TestSettingsPage::afterPlayChoice_data()
{
    QTest::addColumn<int>("before"); // Settings::AfterPlay before the page opens
    QTest::addColumn<QString>("chosen"); // the item the player picks
    QTest::addColumn<int>("expected"); // Settings::AfterPlay after Save

    QTest::newRow("minimise") << int(Settings::AfterPlay::KeepOpen)
                              << QStringLiteral("Minimise the launcher")
                              << int(Settings::AfterPlay::Minimise);
    QTest::newRow("hide") << int(Settings::AfterPlay::KeepOpen)
                          << QStringLiteral("Hide the launcher until the game closes")
                          << int(Settings::AfterPlay::Hide);
    // Starts from Hide so that choosing to keep the launcher open is a real change.
    QTest::newRow("back to open") << int(Settings::AfterPlay::Hide)
                                  << QStringLiteral("Keep the launcher open")
                                  << int(Settings::AfterPlay::KeepOpen);
}

void TestSettingsPage::afterPlayChoice()
{
    QFETCH(int, before);
    QFETCH(QString, chosen);
    QFETCH(int, expected);

    // Set before the window is built, so the page has this value to show when it opens.
    Settings::get().setAfterPlay(static_cast<Settings::AfterPlay>(before));
    startWindow();
    openSettings();
    auto *choice = page()->findChild<QComboBox *>(QStringLiteral("afterPlay"));
    QVERIFY(choice);
    // Compares an index with an enum value, so the items must stand in the order of
    // Settings::AfterPlay.
    QCOMPARE(choice->currentIndex(), before);
    const int item = choice->findText(chosen);
    QVERIFY(item >= 0);
    choice->setCurrentIndex(item);
    // Only Save stores the choice.
    click(QStringLiteral("Cancel"));
    QCOMPARE(int(Settings::get().afterPlay()), before);
    // The choice is not made again: the combo box keeps it through Cancel, and this Save stores
    // it.
    openSettings();
    click(QStringLiteral("Save"));
    QCOMPARE(int(Settings::get().afterPlay()), expected);
    // The other settings are as they were.
    QCOMPARE(stored(), m_initial);
    // init() does not reset this key, so it is removed here to keep the choice out of later tests.
    Settings::get().remove(QStringLiteral("afterPlay"));
}

// The class with Q_OBJECT is defined in a .cpp, so its moc output has to be included after it.
TARNWICK_TEST_MAIN(TestSettingsPage)
#include "tst_settingspage.moc"
