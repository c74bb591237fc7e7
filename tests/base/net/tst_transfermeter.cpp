#include "base/net/transfermeter.h"
#include "testenv.h"

#include <QTest>

class TestTransferMeter : public QObject
{
    Q_OBJECT

private slots:
    void speedAndTimeLeft_data();
    void speedAndTimeLeft();
    void windowSlides();
    void restartForgets();
};

using Samples = QList<QPair<qint64, qint64>>; // time in ms, bytes so far

void TestTransferMeter::speedAndTimeLeft_data()
{
    QTest::addColumn<Samples>("samples");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("speed");
    QTest::addColumn<qint64>("secondsLeft");

    // 1 MB/s for three seconds, 10 MB in all: 7 MB left at 1 MB/s.
    const Samples steady { { 0, 0 },
        { 500, 500000 },
        { 1000, 1000000 },
        { 1500, 1500000 },
        { 2000, 2000000 },
        { 2500, 2500000 },
        { 3000, 3000000 } };
    QTest::newRow("steady") << steady << qint64(10000000) << qint64(1000000) << qint64(7);
    QTest::newRow("size unknown") << steady << qint64(-1) << qint64(1000000) << qint64(-1);
    // Half a second says nothing yet.
    QTest::newRow("too early") << Samples { { 0, 0 }, { 500, 500000 } } << qint64(10000000)
                               << qint64(-1) << qint64(-1);
    // A speed after a second, but no time left before the speed has been seen for a while.
    QTest::newRow("speed, not yet steady")
        << Samples { { 0, 0 }, { 750, 750000 }, { 1500, 1500000 } } << qint64(10000000)
        << qint64(1000000) << qint64(-1);
    // Fast at first, then a crawl: the halves disagree, so no time left is promised.
    QTest::newRow("unsteady") << Samples { { 0, 0 },
        { 1000, 3000000 },
        { 2000, 3100000 },
        { 3000, 3200000 } } << qint64(10000000)
                              << qint64(3200000 / 3) << qint64(-1);
    // Rounds up: 1 byte left is still a second.
    QTest::newRow("almost done") << Samples { { 0, 0 },
        { 1000, 1000 },
        { 2000, 2000 },
        { 3000, 2999 } } << qint64(3000)
                                 << qint64(999) << qint64(1);
    // The window (five seconds) starts at the last sample at or before it: 1 MB in the first
    // second, 0.5 MB in the five after it.
    QTest::newRow("sample at the window's start")
        << Samples { { 0, 0 }, { 1000, 1000000 }, { 6000, 1500000 } } << qint64(-1)
        << qint64(100000) << qint64(-1);
    // A millisecond later it is inside: the sample before it still marks where the window starts.
    QTest::newRow("sample just inside the window")
        << Samples { { 0, 0 }, { 1001, 1000000 }, { 6000, 1500000 } } << qint64(-1)
        << qint64(250000) << qint64(-1);
    // A long gap moves the window past several samples at once.
    QTest::newRow("several samples leave at once") << Samples {
        { 0, 0 }, { 1000, 1000000 }, { 2000, 2000000 }, { 3000, 3000000 }, { 8000, 3500000 }
    } << qint64(-1) << qint64(100000) << qint64(-1);
}

void TestTransferMeter::speedAndTimeLeft()
{
    QFETCH(Samples, samples);
    QFETCH(qint64, total);
    QFETCH(qint64, speed);
    QFETCH(qint64, secondsLeft);

    TransferMeter meter;
    meter.restart(samples.constFirst().first, samples.constFirst().second);
    for (const auto &sample : samples.mid(1))
        meter.sample(sample.first, sample.second, total);
    const TransferProgress progress = meter.progress();
    QCOMPARE(progress.received, samples.constLast().second);
    QCOMPARE(progress.total, total);
    QCOMPARE(progress.bytesPerSecond, speed);
    QCOMPARE(progress.secondsLeft, secondsLeft);
}

void TestTransferMeter::windowSlides()
{
    // Ten seconds at 100 kB/s, then five at 1 MB/s: the five-second window sees the new speed.
    TransferMeter meter(5000);
    meter.restart(0, 0);
    qint64 bytes = 0;
    for (qint64 t = 500; t <= 10000; t += 500)
        meter.sample(t, bytes += 50000, -1);
    QCOMPARE(meter.progress().bytesPerSecond, qint64(100000));
    for (qint64 t = 10500; t <= 15000; t += 500)
        meter.sample(t, bytes += 500000, -1);
    QCOMPARE(meter.progress().bytesPerSecond, qint64(1000000));
}

void TestTransferMeter::restartForgets()
{
    TransferMeter meter;
    meter.restart(0, 0);
    for (qint64 t = 500; t <= 3000; t += 500)
        meter.sample(t, t * 1000, 10000000);
    QVERIFY(meter.progress().secondsLeft > 0);
    // A resumed transfer starts measuring anew from the bytes it kept.
    meter.restart(60000, 3000000);
    const TransferProgress progress = meter.progress();
    QCOMPARE(progress.received, qint64(3000000));
    QCOMPARE(progress.bytesPerSecond, qint64(-1));
    QCOMPARE(progress.secondsLeft, qint64(-1));
}

TARNWICK_TEST_GUILESS_MAIN(TestTransferMeter)
#include "tst_transfermeter.moc"
