/*
 * Drives a console pane by itself, without a game: lines go in through appendLines, and the checks
 * read the view's document, its selections, the clipboard or a saved file. New lines reach the
 * view later, from the event loop, so the tests wait for them with the QTRY macros, while a change
 * to the find or filter field is checked at once. Much turns on the difference between the lines
 * the pane keeps, at most 5000, and what the view shows of them, which may be filtered or cut
 * short. init gives each test and data row a new pane and folder.
 */
#include "base/settings/settings.h"
#include "gui/console/consolepane.h"
#include "pagetesting.h"
#include "testenv.h"
#include "urlcatcher.h"
#include "widgetfinder.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QToolButton>
#include <QUrl>

using Stream = GameProcess::Stream;

namespace {

QToolButton *toolButton(QWidget *pane, const QString &text)
{
    return WidgetFinder::findByText<QToolButton>(pane, text);
}

// Reads the blocks of the view, not the lines the pane keeps, so filtered lines are absent and
// long ones are cut. An empty document still has one block and gives one empty string, not an
// empty list.
QStringList shownLines(const ConsolePane &pane)
{
    QStringList lines;
    for (QTextBlock block = pane.view()->document()->firstBlock(); block.isValid();
         block = block.next())
        lines.append(block.text());
    return lines;
}

// "line <from>" to "line <to>", each on its own.
QStringList numbered(int from, int to)
{
    QStringList lines;
    for (int i = from; i <= to; ++i)
        lines.append(QStringLiteral("line %1").arg(i));
    return lines;
}

// charFormat gives the format of the character before the cursor, so the cursor first steps over
// the line's first character. On an empty line that step would land in the next block, so the line
// asked for must have text.
QColor colourOf(const ConsolePane &pane, int number)
{
    QTextCursor cursor(pane.view()->document()->findBlockByNumber(number));
    cursor.movePosition(QTextCursor::NextCharacter);
    return cursor.charFormat().foreground().color();
}

}

// The console pane filled with lines: find, filter, copy, save, clear.
class TestConsolePane : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void narrowBarFoldsIntoMore_data();
    void narrowBarFoldsIntoMore();
    void errorsHaveTheirColour();
    void findMovesThroughMatches();
    void findReportsNoMatch();
    void ctrlFGoesToFind();
    void filter_data();
    void filter();
    void filterFollowsNewLines();
    void filterKeepsOnlyKeptLines();
    void batchesKeepNewest_data();
    void batchesKeepNewest();
    void batchesKeepStreams();
    void launcherLinesShowAtOnce();
    void matchOnErrorLineKeepsColours_data();
    void matchOnErrorLineKeepsColours();
    void longLinesShowTheirStart_data();
    void longLinesShowTheirStart();
    void copyAll();
    void saveAsWritesLogFile();
    void saveToUnwritableSays();
    void clear();
    void openLogsFolder_data();
    void openLogsFolder();

private:
    void fill(const QList<QPair<QString, Stream>> &lines);
    QLineEdit *field(const char *name) const;

    std::unique_ptr<ConsolePane> m_pane;
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Runs before each data row as well. The game folder is set anew each time because openLogsFolder
// changes it in the shared settings.
void TestConsolePane::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    Settings::get().setGameDir(m_dir->filePath(QStringLiteral("game")));
    m_pane = std::make_unique<ConsolePane>();
    m_pane->resize(900, 400);
}

// The pane goes here, before the next init replaces the folder it was set up with.
void TestConsolePane::cleanup()
{
    m_pane.reset();
}

// Appends the lines, then waits until the last of them is the view's last block. The list must not
// be empty, and no filter may hide its last line. If that text already stands at the end, the wait
// is over at once and proves nothing. A failed wait leaves fill but not the test that called it.
void TestConsolePane::fill(const QList<QPair<QString, Stream>> &lines)
{
    for (const auto &line : lines)
        m_pane->appendLines(line.first, line.second);
    QTRY_COMPARE(m_pane->view()->document()->lastBlock().text(), lines.last().first);
}

// Null if no line edit has that name. Apart from one check in findMovesThroughMatches, the callers
// use the result as it comes.
QLineEdit *TestConsolePane::field(const char *name) const
{
    return m_pane->findChild<QLineEdit *>(QLatin1String(name));
}

