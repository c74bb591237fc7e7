/*
 * Feeds JSON texts to ManifestOutline and compares its object flag, list counts and serial with a
 * table, then with what Qt's own parser finds in the same bytes. The property held throughout is
 * that a count may exceed the parsed list but must not fall below it, since the bound on entries
 * is judged from the counts. Further tables probe that bound at exactly its limit and one past it,
 * and the rule for ordering two optional serials. Each test slot is fed by its companion with the
 * _data suffix.
 */
#include "base/versions/manifestoutline.h"
#include "testenv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

namespace {

using Serial = std::optional<quint64>;

// Gives the entries without the surrounding brackets, so callers can place them in any list.
QByteArray tinyVersions(qsizetype count)
{
    QByteArray list = R"({"id":"v","url":"u"})";
    // One entry is 20 bytes and its comma one more, so 200000 entries take about 4.2 MB in a
    // single allocation.
    list.reserve(count * (list.size() + 1));
    // Starts at 1 because the list already holds the first entry: a count of 3 appends two.
    for (qsizetype i = 1; i < count; ++i)
        list += R"(,{"id":"v","url":"u"})";
    // A count of 0 must drop the entry the list was started with.
    return count ? list : QByteArray();
}

}

// QTest columns need a metatype for the optional, and the macro has to stand outside the unnamed
// namespace.
Q_DECLARE_METATYPE(Serial)

// The one-pass count of a manifest's lists and its serial, held against what the parse of the
// same bytes finds.
class TestManifestOutline : public QObject
{
    Q_OBJECT

private slots:
    void read_data();
    void read();
    void bound_data();
    void bound();
    void isOlder_data();
    void isOlder();
};

// A missing or unusable serial is expected as an empty optional, which differs from Serial(0).
void TestManifestOutline::read_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("object");
    QTest::addColumn<qsizetype>("versions");
    QTest::addColumn<qsizetype>("news");
    QTest::addColumn<Serial>("serial");

    const Serial none;
    QTest::newRow("empty input") << QByteArray() << false << qsizetype(0) << qsizetype(0) << none;
    QTest::newRow("top-level array")
        << QByteArray(R"([{"versions":[1,2,3]}])") << false << qsizetype(0) << qsizetype(0) << none;
    // The blank between the brackets of "news" must not be taken for an entry.
    QTest::newRow("empty lists") << QByteArray(R"({"versions":[],"news":[ ]})") << true
                                 << qsizetype(0) << qsizetype(0) << none;
    QTest::newRow("plain") << QByteArray(R"({"serial":1700000000123,"versions":[{"id":"a"},
            {"id":"b"}],"news":[{"title":"t"}]})")
                           << true << qsizetype(2) << qsizetype(1) << Serial(1700000000123);
    QTest::newRow("blanks everywhere, byte order mark")
        << QByteArray("\xEF\xBB\xBF \n{ \"versions\" :\t[ 1 , 2 ] ,\r\n\"serial\" : 0 }\n") << true
        << qsizetype(2) << qsizetype(0) << Serial(0);
    // Commas, brackets and quotes inside strings and inner lists are not separators.
    QTest::newRow("separators inside values") << QByteArray(R"({"versions":[
            {"id":"a,b]","url":"[\"x\",{"},
            {"id":"c","tags":[1,2,3],"more":{"x":[4,5],"y":"]"}},
            "s\\",[6,7],null]})") << true << qsizetype(5)
                                              << qsizetype(0) << none;
    // Just the members of the outermost object count: the inner list of three and the serial 9 are
    // passed over.
    QTest::newRow("nested member of the same name")
        << QByteArray(R"({"launcher":{"versions":[1,2,3],"serial":9},"versions":[1]})") << true
        << qsizetype(1) << qsizetype(0) << none;
    // The escapes spell "versions", "news" and "serial". Comparing the raw bytes would count 0
    // where the parser finds three versions.
    QTest::newRow("names written with escapes")
        << QByteArray(R"({"vers\u0069ons":[1,2,3],"n\u0065ws":[1,2],"\u0073erial":7})") << true
        << qsizetype(3) << qsizetype(2) << Serial(7);
    // The longer list decides, so the count stays an upper bound whichever of the two the parser
    // keeps.
    QTest::newRow("member twice") << QByteArray(R"({"versions":[1,2,3],"versions":[1]})") << true
                                  << qsizetype(3) << qsizetype(0) << none;
    // The words appear here as a string value and inside a list, not as member names.
    QTest::newRow("value the name of a member")
        << QByteArray(R"({"a":"versions","b":["serial"],"versions":[1,2]})") << true << qsizetype(2)
        << qsizetype(0) << none;
    QTest::newRow("versions not a list") << QByteArray(R"({"versions":{"a":[1,2]},"news":"[1,2]"})")
                                         << true << qsizetype(0) << qsizetype(0) << none;
    // This is 2^64 - 1, the largest value a quint64 holds.
    QTest::newRow("largest serial")
        << QByteArray(R"({"serial":18446744073709551615})") << true << qsizetype(0) << qsizetype(0)
        << Serial(18446744073709551615ULL);
    // One more than the largest must give no serial instead of wrapping round to 0.
    QTest::newRow("serial past 64 bits") << QByteArray(R"({"serial":18446744073709551616})") << true
                                         << qsizetype(0) << qsizetype(0) << none;
    QTest::newRow("serial negative")
        << QByteArray(R"({"serial":-1})") << true << qsizetype(0) << qsizetype(0) << none;
    QTest::newRow("serial with a fraction")
        << QByteArray(R"({"serial":5.5})") << true << qsizetype(0) << qsizetype(0) << none;
    // 5e3 is a whole number, yet the exponent form gives no serial.
    QTest::newRow("serial with an exponent")
        << QByteArray(R"({"serial":5e3})") << true << qsizetype(0) << qsizetype(0) << none;
    QTest::newRow("serial as text")
        << QByteArray(R"({"serial":"5"})") << true << qsizetype(0) << qsizetype(0) << none;
    QTest::newRow("serial as a list")
        << QByteArray(R"({"serial":[5]})") << true << qsizetype(0) << qsizetype(0) << none;
    QTest::newRow("serial null") << QByteArray(R"({"serial":null})") << true << qsizetype(0)
                                 << qsizetype(0) << none;
    QTest::newRow("serial twice, the last one counts")
        << QByteArray(R"({"serial":9,"serial":4})") << true << qsizetype(0) << qsizetype(0)
        << Serial(4);
    // Entries are counted as they begin, so the missing closing bracket still leaves three.
    QTest::newRow("cut off inside the list")
        << QByteArray(R"({"versions":[1,2,3)") << true << qsizetype(3) << qsizetype(0) << none;
    QTest::newRow("cut off inside a string")
        << QByteArray(R"({"versions":[1,"2)") << true << qsizetype(2) << qsizetype(0) << none;
}

