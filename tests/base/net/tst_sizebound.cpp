/*
 * Checks the two stages at which a size bound can refuse a body: when its length is announced, and
 * later as blocks are taken. announce() starts the count at the part already kept and take() adds
 * to it, so the tests make the calls in that order on a fresh object. A size of -1 means that no
 * length was stated. The edge rows are built from SizeBound::limit(), so they follow the limit if
 * it changes.
 */
#include "base/net/sizebound.h"
#include "testenv.h"

#include <QTemporaryDir>
#include <QTest>

#include <limits>

using Kind = SizeBound::Kind;
using Verdict = SizeBound::Verdict;
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Verdict)

class TestSizeBound : public QObject
{
    Q_OBJECT

private slots:
    void announced_data();
    void announced();
    void running_data();
    void running();
    void unstatedLengthOnDisk();
};

void TestSizeBound::announced_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("kept");
    QTest::addColumn<bool>("onDisk");
    QTest::addColumn<Verdict>("verdict");

    const qint64 skin = SizeBound::limit(Kind::Skin);
    // More than any disk holds, below the bound of no kind.
    const qint64 huge = std::numeric_limits<qint64>::max() / 2;
    QTest::newRow("unknown size") << Kind::Skin << qint64(-1) << qint64(0) << false
                                  << Verdict::Fits;
    QTest::newRow("exactly the bound") << Kind::Skin << skin << qint64(0) << false << Verdict::Fits;
    QTest::newRow("one byte over")
        << Kind::Skin << skin + 1 << qint64(0) << false << Verdict::TooLarge;
    // Only one byte is still to come, yet the row is refused because the total of skin + 1 is
    // judged, not the remainder.
    QTest::newRow("a part kept does not lift the bound")
        << Kind::Skin << skin + 1 << skin << false << Verdict::TooLarge;
    QTest::newRow("small file on disk")
        << Kind::Jar << qint64(1000) << qint64(0) << true << Verdict::Fits;
    QTest::newRow("past the bound before the disk is asked")
        << Kind::Jar << huge << qint64(0) << true << Verdict::TooLarge;
    // Files on disk with a stated length are bounded by the free space, not by the bound for
    // bodies of no stated length; a part kept leaves little still to come.
    const qint64 GiB = qint64(1) << 30;
    // Keeping 2 GiB - 1000 leaves 1000 bytes to fit on the disk, so the test machine does not need
    // gigabytes free.
    QTest::newRow("jar of 2 GiB with room on the disk")
        << Kind::Jar << 2 * GiB << 2 * GiB - 1000 << true << Verdict::Fits;
    QTest::newRow("runtime archive of 3 GiB with room on the disk")
        << Kind::RuntimeArchive << 3 * GiB << 3 * GiB - 1000 << true << Verdict::Fits;
    QTest::newRow("update at the sanity bound")
        << Kind::Update << 64 * GiB << 64 * GiB - 1000 << true << Verdict::Fits;
    // With 64 GiB kept, a single byte is left to store, so a refusal here comes from the total and
    // not from a lack of space.
    QTest::newRow("jar past the sanity bound")
        << Kind::Jar << 64 * GiB + 1 << 64 * GiB << true << Verdict::TooLarge;
    // Twice the size of GiB fits above with a directory given; without one the bound of the kind
    // applies again.
    QTest::newRow("jar of 2 GiB held in memory")
        << Kind::Jar << 2 * GiB << qint64(0) << false << Verdict::TooLarge;
    QTest::newRow("skin on disk keeps its own bound")
        << Kind::Skin << skin + 1 << skin << true << Verdict::TooLarge;
}

void TestSizeBound::announced()
{
    QFETCH(Kind, kind);
    QFETCH(qint64, size);
    QFETCH(qint64, kept);
    QFETCH(bool, onDisk);
    QFETCH(Verdict, verdict);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SizeBound bound(kind);
    QCOMPARE(bound.announce(size, kept, onDisk ? dir.path() : QString()), verdict);
    // Holds for refused sizes too: the kept part is counted whatever the verdict.
    QCOMPARE(bound.received(), kept);
}