void TestConsolePane::errorsHaveTheirColour()
{
    fill({ { QStringLiteral("> java -jar game.jar"), Stream::Launcher },
        { QStringLiteral("loading"), Stream::Output },
        { QStringLiteral("bad thing"), Stream::Error },
        { QStringLiteral("worse thing"), Stream::Error },
        { QStringLiteral("back to normal"), Stream::Output } });
    QTextDocument *doc = m_pane->view()->document();
    QCOMPARE(doc->blockCount(), 5);
    // Hides the function of the same name above and does the same on this document.
    auto colourOf = [doc](int number) {
        const QTextBlock block = doc->findBlockByNumber(number);
        QTextCursor cursor(block);
        cursor.movePosition(QTextCursor::NextCharacter);
        return cursor.charFormat().foreground().color();
    };
    // Colours are compared with that of an ordinary output line, not with fixed values, so the
    // test holds under another palette.
    const QColor plain = colourOf(1);
    QCOMPARE(colourOf(0), plain);
    QVERIFY(colourOf(2) != plain);
    QCOMPARE(colourOf(3), colourOf(2));
    QCOMPARE(colourOf(4), plain);

    // A rebuild (the filter) keeps the colours.
    field("consoleFilter")->setText(QStringLiteral("thing"));
    // Compared without waiting: the view has to be rebuilt by the time setText returns. Blocks are
    // numbered anew, so 0 and 1 are the former 2 and 3.
    QCOMPARE(shownLines(*m_pane),
        (QStringList { QStringLiteral("bad thing"), QStringLiteral("worse thing") }));
    QVERIFY(colourOf(0) != plain);
    QCOMPARE(colourOf(1), colourOf(0));
}

void TestConsolePane::findMovesThroughMatches()
{
    QList<QPair<QString, Stream>> lines;
    for (int i = 1; i <= 30; ++i)
        lines.append({ i % 10 == 0 ? QStringLiteral("line %1 Warn here").arg(i)
                                   : QStringLiteral("line %1").arg(i),
            Stream::Output });
    fill(lines);
    QLineEdit *find = field("consoleFind");
    QVERIFY(find);
    find->setText(QStringLiteral("warn"));
    // Every match is marked.
    QCOMPARE(m_pane->view()->extraSelections().size(), 3);
    auto currentLine = [this] {
        return m_pane->view()->textCursor().block().text();
    };
    QTest::keyClick(find, Qt::Key_Return);
    QCOMPARE(currentLine(), QStringLiteral("line 10 Warn here"));
    QCOMPARE(m_pane->view()->textCursor().selectedText(), QStringLiteral("Warn"));
    QTest::mouseClick(toolButton(m_pane.get(), QStringLiteral("Next")), Qt::LeftButton);
    QCOMPARE(currentLine(), QStringLiteral("line 20 Warn here"));
    QTest::mouseClick(toolButton(m_pane.get(), QStringLiteral("Next")), Qt::LeftButton);
    QCOMPARE(currentLine(), QStringLiteral("line 30 Warn here"));
    // Past the last match it starts again at the top.
    QTest::mouseClick(toolButton(m_pane.get(), QStringLiteral("Next")), Qt::LeftButton);
    QCOMPARE(currentLine(), QStringLiteral("line 10 Warn here"));
    // From the first match, Previous goes round to the last one, and Shift+Return then steps back
    // the same way from 30 to 20.
    QTest::mouseClick(toolButton(m_pane.get(), QStringLiteral("Previous")), Qt::LeftButton);
    QCOMPARE(currentLine(), QStringLiteral("line 30 Warn here"));
    QTest::keyClick(find, Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(currentLine(), QStringLiteral("line 20 Warn here"));
    // Going round at either end must not be reported as a missing match.
    QVERIFY(m_pane->findChild<QLabel *>(QStringLiteral("consoleMessage"))->isHidden());
}

void TestConsolePane::findReportsNoMatch()
{
    fill({ { QStringLiteral("one"), Stream::Output }, { QStringLiteral("two"), Stream::Output } });
    QLineEdit *find = field("consoleFind");
    find->setText(QStringLiteral("three"));
    QCOMPARE(m_pane->view()->extraSelections().size(), 0);
    QTest::keyClick(find, Qt::Key_Return);
    auto *message = m_pane->findChild<QLabel *>(QStringLiteral("consoleMessage"));
    // The pane is not shown in this test, so isVisible would be false for the label whatever its
    // state; isHidden tells whether the label itself was hidden.
    QVERIFY(!message->isHidden());
    QCOMPARE(message->text(), QStringLiteral("No match"));
    QVERIFY(!m_pane->view()->textCursor().hasSelection());
    // Typing again takes the message away; a match is found.
    find->setText(QStringLiteral("two"));
    QVERIFY(message->isHidden());
    QTest::keyClick(find, Qt::Key_Return);
    QCOMPARE(m_pane->view()->textCursor().selectedText(), QStringLiteral("two"));
}

void TestConsolePane::ctrlFGoesToFind()
{
    fill({ { QStringLiteral("one"), Stream::Output } });
    m_pane->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_pane.get()));
    // A widget gets the keyboard focus only in the active window, so the focus checks below need
    // the pane activated first.
    QVERIFY(PageTesting::activate(m_pane.get()));
    m_pane->view()->setFocus();
    QTRY_VERIFY(m_pane->view()->hasFocus());
    // The key is sent to the view, so the shortcut has to work from the output, where the user is
    // reading.
    QTest::keyClick(m_pane->view(), Qt::Key_F, Qt::ControlModifier);
    QTRY_VERIFY(field("consoleFind")->hasFocus());
}

