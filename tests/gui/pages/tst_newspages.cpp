/*
 * Tests the news list and the article page in a real window that loads its manifest from a local
 * test server. startWindow() sets the server's answer, builds services and window and waits for
 * the manifest; clickRow() then opens an entry with a real mouse click, and reloadManifest() swaps
 * the news while the window is open. The address is set once for all tests, while game directory,
 * services and window are new for each row. The expected texts come from the same entries that the
 * manifest is built from.
 */
#include "base/launcherservices.h"
#include "base/settings/settings.h"
#include "base/versions/manifeststore.h"
#include "gui/pages/newsarticlepage.h"
#include "gui/pages/newslistpage.h"
#include "gui/window/mainwindow.h"
#include "testenv.h"
#include "testserver.h"
#include "widgetfinder.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>

#include <memory>

namespace {

// One entry as it goes into the manifest. The date is free text, and an empty one means that the
// entry has none.
struct News
{
    QString title;
    QString date;
    QString body;
};

QByteArray manifestWith(const QList<News> &news)
{
    QJsonArray entries;
    for (const News &n : news) {
        // An empty date is written as an empty string; the key is not left out.
        entries.append(QJsonObject { { QStringLiteral("title"), n.title },
            { QStringLiteral("date"), n.date },
            { QStringLiteral("body"), n.body } });
    }
    const QJsonObject manifest { { QStringLiteral("versions"), QJsonArray() },
        { QStringLiteral("news"), entries } };
    return QJsonDocument(manifest).toJson();
}

// The tests refer to these by position: 0 has a date and line breaks, 1 has no date, and 2 has
// markup in title and body that must show as plain text.
const QList<News> THREE = {
    { QStringLiteral("Winter update"),
        QStringLiteral("2026-12-01"),
        QStringLiteral("Snow and ice.\nFrozen lakes.\n\nSee you there.") },
    { QStringLiteral("Undated note"), QString(), QStringLiteral("Whenever it is ready.") },
    { QStringLiteral("<b>Tags</b> & co"),
        QStringLiteral("soon"),
        QStringLiteral("<h1>Not a heading</h1>\n<a href=\"x\">not a link</a> &amp; <i>plain</i>") },
};

const QString NO_NEWS = QStringLiteral("No news yet - check back after the next release.");

QStringList itemTexts(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

}

Q_DECLARE_METATYPE(QList<News>)

class TestNewsPages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void withoutNews_data();
    void withoutNews();
    void listsEntries();
    void opensEntry_data();
    void opensEntry();
    void longBodyShowsBoundedStart_data();
    void longBodyShowsBoundedStart();
    void nextManifestReplacesList_data();
    void nextManifestReplacesList();
    void indexOutsideListDoesNothing();

private:
    void startWindow(const QByteArray &manifest);
    void reloadManifest(const QByteArray &manifest);
    void clickRow(int row);
    // The helpers rely on the order of the stack: widget 0 holds the news list and widget 1 the
    // article. They search again on each call, so they need a living window but never return a
    // widget of an earlier one.
    QStackedWidget *pages() const { return m_window->findChild<QStackedWidget *>(); }
    QListWidget *list() const { return pages()->widget(0)->findChild<QListWidget *>(); }
    QLabel *title() const;
    QLabel *date() const;
    QTextBrowser *body() const { return pages()->widget(1)->findChild<QTextBrowser *>(); }

    TestServer m_server;
    std::unique_ptr<QTemporaryDir> m_game;
    // Built before the window and dropped after it, as main() does.
    std::unique_ptr<LauncherServices> m_services;
    std::unique_ptr<MainWindow> m_window;
};

void TestNewsPages::initTestCase()
{
    QVERIFY(m_server.listen());
    Settings::get().setManifestUrl(m_server.url("/manifest.json").toString());
    Settings::get().setServerUrl(m_server.url().toString());
}

void TestNewsPages::init()
{
    // A new directory for each row, so that nothing stored by one row is found by the next.
    m_game = std::make_unique<QTemporaryDir>();
    QVERIFY(m_game->isValid());
    Settings::get().setGameDir(m_game->path());
}