void TestSizeBound::running_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("kept");
    QTest::addColumn<bool>("heldToSize");
    QTest::addColumn<QList<qint64>>("blocks");
    QTest::addColumn<int>("refusedAt"); // index of the block refused; -1 for none

    const qint64 limit = SizeBound::limit(Kind::Account);
    QTest::newRow("up to the announced size")
        << qint64(30) << qint64(0) << true << QList<qint64> { 10, 10, 10 } << -1;
    // 10 + 10 + 11 makes 31 against a stated 30, so the third block, index 2, is the one refused.
    QTest::newRow("one byte past the announced size")
        << qint64(30) << qint64(0) << true << QList<qint64> { 10, 10, 11 } << 2;
    // 25 kept plus 5 reaches 30 exactly and passes; the next byte makes 31 and is refused at index
    // 1.
    QTest::newRow("the kept part counts")
        << qint64(30) << qint64(25) << true << QList<qint64> { 5, 1 } << 1;
    // With heldToSize false the 110 bytes may exceed the stated 30, since a compressed length says
    // little about the unpacked one. The limit of the kind still applies, as the next row shows.
    QTest::newRow("compressed body past its announced size")
        << qint64(30) << qint64(0) << false << QList<qint64> { 10, 100 } << -1;
    QTest::newRow("compressed body past the bound")
        << qint64(30) << qint64(0) << false << QList<qint64> { limit, 1 } << 1;
    QTest::newRow("unknown size up to the bound")
        << qint64(-1) << qint64(0) << true << QList<qint64> { limit - 1, 1 } << -1;
    // limit - 1 plus 2 ends one byte over the limit, while the row before ends exactly on it and
    // passes.
    QTest::newRow("unknown size past the bound")
        << qint64(-1) << qint64(0) << true << QList<qint64> { limit - 1, 2 } << 1;
}

void TestSizeBound::running()
{
    QFETCH(qint64, size);
    QFETCH(qint64, kept);
    QFETCH(bool, heldToSize);
    QFETCH(QList<qint64>, blocks);
    QFETCH(int, refusedAt);
    SizeBound bound(Kind::Account);
    // Every row has to pass the announcement, so that a refusal seen below can only come from
    // take().
    QCOMPARE(bound.announce(size, kept, QString(), heldToSize), Verdict::Fits);
    int refused = -1;
    // Stops at the first refusal, so the index recorded is that of the block that crossed the
    // bound.
    for (int i = 0; i < blocks.size() && refused < 0; ++i) {
        if (!bound.take(blocks.at(i)))
            refused = i;
    }
    QCOMPARE(refused, refusedAt);
}

void TestSizeBound::unstatedLengthOnDisk()
{
    // A stated length lifts the bound for the file it states, a body of no length keeps it.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const qint64 limit = SizeBound::limit(Kind::Jar);
    SizeBound stated(Kind::Jar);
    // The total is 2000 over the limit but has a stated length and a directory, so it fits. The
    // 2000 bytes then complete it, and one more is refused.
    QCOMPARE(stated.announce(limit + 2000, limit, dir.path()), Verdict::Fits);
    QVERIFY(stated.take(2000));
    QVERIFY(!stated.take(1));
    SizeBound unstated(Kind::Jar);
    // Starting at limit - 1 leaves room for one byte: the first take(1) reaches the limit and the
    // second would pass it.
    QCOMPARE(unstated.announce(-1, limit - 1, dir.path()), Verdict::Fits);
    QVERIFY(unstated.take(1));
    QVERIFY(!unstated.take(1));
}

TARNWICK_TEST_GUILESS_MAIN(TestSizeBound)
#include "tst_sizebound.moc"