void TestConsolePane::filter_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("none") << QString()
                          << QStringList { QStringLiteral("[Render] chunk 1"),
                                 QStringLiteral("[Sound] ready"),
                                 QStringLiteral("[render] chunk 2"),
                                 QStringLiteral("oops") };
    QTest::newRow("letter case does not count")
        << QStringLiteral("RENDER")
        << QStringList { QStringLiteral("[Render] chunk 1"), QStringLiteral("[render] chunk 2") };
    QTest::newRow("an error line")
        << QStringLiteral("oop") << QStringList { QStringLiteral("oops") };
    // With no line left the document keeps its one empty block, which shownLines gives as one
    // empty string.
    QTest::newRow("nothing matches") << QStringLiteral("zebra") << QStringList { QString() };
}

void TestConsolePane::filter()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, shown);
    fill({ { QStringLiteral("[Render] chunk 1"), Stream::Output },
        { QStringLiteral("[Sound] ready"), Stream::Output },
        { QStringLiteral("[render] chunk 2"), Stream::Output },
        { QStringLiteral("oops"), Stream::Error } });
    field("consoleFilter")->setText(filter);
    // No wait here either: setting and clearing the filter both take effect before the call
    // returns.
    QCOMPARE(shownLines(*m_pane), shown);
    // Taking the filter away shows everything again.
    field("consoleFilter")->clear();
    QCOMPARE(shownLines(*m_pane).size(), 4);
}

void TestConsolePane::filterFollowsNewLines()
{
    fill({ { QStringLiteral("tick 1"), Stream::Output },
        { QStringLiteral("tock 1"), Stream::Output } });
    field("consoleFilter")->setText(QStringLiteral("tick"));
    for (int i = 2; i <= 4; ++i) {
        m_pane->appendLines(QStringLiteral("tick %1").arg(i), Stream::Output);
        m_pane->appendLines(QStringLiteral("tock %1").arg(i), Stream::Error);
    }
    // The lists are compared whole, so a "tock" let through between two ticks would keep them from
    // ever matching. The wait is needed because the appended lines come in after the loop.
    QTRY_COMPARE(shownLines(*m_pane),
        (QStringList { QStringLiteral("tick 1"),
            QStringLiteral("tick 2"),
            QStringLiteral("tick 3"),
            QStringLiteral("tick 4") }));
}

void TestConsolePane::filterKeepsOnlyKeptLines()
{
    // With a filter on, lines that leave the pane's 5000 also leave the view, a few at a time
    // and all at once.
    for (int i = 1; i <= 5000; ++i)
        m_pane->appendLines(
            QStringLiteral("line %1").arg(i), i % 7 ? Stream::Output : Stream::Error);
    // The lines have to be on screen before the filter is set, so that the later batches remove
    // blocks that were really shown.
    QTRY_COMPARE(m_pane->view()->document()->blockCount(), 5000);
    field("consoleFilter")->setText(QStringLiteral("7"));
    // The numbers with a 7 in them among the newest 5000, counted back from last.
    auto expected = [](int last) {
        QStringList lines;
        for (int i = last - 4999; i <= last; ++i) {
            if (QString::number(i).contains(QLatin1Char('7')))
                lines.append(QStringLiteral("line %1").arg(i));
        }
        return lines;
    };
    QCOMPARE(shownLines(*m_pane), expected(5000));
    int last = 5000;
    // After 30 more the pane keeps 31 to 5030, so 7, 17 and 27 leave the view while 5007, 5017 and
    // 5027 come in. One more drops 31 and adds 5031, neither of which is shown. The 6000 at the
    // end leave 6732 to 11731, so nothing that was on screen before stays.
    for (const int more : { 30, 1, 700, 6000 }) {
        for (int n = 0; n < more; ++n) {
            ++last;
            m_pane->appendLines(QStringLiteral("line %1").arg(last), Stream::Output);
        }
        QTRY_COMPARE(shownLines(*m_pane), expected(last));
    }
    field("consoleFilter")->clear();
    // Without the filter the pane's full 5000 must be there, from 6732 on, including those that
    // arrived while hidden.
    QCOMPARE(m_pane->view()->document()->blockCount(), 5000);
    QCOMPARE(m_pane->view()->document()->firstBlock().text(),
        QStringLiteral("line %1").arg(last - 4999));
}