void TestNewsPages::cleanup()
{
    // The order counts: the window goes before the services it was built with, and the directory
    // goes last.
    m_window.reset();
    m_services.reset();
    m_game.reset();
}

void TestNewsPages::startWindow(const QByteArray &manifest)
{
    // Set before the window exists, so that its first request already gets this manifest.
    m_server.route("GET", "/manifest.json", TestServer::Response::json(manifest));
    m_window.reset();
    m_services = std::make_unique<LauncherServices>();
    m_window = std::make_unique<MainWindow>(m_services.get());
    auto *store = m_services->manifest();
    QVERIFY(store);
    // Watches before the window is shown, and exactly one signal is expected, so a manifest loaded
    // twice would fail here if the second came in time.
    QSignalSpy ready(store, &ManifestStore::manifestReady);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QTRY_COMPARE(ready.count(), 1);
    QCOMPARE(pages()->currentIndex(), 0);
}

void TestNewsPages::reloadManifest(const QByteArray &manifest)
{
    m_server.route("GET", "/manifest.json", TestServer::Response::json(manifest));
    auto *store = m_services->manifest();
    QSignalSpy ready(store, &ManifestStore::manifestReady);
    store->refreshManifest();
    // wait() only sees a signal that arrives while it is waiting, so the answer has to come
    // through the event loop and not from within refreshManifest().
    QVERIFY(ready.wait());
    QCOMPARE(ready.at(0).at(0).toBool(), false);
}

void TestNewsPages::clickRow(int row)
{
    QVERIFY(list()->isVisible());
    QVERIFY(row < list()->count());
    // visualItemRect() is in the viewport's coordinates, so the click goes to the viewport and not
    // to the list itself. The row has to be in range, as item() would otherwise give null.
    QTest::mouseClick(
        list()->viewport(), Qt::LeftButton, {}, list()->visualItemRect(list()->item(row)).center());
}

QLabel *TestNewsPages::title() const
{
    // The article's labels: its title first, then the date.
    const auto labels = pages()->widget(1)->findChildren<QLabel *>();
    // Depends on the order of the labels in the page. value(0) gives null when there is none,
    // where at(0) would stop the program.
    return labels.value(0);
}

QLabel *TestNewsPages::date() const
{
    // Found by its object name, so it does not depend on the order of the labels as title() does.
    return pages()->widget(1)->findChild<QLabel *>(QStringLiteral("status"));
}

void TestNewsPages::withoutNews_data()
{
    QTest::addColumn<QByteArray>("manifest");
    QTest::newRow("empty list") << manifestWith({});
    // A manifest without the key has to look the same as one with an empty list.
    QTest::newRow("no news key") << QByteArray(R"({"versions":[]})");
}

void TestNewsPages::withoutNews()
{
    QFETCH(QByteArray, manifest);
    startWindow(manifest);

    QCOMPARE(itemTexts(list()), QStringList { NO_NEWS });
    QListWidgetItem *item = list()->item(0);
    // Without flags the item can be neither selected nor activated, which the click below
    // confirms.
    QCOMPARE(item->flags(), Qt::NoItemFlags);
    QVERIFY(item->toolTip().isEmpty());

    // Greyed out and dead: a click neither selects it nor opens anything.
    clickRow(0);
    QCOMPARE(pages()->currentIndex(), 0);
    QVERIFY(!item->isSelected());
    QCOMPARE(list()->currentRow(), -1);
    // The article page exists from the start, so an empty title shows that nothing was ever opened
    // in it.
    QVERIFY(title()->text().isEmpty());
}

void TestNewsPages::listsEntries()
{
    startWindow(manifestWith(THREE));

    // Three blanks, a dash and three blanks join title and date; without a date the title stands
    // alone, with no dash left over.
    QCOMPARE(itemTexts(list()),
        (QStringList { QStringLiteral("Winter update   -   2026-12-01"),
            QStringLiteral("Undated note"),
            QStringLiteral("<b>Tags</b> & co   -   soon") }));
    for (int i = 0; i < list()->count(); ++i) {
        QCOMPARE(
            list()->item(i)->data(Qt::ToolTipRole).toString(), QStringLiteral("Click to read"));
        QVERIFY(list()->item(i)->flags() & Qt::ItemIsEnabled);
    }
}