// Checks the outline against the table first and then, for texts Qt accepts, against the parsed
// document.
void TestManifestOutline::read()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, object);
    QFETCH(qsizetype, versions);
    QFETCH(qsizetype, news);
    QFETCH(Serial, serial);

    const ManifestOutline outline = ManifestOutline::read(document);
    QCOMPARE(outline.isObject(), object);
    QCOMPARE(outline.versions(), versions);
    QCOMPARE(outline.news(), news);
    QCOMPARE(outline.serial(), serial);

    // Where the parse takes the text, it finds no longer list than the count.
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(document, &error);
    // Texts the parser refuses, such as the cut-off rows, have nothing to compare with.
    if (error.error != QJsonParseError::NoError)
        return;
    QCOMPARE(outline.isObject(), parsed.isObject());
    // At most, not equal: with a repeated member the outline may report 3 while the parser keeps a
    // list of 1. A missing member reads as an empty array and passes.
    QVERIFY(parsed.object().value(QStringLiteral("versions")).toArray().size() <= versions);
    QVERIFY(parsed.object().value(QStringLiteral("news")).toArray().size() <= news);
}

void TestManifestOutline::bound_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("tooMany");

    const qsizetype max = ManifestOutline::MAX_ENTRIES;
    // Pins the limit itself, so changing the constant fails here and not just in rows derived from
    // it.
    QCOMPARE(max, qsizetype(200000));
    QTest::newRow("as many versions as allowed")
        << QByteArray("{\"versions\":[" + tinyVersions(max) + "]}") << false;
    QTest::newRow("one version more")
        << QByteArray("{\"versions\":[" + tinyVersions(max + 1) + "]}") << true;
    // The repeated part gives 200000 entries and the closing 1 makes it 200001, with no versions
    // at all.
    QTest::newRow("one news item more")
        << QByteArray("{\"versions\":[],\"news\":[" + QByteArray("1,").repeated(max) + "1]}")
        << true;
    // The two lists are bounded separately: 400000 entries together are still accepted.
    QTest::newRow("both at the bound") << QByteArray("{\"versions\":[" + tinyVersions(max)
        + "],\"news\":[" + QByteArray("1,").repeated(max - 1) + "1]}")
                                       << false;
}

void TestManifestOutline::bound()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, tooMany);
    QCOMPARE(ManifestOutline::read(document).tooManyEntries(), tooMany);
}

void TestManifestOutline::isOlder_data()
{
    QTest::addColumn<Serial>("serial");
    QTest::addColumn<Serial>("seen");
    QTest::addColumn<bool>("older");

    const Serial none;
    QTest::newRow("lower") << Serial(99) << Serial(100) << true;
    QTest::newRow("equal") << Serial(100) << Serial(100) << false;
    QTest::newRow("higher") << Serial(101) << Serial(100) << false;
    // Once any serial was seen, even 0, a manifest without one counts as older.
    QTest::newRow("none after one") << none << Serial(0) << true;
    // With nothing seen before there is nothing to be older than.
    QTest::newRow("first one") << Serial(0) << none << false;
    QTest::newRow("none ever") << none << none << false;
}

void TestManifestOutline::isOlder()
{
    QFETCH(Serial, serial);
    QFETCH(Serial, seen);
    QFETCH(bool, older);
    QCOMPARE(ManifestOutline::isOlder(serial, seen), older);
}

// The moc output is included below because the Q_OBJECT class is defined in this source file.
TARNWICK_TEST_GUILESS_MAIN(TestManifestOutline)
#include "tst_manifestoutline.moc"