// Each row gives the batch sizes, whether each batch is waited for on screen, and a filter set
// beforehand.
void TestConsolePane::batchesKeepNewest_data()
{
    QTest::addColumn<QList<int>>("batches");
    QTest::addColumn<bool>("shownBetween");
    QTest::addColumn<QString>("filter");
    QTest::newRow("one batch beyond the bound") << QList<int> { 12000 } << false << QString();
    QTest::newRow("the bound inside a batch")
        << QList<int> { 3000, 3000, 3000 } << false << QString();
    QTest::newRow("exactly the bound") << QList<int> { 2000, 3000 } << false << QString();
    QTest::newRow("single lines, then a big batch")
        << QList<int> { 1, 1, 1, 6000 } << false << QString();
    // 2101 to 7100 stay, so none of the 100 lines already shown is left.
    QTest::newRow("all on screen replaced") << QList<int> { 100, 7000 } << true << QString();
    // 1001 to 6000 stay: the view loses its first 1000 lines, keeps 3000 and gains 2000.
    QTest::newRow("some on screen stay") << QList<int> { 4000, 2000 } << true << QString();
    QTest::newRow("filtered, beyond the bound")
        << QList<int> { 12000 } << false << QStringLiteral("7");
    QTest::newRow("filtered, some on screen stay")
        << QList<int> { 4000, 2000 } << true << QStringLiteral("7");
}

void TestConsolePane::batchesKeepNewest()
{
    // Batches of numbered lines: the pane keeps the newest 5000 of all of them, in order,
    // however the batches fall around that bound.
    QFETCH(QList<int>, batches);
    QFETCH(bool, shownBetween);
    QFETCH(QString, filter);
    field("consoleFilter")->setText(filter);
    // The lower end stops at 1 while fewer than 5000 lines have come: last 100 gives 1 to 100,
    // last 6000 gives 1001 to 6000.
    auto expected = [&filter](int last) {
        QStringList lines = numbered(qMax(1, last - 4999), last);
        return filter.isEmpty() ? lines : lines.filter(filter);
    };
    int last = 0;
    for (const int size : std::as_const(batches)) {
        // A whole batch goes in with one call. The lines are joined without a newline at the end,
        // so the batch counts as exactly size lines.
        m_pane->appendLines(numbered(last + 1, last + size).join(QLatin1Char('\n')));
        last += size;
        // Waiting puts this batch on screen before the next comes. Without the wait, several
        // batches may reach the view together, which is the other case the rows cover.
        if (shownBetween)
            QTRY_COMPARE(shownLines(*m_pane), expected(last));
    }
    QTRY_COMPARE(shownLines(*m_pane), expected(last));
    // Without the filter, all that is kept shows.
    field("consoleFilter")->clear();
    QCOMPARE(shownLines(*m_pane), numbered(qMax(1, last - 4999), last));
}

void TestConsolePane::batchesKeepStreams()
{
    // The stream is given per call and counts for each line in the text: "bad two" has to be
    // coloured like "bad one".
    m_pane->appendLines(QStringLiteral("> java -jar game.jar"), Stream::Launcher);
    m_pane->appendLines(QStringLiteral("one\ntwo"), Stream::Output);
    m_pane->appendLines(QStringLiteral("bad one\nbad two"), Stream::Error);
    m_pane->appendLines(QStringLiteral("three"), Stream::Output);
    QTRY_COMPARE(shownLines(*m_pane),
        (QStringList { QStringLiteral("> java -jar game.jar"),
            QStringLiteral("one"),
            QStringLiteral("two"),
            QStringLiteral("bad one"),
            QStringLiteral("bad two"),
            QStringLiteral("three") }));
    const QColor plain = colourOf(*m_pane, 0);
    QCOMPARE(colourOf(*m_pane, 1), plain);
    QCOMPARE(colourOf(*m_pane, 2), plain);
    QVERIFY(colourOf(*m_pane, 3) != plain);
    QCOMPARE(colourOf(*m_pane, 4), colourOf(*m_pane, 3));
    QCOMPARE(colourOf(*m_pane, 5), plain);

    // The bound cuts an error batch: what is left of it keeps its colour.
    m_pane->appendLines(numbered(1, 6000).join(QLatin1Char('\n')), Stream::Error);
    m_pane->appendLines(QStringLiteral("after"), Stream::Output);
    QTRY_COMPARE(m_pane->view()->document()->lastBlock().text(), QStringLiteral("after"));
    // "after" takes one of the 5000 places, so 4999 error lines are left, 1002 to 6000. Block 4998
    // is the last of them and block 4999 is "after".
    QCOMPARE(m_pane->view()->document()->blockCount(), 5000);
    QCOMPARE(m_pane->view()->document()->firstBlock().text(), QStringLiteral("line 1002"));
    QVERIFY(colourOf(*m_pane, 0) != plain);
    QCOMPARE(colourOf(*m_pane, 4998), colourOf(*m_pane, 0));
    QCOMPARE(colourOf(*m_pane, 4999), plain);
}

