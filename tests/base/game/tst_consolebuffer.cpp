#include "base/game/consolebuffer.h"
#include "testenv.h"

#include <QTest>

using Stream = GameProcess::Stream;
using Line = ConsoleBuffer::Line;

namespace {

// "line <from>" to "line <to>", each on its own.
QStringList numbered(int from, int to)
{
    QStringList lines;
    for (int i = from; i <= to; ++i)
        lines.append(QStringLiteral("line %1").arg(i));
    return lines;
}

// A view that does what an update says, as the console pane does to its document.
class View
{
public:
    // False if the update asks for something the view cannot do.
    bool apply(const ConsoleBuffer::Update &update)
    {
        ++updates;
        if (update.none)
            return update.lines.isEmpty() && update.removed == 0 && !update.rebuild;
        if (update.rebuild) {
            ++rebuilds;
            if (update.removed != 0)
                return false;
            lines = update.lines;
            return true;
        }
        if (update.removed < 0 || update.removed > lines.size())
            return false;
        lines.remove(0, update.removed);
        lines.append(update.lines);
        return true;
    }

    QStringList texts() const
    {
        QStringList texts;
        for (const Line &line : lines)
            texts.append(line.text);
        return texts;
    }

    QList<Line> lines;
    int updates = 0;
    int rebuilds = 0;
};

}

// The console's lines without a display: what is kept, what the filter lets through, and what
// a view is told to change.
class TestConsoleBuffer : public QObject
{
    Q_OBJECT

private slots:
    void keepsNewest_data();
    void keepsNewest();
    void filter_data();
    void filter();
    void filterKeepsOnlyKeptLines();
    void updates_data();
    void updates();
    void streamsAsLogLines();
    void clear();
};

void TestConsoleBuffer::keepsNewest_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<QList<int>>("batches");
    QTest::addColumn<bool>("shownBetween");
    QTest::addColumn<QString>("filter");
    QTest::newRow("one batch beyond the bound")
        << 5000 << QList<int> { 12000 } << false << QString();
    QTest::newRow("the bound inside a batch")
        << 5000 << QList<int> { 3000, 3000, 3000 } << false << QString();
    QTest::newRow("exactly the bound") << 5000 << QList<int> { 2000, 3000 } << false << QString();
    QTest::newRow("single lines, then a big batch")
        << 5000 << QList<int> { 1, 1, 1, 6000 } << false << QString();
    QTest::newRow("all on screen replaced")
        << 5000 << QList<int> { 100, 7000 } << true << QString();
    QTest::newRow("some on screen stay") << 5000 << QList<int> { 4000, 2000 } << true << QString();
    QTest::newRow("filtered, beyond the bound")
        << 5000 << QList<int> { 12000 } << false << QStringLiteral("7");
    QTest::newRow("filtered, some on screen stay")
        << 5000 << QList<int> { 4000, 2000 } << true << QStringLiteral("7");
    QTest::newRow("a small bound, across batches")
        << 200 << QList<int> { 50, 100, 51 } << false << QString();
    QTest::newRow("a small bound, single lines") << 200 << QList<int>(201, 1) << true << QString();
    QTest::newRow("a small bound, behind a flood")
        << 200 << QList<int> { 3000, 3000 } << false << QString();
}

void TestConsoleBuffer::keepsNewest()
{
    // Batches of numbered lines: the buffer keeps the newest of all of them, in order, however
    // the batches fall around its bound.
    QFETCH(int, capacity);
    QFETCH(QList<int>, batches);
    QFETCH(bool, shownBetween);
    QFETCH(QString, filter);
    ConsoleBuffer buffer(capacity);
    QCOMPARE(buffer.capacity(), capacity);
    buffer.setFilter(filter);
    View view;
    auto expected = [&](int last) {
        QStringList lines = numbered(qMax(1, last - capacity + 1), last);
        return filter.isEmpty() ? lines : lines.filter(filter);
    };
    int last = 0;
    for (const int size : std::as_const(batches)) {
        buffer.append(numbered(last + 1, last + size).join(QLatin1Char('\n')), Stream::Output);
        last += size;
        if (shownBetween) {
            QVERIFY(view.apply(buffer.takeUpdate()));
            QCOMPARE(view.texts(), expected(last));
        }
    }
    // What is kept is there to read before a view shows it.
    QCOMPARE(buffer.shownText(), expected(last).join(QLatin1Char('\n')));
    QVERIFY(view.apply(buffer.takeUpdate()));
    QCOMPARE(view.texts(), expected(last));
    QCOMPARE(buffer.shownCount(), view.lines.size());
    // Without the filter, all that is kept shows.
    buffer.setFilter(QString());
    QVERIFY(view.apply(buffer.takeAll()));
    QCOMPARE(view.texts(), numbered(qMax(1, last - capacity + 1), last));
    QCOMPARE(buffer.lines().size(), qMin(last, capacity));
}

