/*
 * Compares the digest of BackgroundSha256, fed piece by piece, with Qt's own SHA-256 and with
 * Sha256::hex over the same bytes. The second test destroys a hash right after queueing work, then
 * shows that a fresh one still gives the right digest.
 */
#include "base/crypto/backgroundsha256.h"
#include "base/crypto/sha256.h"
#include "testenv.h"
#include "testfiles.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <memory>

namespace {

using TestFiles::randomBytes;

}

class TestBackgroundSha256 : public QObject
{
    Q_OBJECT

private slots:
    void digestOfPieces_data();
    void digestOfPieces();
    void abandonedWhileBusy();
};

void TestBackgroundSha256::digestOfPieces_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<qsizetype>("piece");

    QTest::newRow("nothing") << qsizetype(0) << qsizetype(1);
    QTest::newRow("one byte") << qsizetype(1) << qsizetype(1);
    // The sizes do not divide evenly: 24 pieces of 4099 bytes, then one of 1627.
    QTest::newRow("uneven pieces") << qsizetype(100003) << qsizetype(4099);
    // Well past the queue's limit, so the caller waits for the hashing thread.
    QTest::newRow("many large pieces") << qsizetype(24 * 1024 * 1024 + 5) << qsizetype(1024 * 1024);
}

void TestBackgroundSha256::digestOfPieces()
{
    QFETCH(qsizetype, size);
    QFETCH(qsizetype, piece);

    const QByteArray data = randomBytes(size, quint32(size));
    BackgroundSha256 hash;
    // mid() stops at the end of data, so the last piece may be short. With size 0 nothing is
    // added, and the digest must be that of no bytes.
    for (qsizetype at = 0; at < size; at += piece)
        hash.addData(data.mid(at, piece));
    const QString expected =
        QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    QCOMPARE(hash.hexDigest(), expected);
    QCOMPARE(Sha256::hex(data), expected);
}

void TestBackgroundSha256::abandonedWhileBusy()
{
    const QByteArray piece = randomBytes(1024 * 1024, 1);
    auto hash = std::make_unique<BackgroundSha256>();
    // 40 MiB go in without a pause, so that work is likely still queued when the object is
    // destroyed.
    for (int i = 0; i < 40; ++i)
        hash->addData(piece);
    // Ends without waiting for the queue and without touching freed memory.
    hash.reset();
    QVERIFY(!hash);

    BackgroundSha256 fresh;
    fresh.addData(piece);
    QCOMPARE(fresh.hexDigest(), Sha256::hex(piece));
}

TARNWICK_TEST_GUILESS_MAIN(TestBackgroundSha256)
#include "tst_backgroundsha256.moc"