void TestConsolePane::launcherLinesShowAtOnce()
{
    // A flood first: its flushes are spaced out to keep the window answering.
    for (int last = 0; last < 50000; last += 2500)
        m_pane->appendLines(numbered(last + 1, last + 2500).join(QLatin1Char('\n')));
    QTRY_COMPARE(m_pane->view()->document()->lastBlock().text(), QStringLiteral("line 50000"));
    // The game's last lines and the launcher's exit line after them show at the next turn of
    // the event loop, not after the flood's spacing.
    m_pane->appendLines(numbered(50001, 50002).join(QLatin1Char('\n')));
    m_pane->appendLines(QStringLiteral("process exited (code 0)"), Stream::Launcher);
    // One turn of the event loop and then plain compares: a QTRY macro would go on waiting and let
    // a delayed flush pass.
    QCoreApplication::processEvents();
    QCOMPARE(
        m_pane->view()->document()->lastBlock().text(), QStringLiteral("process exited (code 0)"));
    QCOMPARE(
        m_pane->view()->document()->lastBlock().previous().text(), QStringLiteral("line 50002"));
    QCOMPARE(m_pane->view()->document()->blockCount(), 5000);
}

// The two ways in which the lines on screen are replaced: by a rebuild for a filter, or by more
// new lines than the pane keeps.
void TestConsolePane::matchOnErrorLineKeepsColours_data()
{
    QTest::addColumn<bool>("flood");
    QTest::newRow("filtered anew") << false;
    QTest::newRow("replaced by a flood") << true;
}

void TestConsolePane::matchOnErrorLineKeepsColours()
{
    // A match selected on an error line, then the lines shown anew: every line keeps its own
    // colour.
    QFETCH(bool, flood);
    fill({ { QStringLiteral("plain one"), Stream::Output },
        { QStringLiteral("bad thing"), Stream::Error },
        { QStringLiteral("plain two"), Stream::Output } });
    const QColor plain = colourOf(*m_pane, 0);
    const QColor error = colourOf(*m_pane, 1);
    QVERIFY(error != plain);
    // Return selects the match, which leaves the view's cursor inside error-coloured text when the
    // lines are replaced. That colour must not spread to the text put in next.
    field("consoleFind")->setText(QStringLiteral("thing"));
    QTest::keyClick(field("consoleFind"), Qt::Key_Return);
    QCOMPARE(m_pane->view()->textCursor().selectedText(), QStringLiteral("thing"));
    if (flood) {
        // The 6000 lines push out the three before them, the selected one included, and leave 1001
        // to 6000. First and last block are checked, as neither may take the error colour.
        m_pane->appendLines(numbered(1, 6000).join(QLatin1Char('\n')));
        QTRY_COMPARE(m_pane->view()->document()->lastBlock().text(), QStringLiteral("line 6000"));
        QCOMPARE(colourOf(*m_pane, 0), plain);
        QCOMPARE(colourOf(*m_pane, 4999), plain);
    } else {
        // "plain one" has no t and goes. The error line comes first of the two left, so a colour
        // carried on from it would show on the second.
        field("consoleFilter")->setText(QStringLiteral("t"));
        QCOMPARE(shownLines(*m_pane),
            (QStringList { QStringLiteral("bad thing"), QStringLiteral("plain two") }));
        QCOMPARE(colourOf(*m_pane, 0), error);
        QCOMPARE(colourOf(*m_pane, 1), plain);
    }
}