void TestNewsPages::opensEntry_data()
{
    QTest::addColumn<int>("row");
    QTest::newRow("dated, with line breaks") << 0;
    QTest::newRow("without a date") << 1;
    QTest::newRow("markup in title and body") << 2;
}

void TestNewsPages::opensEntry()
{
    QFETCH(int, row);
    startWindow(manifestWith(THREE));
    const News &entry = THREE.at(row);

    clickRow(row);
    QCOMPARE(pages()->currentIndex(), 1);
    QCOMPARE(title()->text(), entry.title);
    QCOMPARE(title()->font().pointSize(), 16);
    QCOMPARE(title()->font().weight(), QFont::Bold);
    QCOMPARE(date()->text(), entry.date);
    // Without a date the label is hidden and not just empty, so it takes no room in the layout.
    QCOMPARE(date()->isVisible(), !entry.date.isEmpty());
    // Shown as typed: markup stays text, line breaks stay breaks.
    QCOMPARE(body()->toPlainText(), entry.body);
    // One block for each line, empty lines included: the first entry has three breaks and so four
    // blocks.
    QCOMPARE(body()->document()->blockCount(), entry.body.count(QLatin1Char('\n')) + 1);

    QPushButton *back = WidgetFinder::findButton(pages()->widget(1), QStringLiteral("← Back"));
    QVERIFY(back);
    // At least 90 pixels, more when the text needs it, never stretched across the page.
    QCOMPARE(back->width(), qMax(90, back->sizeHint().width()));
    QTest::mouseClick(back, Qt::LeftButton);
    QCOMPARE(pages()->currentIndex(), 0);
}

void TestNewsPages::longBodyShowsBoundedStart_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("cut");

    QString words;
    // Each round adds the size reached so far, which makes the text differ all along, so a dropped
    // or moved part would be noticed. A break follows only when that size is divisible by 7;
    // otherwise a blank does.
    while (words.size() < 120000)
        words += QStringLiteral("a line of words ") + QString::number(words.size())
            + (words.size() % 7 == 0 ? QStringLiteral("\n") : QStringLiteral(" "));
    QTest::newRow("many words") << words << true;
    QTest::newRow("one paragraph of words")
        << QString(words).replace(QLatin1Char('\n'), QLatin1Char(' ')) << true;
    QTest::newRow("30,000 without spaces") << QString(30000, QLatin1Char('x')) << false;
    // 20000 characters, a break and 29999 more make 50000, which still has to be shown whole.
    QTest::newRow("at the bound") << QString(20000, QLatin1Char('y')) + QLatin1Char('\n')
            + QString(29999, QLatin1Char('z'))
                                  << false;
    QTest::newRow("2,000,000 without spaces") << QString(2000000, QLatin1Char('x')) << true;
}