void TestConsoleBuffer::filter_data()
{
    // Then "[RENDER] chunk 3" and "OOPS again" come: `later` of them pass.
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<int>("later");
    QTest::newRow("none") << QString()
                          << QStringList { QStringLiteral("[Render] chunk 1"),
                                 QStringLiteral("[Sound] ready"),
                                 QStringLiteral("[render] chunk 2"),
                                 QStringLiteral("oops") }
                          << 2;
    QTest::newRow("letter case does not count")
        << QStringLiteral("RENDER")
        << QStringList { QStringLiteral("[Render] chunk 1"), QStringLiteral("[render] chunk 2") }
        << 1;
    QTest::newRow("an error line")
        << QStringLiteral("oop") << QStringList { QStringLiteral("oops") } << 1;
    QTest::newRow("nothing matches") << QStringLiteral("zebra") << QStringList() << 0;
}

void TestConsoleBuffer::filter()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, shown);
    QFETCH(int, later);
    ConsoleBuffer buffer;
    buffer.append(QStringLiteral("[Render] chunk 1\n[Sound] ready"), Stream::Output);
    buffer.append(QStringLiteral("[render] chunk 2"), Stream::Output);
    buffer.append(QStringLiteral("oops"), Stream::Error);
    View view;
    QVERIFY(view.apply(buffer.takeUpdate()));
    buffer.setFilter(filter);
    QCOMPARE(buffer.filter(), filter);
    QVERIFY(view.apply(buffer.takeAll()));
    QCOMPARE(view.texts(), shown);
    QCOMPARE(buffer.shownCount(), shown.size());
    // The filter picks what is shown; every line is still kept.
    QCOMPARE(buffer.lines().size(), 4);
    // Lines that come later pass the same filter.
    buffer.append(QStringLiteral("[RENDER] chunk 3\nOOPS again"), Stream::Output);
    QVERIFY(view.apply(buffer.takeUpdate()));
    QCOMPARE(view.lines.size(), shown.size() + later);
    QCOMPARE(buffer.shownCount(), view.lines.size());
    // Taking the filter away shows everything again.
    buffer.setFilter(QString());
    QVERIFY(view.apply(buffer.takeAll()));
    QCOMPARE(view.lines.size(), 6);
}

void TestConsoleBuffer::filterKeepsOnlyKeptLines()
{
    // With a filter on, lines that leave the buffer also leave the view, a few at a time and
    // all at once.
    ConsoleBuffer buffer;
    View view;
    for (int i = 1; i <= 5000; ++i)
        buffer.append(QStringLiteral("line %1").arg(i), i % 7 ? Stream::Output : Stream::Error);
    QVERIFY(view.apply(buffer.takeUpdate()));
    QCOMPARE(view.lines.size(), 5000);
    buffer.setFilter(QStringLiteral("7"));
    QVERIFY(view.apply(buffer.takeAll()));
    auto expected = [](int last) {
        QStringList lines;
        for (int i = last - 4999; i <= last; ++i) {
            if (QString::number(i).contains(QLatin1Char('7')))
                lines.append(QStringLiteral("line %1").arg(i));
        }
        return lines;
    };
    QCOMPARE(view.texts(), expected(5000));
    int last = 5000;
    for (const int more : { 30, 1, 700, 6000 }) {
        for (int n = 0; n < more; ++n) {
            ++last;
            buffer.append(QStringLiteral("line %1").arg(last), Stream::Output);
        }
        QVERIFY(view.apply(buffer.takeUpdate()));
        QCOMPARE(view.texts(), expected(last));
        QCOMPARE(buffer.shownCount(), view.lines.size());
    }
    buffer.setFilter(QString());
    QVERIFY(view.apply(buffer.takeAll()));
    QCOMPARE(view.lines.size(), 5000);
    QCOMPARE(view.lines.first().text, QStringLiteral("line %1").arg(last - 4999));
}

void TestConsoleBuffer::updates_data()
{
    // `shown` numbered lines already in the view, then `more` in one batch: what the view is
    // told to do. Replacing all it shows is one rebuild, never a removal of every line.
    QTest::addColumn<int>("shown");
    QTest::addColumn<int>("more");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("rebuild");
    QTest::addColumn<int>("removed");
    QTest::addColumn<int>("added");
    QTest::newRow("the first lines") << 0 << 3 << QString() << true << 0 << 3;
    QTest::newRow("nothing new") << 10 << 0 << QString() << false << 0 << 0;
    QTest::newRow("a few more") << 10 << 5 << QString() << false << 0 << 5;
    QTest::newRow("up to the bound") << 4990 << 10 << QString() << false << 0 << 10;
    QTest::newRow("a few leave the front") << 4990 << 20 << QString() << false << 10 << 20;
    QTest::newRow("all but one leave") << 5000 << 4999 << QString() << false << 4999 << 4999;
    QTest::newRow("all leave") << 5000 << 5000 << QString() << true << 0 << 5000;
    QTest::newRow("a flood") << 100 << 7000 << QString() << true << 0 << 5000;
    // Of lines 1 to 1000, 271 hold a 7; of lines 4001 to 6000, 542.
    QTest::newRow("filtered, those that leave and were shown")
        << 4000 << 2000 << QStringLiteral("7") << false << 271 << 542;
    // Only lines 7, 70 to 79 and 700 to 799 start with a 7: all of them leave.
    QTest::newRow("filtered, all that were shown leave")
        << 4000 << 2000 << QStringLiteral("line 7") << true << 0 << 0;
    QTest::newRow("filtered, nothing that passes")
        << 4000 << 2000 << QStringLiteral("zebra") << false << 0 << 0;
}