void TestConsolePane::longLinesShowTheirStart_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("stream");
    QTest::addColumn<QString>("shown");

    // Expected texts are built from the pane's own bound, so they follow if it changes. The fixed
    // lengths of 30000 and 1000000 must stay above it, or those rows would expect a cut that is
    // not due.
    const qsizetype bound = ConsolePane::MAX_SHOWN_CHARS;
    const QString atBound(bound, QLatin1Char('a'));
    QTest::newRow("at the bound") << atBound << int(Stream::Output) << atBound;
    // A cut line is the first bound characters plus one ellipsis, so it may take one character
    // more than the bound.
    QTest::newRow("one past the bound")
        << atBound + QLatin1Char('b') << int(Stream::Output) << atBound + QChar(0x2026);
    QTest::newRow("error line without spaces") << QString(30000,
        QLatin1Char('e')) << int(Stream::Error) << QString(bound, QLatin1Char('e')) + QChar(0x2026);
    // A character outside the basic plane straddles the bound: it is not cut in half.
    const QString wide = QString(bound - 1, QLatin1Char('w')) + QString::fromUcs4(U"\U0001F600")
        + QString(100, QLatin1Char('w'));
    // The emoji is two UTF-16 units, at positions bound - 1 and bound. A cut at the bound would
    // keep the first half alone, so the line ends one unit earlier, before the ellipsis.
    QTest::newRow("wide character at the bound")
        << wide << int(Stream::Output) << QString(bound - 1, QLatin1Char('w')) + QChar(0x2026);
    QTest::newRow("1 MB without spaces")
        << QString(1000000, QLatin1Char('x')) << int(Stream::Output)
        << QString(bound, QLatin1Char('x')) + QChar(0x2026);
}

void TestConsolePane::longLinesShowTheirStart()
{
    // The view lays out at most a bounded start of each line; the whole line stays for copy
    // and save, whether it comes in a flush or when the filter shows all anew.
    QFETCH(QString, line);
    QFETCH(int, stream);
    QFETCH(QString, shown);
    // Length of the longest block in the view. QTextBlock::length counts the block separator too,
    // so one is taken off.
    auto longestBlock = [this] {
        int longest = 0;
        for (QTextBlock block = m_pane->view()->document()->firstBlock(); block.isValid();
             block = block.next())
            longest = qMax(longest, block.length() - 1);
        return longest;
    };
    m_pane->appendLines(QStringLiteral("before"));
    QTRY_COMPARE(shownLines(*m_pane), QStringList { QStringLiteral("before") });
    // The long line stands between two short ones, so a cut that took in a neighbour or lost the
    // line break would show.
    m_pane->appendLines(line, Stream(stream));
    m_pane->appendLines(QStringLiteral("after"));
    QTRY_COMPARE(shownLines(*m_pane),
        (QStringList { QStringLiteral("before"), shown, QStringLiteral("after") }));
    QVERIFY(longestBlock() <= ConsolePane::MAX_SHOWN_CHARS + 1);
    // shownText marks error lines with "[stderr] ", where the view has just the colour. It also
    // gives the line in full, although the view shows it cut.
    const QString prefix = stream == int(Stream::Error) ? QStringLiteral("[stderr] ") : QString();
    QCOMPARE(m_pane->shownText(),
        QStringLiteral("before\n") + prefix + line + QStringLiteral("\nafter"));

    // The first three characters are one letter repeated, which neither "before" nor "after"
    // contains, so the long line alone stays. This takes the rebuild path, where the cut has to be
    // made again.
    field("consoleFilter")->setText(line.left(3));
    QCOMPARE(shownLines(*m_pane), QStringList { shown });
    QVERIFY(longestBlock() <= ConsolePane::MAX_SHOWN_CHARS + 1);
    QCOMPARE(m_pane->shownText(), prefix + line);
    const QString path = m_dir->filePath(QStringLiteral("saved.log"));
    QVERIFY(m_pane->saveTo(path));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // Saving ends the last line with a newline too, which shownText does not.
    QCOMPARE(QString::fromUtf8(saved.readAll()), prefix + line + QLatin1Char('\n'));

    // Found by the line itself, as the crash panel asks for it.
    field("consoleFilter")->clear();
    // The full text is passed in, though the view may hold just its start. The match has to be
    // found by the kept line, and the selection then covers the block as shown, ellipsis included.
    m_pane->reveal(line);
    QCOMPARE(m_pane->view()->textCursor().selectedText(), shown);
}