void TestNewsPages::longBodyShowsBoundedStart()
{
    // The article lays out a bounded start of its body in bounded paragraphs; a longer body
    // says so and can be copied whole.
    QFETCH(QString, text);
    QFETCH(bool, cut);
    startWindow(manifestWith({ { QStringLiteral("Long"), QStringLiteral("today"), text } }));
    clickRow(0);
    QCOMPARE(pages()->currentIndex(), 1);
    // A cut body ends in a note of our own, set apart as the last paragraph.
    QTextDocument *doc = body()->document();
    const QTextBlock last = doc->lastBlock();
    QString note;
    if (cut) {
        note = last.text();
        // The note names the length of the whole body, written with the locale's separators, as in
        // 2,000,000 for English.
        QVERIFY(note.contains(QLocale().toString(text.size())));
        QVERIFY(last.begin().fragment().charFormat().fontItalic());
    }
    int longest = 0;
    // Measures every paragraph except the note. A block's length includes its closing separator,
    // hence the - 1.
    for (QTextBlock block = doc->firstBlock(); block.isValid(); block = block.next()) {
        if (!(cut && block == last))
            longest = qMax(longest, block.length() - 1);
    }
    // The last paragraph of a cut body also carries the mark.
    QVERIFY2(longest <= NewsArticlePage::MAX_PARAGRAPH_CHARS + (cut ? 1 : 0),
        QByteArray::number(longest));
    // Nothing but breaks added: the start of the body, in order.
    QString shown = body()->toPlainText();
    if (cut) {
        // A cut body ends with the ellipsis character, a break and the note, in this order.
        QVERIFY(shown.endsWith(QChar(0x2026) + QStringLiteral("\n") + note));
        // The 2 stands for the break and the ellipsis in front of the note, so only text of the
        // body remains.
        shown.chop(note.size() + 2);
    } else {
        QVERIFY(!shown.endsWith(QChar(0x2026)));
    }
    // Long paragraphs are split with breaks the body does not have, so breaks are removed on both
    // sides and the rest must agree character by character.
    shown.remove(QLatin1Char('\n'));
    const QString expected = QString(text).remove(QLatin1Char('\n'));
    QVERIFY(expected.startsWith(shown));
    QVERIFY(shown.size() <= NewsArticlePage::MAX_SHOWN_CHARS);
    // As shown is already known to be the start of expected, equal sizes mean equal texts.
    if (!cut)
        QCOMPARE(shown.size(), expected.size());

    QPushButton *copy =
        WidgetFinder::findButton(pages()->widget(1), QStringLiteral("Copy the whole article"));
    QVERIFY(copy);
    QCOMPARE(copy->isVisible(), cut);
    if (cut) {
        QTest::mouseClick(copy, Qt::LeftButton);
        // The clipboard gets the body as it was sent, with its own breaks and without the note or
        // the ellipsis.
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
    }
}

void TestNewsPages::nextManifestReplacesList_data()
{
    QTest::addColumn<QList<News>>("next");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("other news") << QList<News> {
        { QStringLiteral("Spring"), QString(), QStringLiteral("Flowers.") }
    } << QStringList { QStringLiteral("Spring") };
    // The list must not grow when the same entry arrives again.
    QTest::newRow("same news again")
        << THREE.mid(0, 1) << QStringList { QStringLiteral("Winter update   -   2026-12-01") };
    QTest::newRow("no news any more") << QList<News>() << QStringList { NO_NEWS };
}

void TestNewsPages::nextManifestReplacesList()
{
    QFETCH(QList<News>, next);
    QFETCH(QStringList, texts);

    // Starts with one entry and opens it, so the new manifest arrives while the article is in
    // front of the list.
    startWindow(manifestWith(THREE.mid(0, 1)));
    clickRow(0);
    QCOMPARE(pages()->currentIndex(), 1);

    reloadManifest(manifestWith(next));
    QCOMPARE(itemTexts(list()), texts);
    // The open article stays as it was.
    QCOMPARE(pages()->currentIndex(), 1);
    QCOMPARE(title()->text(), THREE.at(0).title);
    // Holds even in the row without news, where the entry being read is no longer in the list.
    QCOMPARE(body()->toPlainText(), THREE.at(0).body);
}

void TestNewsPages::indexOutsideListDoesNothing()
{
    startWindow(manifestWith(THREE.mid(0, 2)));
    // Opens an entry first, so that there is a known title which the emitted indexes must leave
    // unchanged.
    clickRow(1);
    QCOMPARE(title()->text(), THREE.at(1).title);
    pages()->setCurrentIndex(0);

    // With two entries 0 and 1 are valid, so 2 is the first index past the end.
    for (int index : { -1, 2, 100 }) {
        // Emitted by hand, as a click on a row cannot produce such an index.
        emit m_window->findChild<NewsListPage *>()->itemOpened(index);
        QCOMPARE(pages()->currentIndex(), 0);
        QCOMPARE(title()->text(), THREE.at(1).title);
    }
}

TARNWICK_TEST_MAIN(TestNewsPages)
#include "tst_newspages.moc"