void TestConsoleBuffer::updates()
{
    QFETCH(int, shown);
    QFETCH(int, more);
    QFETCH(QString, filter);
    QFETCH(bool, rebuild);
    QFETCH(int, removed);
    QFETCH(int, added);
    ConsoleBuffer buffer;
    buffer.setFilter(filter);
    View view;
    if (shown > 0) {
        buffer.append(numbered(1, shown).join(QLatin1Char('\n')), Stream::Output);
        QVERIFY(view.apply(buffer.takeUpdate()));
    }
    if (more > 0)
        buffer.append(numbered(shown + 1, shown + more).join(QLatin1Char('\n')), Stream::Output);
    const qsizetype before = view.lines.size();
    const ConsoleBuffer::Update update = buffer.takeUpdate();
    QCOMPARE(update.none, more == 0);
    QCOMPARE(update.rebuild, rebuild);
    QCOMPARE(update.removed, removed);
    QCOMPARE(update.lines.size(), added);
    QVERIFY(view.apply(update));
    QCOMPARE(buffer.shownCount(), view.lines.size());
    QCOMPARE(view.lines.size(), rebuild ? added : before - removed + added);
    // Once applied, there is nothing more to do.
    QVERIFY(buffer.takeUpdate().none);
}

void TestConsoleBuffer::streamsAsLogLines()
{
    ConsoleBuffer buffer;
    buffer.append(QStringLiteral("> java -jar game.jar"), Stream::Launcher);
    buffer.append(QStringLiteral("one\ntwo"), Stream::Output);
    buffer.append(QStringLiteral("bad one\nbad two"), Stream::Error);
    buffer.append(QStringLiteral("three"), Stream::Output);
    const QList<Stream> streams { Stream::Launcher,
        Stream::Output,
        Stream::Output,
        Stream::Error,
        Stream::Error,
        Stream::Output };
    QCOMPARE(buffer.lines().size(), streams.size());
    for (qsizetype i = 0; i < streams.size(); ++i)
        QCOMPARE(buffer.lines().at(i).stream, streams.at(i));
    // Every line of an error batch has its mark in a log file.
    QCOMPARE(buffer.shownText(),
        QStringLiteral("> java -jar game.jar\none\ntwo\n[stderr] bad one\n[stderr] bad two\n"
                       "three"));

    // The bound cuts an error batch: what is left of it keeps its stream.
    buffer.append(numbered(1, 6000).join(QLatin1Char('\n')), Stream::Error);
    buffer.append(QStringLiteral("after"), Stream::Output);
    const QList<Line> &kept = buffer.lines();
    QCOMPARE(kept.size(), 5000);
    QCOMPARE(kept.first().text, QStringLiteral("line 1002"));
    QCOMPARE(kept.first().stream, Stream::Error);
    QCOMPARE(kept.at(4998).stream, Stream::Error);
    QCOMPARE(kept.last().text, QStringLiteral("after"));
    QCOMPARE(kept.last().stream, Stream::Output);
    QVERIFY(
        buffer.shownText().startsWith(QStringLiteral("[stderr] line 1002\n[stderr] line 1003\n")));
}

void TestConsoleBuffer::clear()
{
    ConsoleBuffer buffer;
    View view;
    buffer.append(QStringLiteral("one"), Stream::Output);
    QVERIFY(view.apply(buffer.takeUpdate()));
    buffer.append(QStringLiteral("two"), Stream::Error);
    buffer.clear();
    QCOMPARE(buffer.shownText(), QString());
    QVERIFY(buffer.lines().isEmpty());
    QCOMPARE(buffer.shownCount(), 0);
    QVERIFY(buffer.takeUpdate().none);
    // The buffer goes on with the next lines; the cleared ones do not come back.
    view.lines.clear();
    buffer.append(QStringLiteral("three"), Stream::Output);
    QVERIFY(view.apply(buffer.takeUpdate()));
    QCOMPARE(view.texts(), QStringList { QStringLiteral("three") });
    buffer.setFilter(QStringLiteral("t"));
    QVERIFY(view.apply(buffer.takeAll()));
    QCOMPARE(view.texts(), QStringList { QStringLiteral("three") });
    QCOMPARE(buffer.shownText(), QStringLiteral("three"));
}

TARNWICK_TEST_GUILESS_MAIN(TestConsoleBuffer)
#include "tst_consolebuffer.moc"