void TestConsolePane::copyAll()
{
    fill({ { QStringLiteral("> java"), Stream::Launcher },
        { QStringLiteral("hello"), Stream::Output },
        { QStringLiteral("broken"), Stream::Error } });
    // Cleared first, so text left by an earlier test cannot pass for the copy.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(toolButton(m_pane.get(), QStringLiteral("Copy all")), Qt::LeftButton);
    QCOMPARE(
        QGuiApplication::clipboard()->text(), QStringLiteral("> java\nhello\n[stderr] broken"));
    // What is copied is what is shown.
    field("consoleFilter")->setText(QStringLiteral("o"));
    QTest::mouseClick(toolButton(m_pane.get(), QStringLiteral("Copy all")), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("hello\n[stderr] broken"));
}

void TestConsolePane::saveAsWritesLogFile()
{
    fill({ { QStringLiteral("> java"), Stream::Launcher },
        { QStringLiteral("grüße"), Stream::Output },
        { QStringLiteral("broken"), Stream::Error } });
    m_pane->show();
    QTest::mouseClick(toolButton(m_pane.get(), QStringLiteral("Save as…")), Qt::LeftButton);
    QFileDialog *dialog = nullptr;
    // The dialog opens without blocking the click, so the test looks for it among the pane's
    // children until it is up. The assignment inside the condition is repeated on each try.
    QTRY_VERIFY((dialog = m_pane->findChild<QFileDialog *>()) && dialog->isVisible());
    QCOMPARE(dialog->defaultSuffix(), QStringLiteral("log"));
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
    // A name without an ending gets ".log"; what looks like markup in it stays text.
    const QString path = m_dir->filePath(QStringLiteral("crash <i>report"));
    dialog->selectFile(path);
    // The click goes to the dialog's own button box, so this needs Qt's widget dialog; a native
    // one would have no such button to find.
    QPushButton *save = dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save);
    QVERIFY(save);
    QTest::mouseClick(save, Qt::LeftButton);
    QFile saved(path + QStringLiteral(".log"));
    QTRY_VERIFY(saved.exists());
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // The umlauts check that the file is written as UTF-8.
    QCOMPARE(
        QString::fromUtf8(saved.readAll()), QStringLiteral("> java\ngrüße\n[stderr] broken\n"));
    auto *message = m_pane->findChild<QLabel *>(QStringLiteral("consoleMessage"));
    QVERIFY(message->text().contains(path));
    // A label left to detect the format itself could take the "<i>" in the file name for markup
    // and lose it from the path.
    QCOMPARE(message->textFormat(), Qt::PlainText);
}

// saveTo makes no missing folders: it returns false, and the message put into error starts with
// the path, so the user can see which file was meant.
void TestConsolePane::saveToUnwritableSays()
{
    fill({ { QStringLiteral("x"), Stream::Output } });
    QString error;
    const QString path = m_dir->filePath(QStringLiteral("no/such/folder/out.log"));
    QVERIFY(!m_pane->saveTo(path, &error));
    QVERIFY(error.startsWith(QStringLiteral("Cannot write ") + path));
    QVERIFY(!QFile::exists(path));
}

void TestConsolePane::clear()
{
    fill({ { QStringLiteral("one"), Stream::Output }, { QStringLiteral("two"), Stream::Error } });
    // Both lines contain an o, so there are marks for Clear to take away. They must go with the
    // text they stood on.
    field("consoleFind")->setText(QStringLiteral("o"));
    QVERIFY(!m_pane->view()->extraSelections().isEmpty());
    QTest::mouseClick(toolButton(m_pane.get(), QStringLiteral("Clear")), Qt::LeftButton);
    QCOMPARE(m_pane->view()->toPlainText(), QString());
    QCOMPARE(m_pane->shownText(), QString());
    QVERIFY(m_pane->view()->extraSelections().isEmpty());
    // The pane goes on with the next lines; the cleared ones do not come back.
    fill({ { QStringLiteral("three"), Stream::Output } });
    // One line exactly: the empty block left by clearing must be used for the new line, not stay
    // above it.
    QCOMPARE(shownLines(*m_pane), QStringList { QStringLiteral("three") });
    // "two" has a t as well, so it would turn up again here if Clear had emptied the view but not
    // the kept lines.
    field("consoleFilter")->setText(QStringLiteral("t"));
    QCOMPARE(shownLines(*m_pane), QStringList { QStringLiteral("three") });
}

void TestConsolePane::openLogsFolder_data()
{
    QTest::addColumn<QString>("gameDir"); // as typed; null: the test's own folder
    QTest::addColumn<QString>("game"); // the folder the game runs in
    QTest::newRow("absolute") << QString() << QString();
    // The game runs in the resolved folder: the logs are there, not by the working directory.
    QTest::newRow("relative") << QStringLiteral("console-logs-game")
                              << QDir::homePath() + QStringLiteral("/console-logs-game");
    // Empty means the launcher's default folder.
    QTest::newRow("empty") << QStringLiteral("") << QStringLiteral("default");
}

void TestConsolePane::openLogsFolder()
{
    QFETCH(QString, gameDir);
    QFETCH(QString, game);
    // A null game stands for the folder init has set, which is not known yet when the rows are
    // built.
    if (game.isEmpty())
        game = m_dir->filePath(QStringLiteral("game"));
    if (!gameDir.isNull())
        Settings::get().setGameDir(gameDir);
    // "default" is a marker, replaced by whatever folder the settings resolve to.
    if (game == QLatin1String("default")) {
        game = Settings::get().resolvedGameDir();
        // This folder may be removed with its contents further down, so the test stops here if the
        // path is relative or the root.
        QVERIFY(QDir::isAbsolutePath(game) && QDir(game) != QDir::root());
    }
    // Noted before the click, so that the clean-up removes a folder only if it was not there
    // before.
    const bool existed = QFileInfo::exists(game);
    const QString folder = game + QStringLiteral("/logs");
    // Where the logs would land if a relative name were taken from the working directory. The
    // click must not make this folder.
    const QString typed = QDir::current().filePath(gameDir + QStringLiteral("/logs"));
    const bool typedExisted = QFileInfo::exists(typed);

    UrlCatcher catcher;
    QTest::mouseClick(toolButton(m_pane.get(), QStringLiteral("Open logs folder")), Qt::LeftButton);
    // Results are read first, then the folders are removed, and the checks come last: a failed
    // check returns at once and would leave the folders behind.
    const bool made = QFileInfo(folder).isDir();
    const bool madeTyped = !typedExisted && QFileInfo::exists(typed);
    if (!existed)
        QDir(game).removeRecursively();
    if (madeTyped)
        QDir(typed).removeRecursively();
    QCOMPARE(catcher.urls, QList<QUrl> { QUrl::fromLocalFile(folder) });
    // Before the first run there is no folder yet: the desktop still gets one to show.
    QVERIFY(made);
    QVERIFY(!madeTyped);
}

void TestConsolePane::narrowBarFoldsIntoMore_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("folded");
    QTest::newRow("room for all") << 1200 << false;
    QTest::newRow("narrow") << 560 << true;
}

// Copy all, Save as and Open logs folder give way to a menu before the fields or the buttons
// are squeezed; the menu does what the buttons do.
void TestConsolePane::narrowBarFoldsIntoMore()
{
    QFETCH(int, width);
    QFETCH(bool, folded);
    m_pane->appendLines(QStringLiteral("first line"));
    m_pane->resize(width, 300);
    m_pane->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_pane.get()));
    auto *more = m_pane->findChild<QToolButton *>(QStringLiteral("consoleMore"));
    QVERIFY(more);
    // The bar is laid out in the event loop after the resize, so the state is waited for. Once it
    // is right, the three buttons must show the opposite of the menu button.
    QTRY_COMPARE(more->isVisible(), folded);
    for (const char *name : { "Copy all", "Save as…", "Open logs folder" })
        QCOMPARE(toolButton(m_pane.get(), QString::fromUtf8(name))->isVisible(), !folded);
    // Folding has to start early enough: at 560 wide no visible tool button or field may be
    // narrower than its minimum size hint.
    for (QWidget *widget : m_pane->findChildren<QWidget *>()) {
        if (widget->isVisible()
            && (qobject_cast<QToolButton *>(widget) || qobject_cast<QLineEdit *>(widget)))
            QVERIFY2(widget->width() >= widget->minimumSizeHint().width(),
                qPrintable(widget->objectName()));
    }
    auto *find = m_pane->findChild<QLineEdit *>(QStringLiteral("consoleFind"));
    // The find field needs more than its minimum: its placeholder has to fit in full.
    QVERIFY(find->width() > find->fontMetrics().horizontalAdvance(find->placeholderText()));
    // The menu holds its three actions even while the button is hidden, so the trigger below works
    // in both rows.
    QCOMPARE(more->menu()->actions().size(), 3);
    QGuiApplication::clipboard()->clear();
    // The line has to be in the pane before the copy, or the clipboard and shownText could both be
    // empty and still be equal.
    QTRY_COMPARE(m_pane->shownText(), QStringLiteral("first line"));
    more->menu()->actions().at(0)->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), m_pane->shownText());
}

TARNWICK_TEST_MAIN(TestConsolePane)
#include "tst_consolepane.moc"
