/*
 * Runs Download against a TestServer that misbehaves in chosen ways and checks how a transfer is
 * retried, resumed, redirected, refused or cancelled, and what it leaves on disk. The tests share
 * one shape: route an answer, take a Download from makeDownload(), attach spies, call start(),
 * wait for a signal, then compare the file, the digest and the Range headers the server logged. A
 * part of an earlier run is staged by writing the file with a ".source" note next to it that
 * equals the identity given to start(). Folder, server and network are new for each row, while the
 * small file system is mounted once for the whole run.
 */
#include "base/crypto/sha256.h"
#include "base/net/download.h"
#include "testenv.h"
#include "testfiles.h"
#include "testserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

using TestFiles::randomBytes;
using TestFiles::readFile;
using TestFiles::writeFile;

// One entry for each retry: three pauses make four attempts at most while nothing gets further.
// Tests that count attempts depend on this length.
const QList<int> SHORT_PAUSES { 20, 40, 60 };
// The size of the small file system the free-space tests fill.
constexpr qint64 SMALL_FS = 4 << 20;

// The first byte a request asked for with "Range: bytes=<n>-"; -1 without a Range.
qint64 rangeStart(const TestServer::Request &request)
{
    // For "bytes=700-", ten characters long, mid(6, 3) gives "700" and so 700. A closed range such
    // as "bytes=0-99" does not end in '-' and counts as none.
    const QByteArray range = request.header("range");
    if (!range.startsWith("bytes=") || !range.endsWith('-'))
        return -1;
    return range.mid(6, range.size() - 7).toLongLong();
}

// Keeps, for every reply it makes, the address, the redirect policy asked for and the read
// buffer the reply had by the time its head arrived.
class RecordingNetwork : public QNetworkAccessManager
{
public:
    struct Reply
    {
        QUrl url;
        QVariant redirectPolicy;
        // Stays -1 when no head ever arrives, so a reply that broke off early cannot pass for one
        // with an unlimited buffer of 0.
        qint64 readBufferSize = -1;
    };
    QList<Reply> replies;

protected:
    QNetworkReply *createRequest(
        Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override
    {
        QNetworkReply *reply = QNetworkAccessManager::createRequest(op, request, outgoingData);
        // The lambda below keeps the index and not a reference, since a later append() may move
        // the list's elements.
        const qsizetype index = replies.size();
        replies.append(
            { request.url(), request.attribute(QNetworkRequest::RedirectPolicyAttribute) });
        // Read at the head and not here, because the caller gets the reply only after this
        // function returns and can set its buffer size only then.
        connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply, index] {
            replies[index].readBufferSize = reply->readBufferSize();
        });
        return reply;
    }
};

}

// Test functions own their Download as a local, so it is destroyed before cleanup() takes away the
// network, server and folder it works with.
class TestDownload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void resetResumedByRange();
    void keepsAtItWhileGettingFurther();
    void rangeIgnoredStartsOver();
    void givesUpAfterThreeRetries_data();
    void givesUpAfterThreeRetries();
    void serverErrorThenSuccess();
    void clientErrorIsFinal();
    void cancelRemovesFile_data();
    void cancelRemovesFile();
    void partialFileOfEarlierRun_data();
    void partialFileOfEarlierRun();
    void progressWithSpeed();
    void refusalRemovesResumablePart_data();
    void refusalRemovesResumablePart();
    void redirectsHopByHop_data();
    void redirectsHopByHop();
    void redirectRefused_data();
    void redirectRefused();
    void hostileServersEnd_data();
    void hostileServersEnd();
    void neverWritesThroughALink_data();
    void neverWritesThroughALink();
    void freeSpaceCountsResumedPartOnce_data();
    void freeSpaceCountsResumedPartOnce();
    void keptPartHashedInTheBackground_data();
    void keptPartHashedInTheBackground();
    void statedLengthBoundedByDisk_data();
    void statedLengthBoundedByDisk();

private:
    std::unique_ptr<Download> makeDownload();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TestServer> m_server;
    // Handed to each Download as a plain pointer, so it has to outlive them all.
    std::unique_ptr<RecordingNetwork> m_network;
    QString m_path;
    // A file system of SMALL_FS bytes seen by this process alone; empty where none can be made.
    std::unique_ptr<QTemporaryDir> m_smallDir;
    QString m_small;
};

// Lacking the right to mount is no failure of the suite: m_small stays empty, and the rows that
// need the small file system skip themselves.
void TestDownload::initTestCase()
{
    // A mount namespace of its own (made before any thread is), so the small file system
    // goes with the process whatever happens to it.
    m_smallDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_smallDir->isValid());
    // A new namespace starts with copies of the parent's mounts, which may still be shared with
    // it. Making them all private keeps the mount below from spreading back to the rest of the
    // system.
    if (::unshare(CLONE_NEWNS) != 0
        || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return;
    // Gives "size=4194304,mode=0700", so that a write beyond 4 MiB fails as on a full disk.
    const QByteArray options = "size=" + QByteArray::number(SMALL_FS) + ",mode=0700";
    if (::mount("tarnwick-test",
            QFile::encodeName(m_smallDir->path()).constData(),
            "tmpfs",
            0,
            options.constData())
        == 0)
        m_small = m_smallDir->path();
}

void TestDownload::cleanupTestCase()
{
    // Unmounted first, because a folder that is still a mount point cannot be removed by
    // QTemporaryDir.
    if (!m_small.isEmpty())
        ::umount(QFile::encodeName(m_small).constData());
    m_smallDir.reset();
}

void TestDownload::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The folder "sub" is only named here, not made. Download has to make it, and
    // clientErrorIsFinal() relies on it being absent at the start.
    m_path = m_dir->filePath(QStringLiteral("sub/file.part"));
    m_server = std::make_unique<TestServer>();
    QVERIFY(m_server->listen());
    m_network = std::make_unique<RecordingNetwork>();
}

// Taken down in the reverse order of init(): the client side goes before the server it talks to,
// and the folder last.
void TestDownload::cleanup()
{
    m_network.reset();
    m_server.reset();
    m_dir.reset();
}

// The short pauses keep the retry tests fast. A test that needs others calls setRetryPauses()
// again before start().
std::unique_ptr<Download> TestDownload::makeDownload()
{
    auto download = std::make_unique<Download>(m_network.get());
    download->setRetryPauses(SHORT_PAUSES);
    return download;
}

void TestDownload::resetResumedByRange()
{
    const QByteArray body = randomBytes(2 * 1024 * 1024, 1);
    // 716800 bytes of 2097152. With full cuts the attempts begin at 0, 716800 and 1433600, and the
    // last one needs only 663552 bytes, so it ends before the cut.
    constexpr qint64 CUT = 700 * 1024;
    TestServer::Response response;
    response.body = body;
    response.ranges = true;
    // Every answer is cut, the parts of a Range as well: three attempts cover the file.
    response.resetAfter = CUT;
    m_server->route("GET", "/file", response);

    auto download = makeDownload();
    QSignalSpy finished(download.get(), &Download::finished);
    QSignalSpy failed(download.get(), &Download::failed);
    QSignalSpy retries(download.get(), &Download::retrying);
    download->start(m_server->url("/file"), m_path);
    QVERIFY(finished.wait(20000));
    QCOMPARE(failed.size(), 0);
    QCOMPARE(readFile(m_path), body);
    // The digest covers the whole file, the bytes kept from before the reset included.
    QCOMPARE(download->hexDigest(), Sha256::hex(body));

    const QList<TestServer::Request> requests = m_server->requests("/file");
    // At least two and not exactly two: a reset can discard bytes that had arrived but were not
    // yet read, so an attempt may gain less than CUT and one more may be needed.
    QVERIFY(retries.size() >= 2);
    QVERIFY(requests.size() >= retries.size() + 1);
    QCOMPARE(rangeStart(requests.at(0)), qint64(-1));
    // Each retry asks only for what is missing: nothing before a reset is fetched twice. (Qt
    // itself may send a request once more, with the same Range, when a connection dies early.)
    qint64 previous = 0;
    for (const TestServer::Request &request : requests.mid(1)) {
        const qint64 start = rangeStart(request);
        // A start may equal the previous one if an attempt gained nothing or Qt repeated the
        // request, but it may never go back, nor skip past what one answer could have delivered.
        QVERIFY2(start > 0 && start >= previous && start <= previous + CUT,
            qPrintable(QString::number(start)));
        previous = start;
    }
    QVERIFY(previous > 0);
}

void TestDownload::keepsAtItWhileGettingFurther()
{
    // Far more breaks than there are retries; each attempt gets a little further.
    const QByteArray body = randomBytes(1024 * 1024, 8);
    TestServer::Response response;
    response.body = body;
    response.ranges = true;
    // 98304 bytes an answer: ten answers make 983040 of the 1048576 bytes and an eleventh brings
    // the rest. That is far beyond the four attempts allowed without progress.
    response.closeAfter = 96 * 1024;
    m_server->route("GET", "/file", response);

    auto download = makeDownload();
    QSignalSpy finished(download.get(), &Download::finished);
    QSignalSpy retries(download.get(), &Download::retrying);
    download->start(m_server->url("/file"), m_path);
    QVERIFY(finished.wait(20000));
    QCOMPARE(readFile(m_path), body);
    QVERIFY(m_server->requests("/file").size() >= 10);
    // The count starts afresh after every attempt that got further.
    for (const QList<QVariant> &retry : std::as_const(retries))
        QCOMPARE(retry.at(0).toInt(), 1);
}

void TestDownload::rangeIgnoredStartsOver()
{
    const QByteArray body = randomBytes(1024 * 1024, 2);
    // Counts requests across calls of the handler, which the server runs anew for each request.
    int answered = 0;
    // The first answer breaks off; the next ignores the Range and sends everything with 200.
    m_server->route("GET", "/file", [&](const TestServer::Request &) {
        TestServer::Response response;
        response.body = body;
        if (answered++ == 0)
            response.closeAfter = 300 * 1024;
        return response;
    });

    auto download = makeDownload();
    QSignalSpy finished(download.get(), &Download::finished);
    download->start(m_server->url("/file"), m_path);
    QVERIFY(finished.wait(20000));
    // Appending the second answer to the 307200 bytes already kept would give 1355776 bytes
    // instead of 1048576. The file must be emptied and the digest begun again together, or one of
    // these two checks fails.
    QCOMPARE(readFile(m_path), body);
    QCOMPARE(download->hexDigest(), Sha256::hex(body));
    const QList<TestServer::Request> requests = m_server->requests("/file");
    // The retry asked for the rest, and took the whole body when that is what came. Qt may
    // send the broken request once more on its own before the retry, without a Range.
    QVERIFY(requests.size() >= 2);
    QVERIFY(std::any_of(requests.cbegin() + 1, requests.cend(), [](const TestServer::Request &r) {
        return rangeStart(r) > 0;
    }));
}

void TestDownload::givesUpAfterThreeRetries_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("error");
    // Four attempts are the first one and the three retries.
    QTest::newRow("reset every time")
        << QStringLiteral("reset") << QStringLiteral("connection lost after 4 attempts");
    QTest::newRow("closed every time")
        << QStringLiteral("close") << QStringLiteral("connection lost after 4 attempts");
    // The 0.3 comes from the setStallTimeout(300) of the test, so the two have to change together.
    QTest::newRow("stalls every time")
        << QStringLiteral("stall") << QStringLiteral("no data received for 0.3 seconds");
    // The empty error marks a row whose text is only searched for the HTTP reason phrase instead
    // of being compared whole.
    QTest::newRow("503 every time") << QStringLiteral("503") << QString();
}

void TestDownload::givesUpAfterThreeRetries()
{
    QFETCH(QString, fault);
    QFETCH(QString, error);
    TestServer::Response response;
    response.body = randomBytes(512 * 1024, 3);
    // Every attempt starts over and breaks at the same place: none gets any further.
    if (fault == QLatin1String("reset"))
        response.resetAfter = 1000;
    else if (fault == QLatin1String("close"))
        response.closeAfter = 1000;
    else if (fault == QLatin1String("stall"))
        response.stallAfter = 1000;
    else
        response.status = 503;
    m_server->route("GET", "/file", response);

    auto download = makeDownload();
    // Has to be set before start(); only the row that stalls gets to it, the others break by
    // themselves.
    download->setStallTimeout(300);
    QSignalSpy finished(download.get(), &Download::finished);
    QSignalSpy failed(download.get(), &Download::failed);
    QSignalSpy retries(download.get(), &Download::retrying);
    download->start(m_server->url("/file"), m_path);
    QVERIFY(failed.wait(20000));
    QCOMPARE(finished.size(), 0);
    QCOMPARE(failed.size(), 1);
    // The failed signal carries the kind of failure first and the text for the user second.
    const QString reported = failed.at(0).at(1).toString();
    if (error.isEmpty())
        QVERIFY2(reported.contains(QLatin1String("Service Unavailable")), qPrintable(reported));
    else
        QCOMPARE(reported, error);
    QCOMPARE(retries.size(), 3);
    // Here the count runs 1, 2, 3, unlike in keepsAtItWhileGettingFurther(), because no attempt
    // gets beyond the first 1000 bytes.
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(retries.at(i).at(0).toInt(), i + 1);
        QCOMPARE(retries.at(i).at(1).toInt(), 3);
    }
    // Nothing is left of the attempts.
    QVERIFY(!QFileInfo::exists(m_path));
    QVERIFY(!QFileInfo::exists(m_path + QStringLiteral(".source")));
    QVERIFY(!download->isRunning());
}

void TestDownload::serverErrorThenSuccess()
{
    const QByteArray body = randomBytes(64 * 1024, 4);
    int answered = 0;
    m_server->route("GET", "/file", [&](const TestServer::Request &) {
        TestServer::Response response;
        // The order of these two lines matters. The first request reads 0 and gets "busy", and the
        // increment leaves 1, which the next line turns into 502. The second request leaves 2 and
        // so gets 200.
        response.body = answered++ == 0 ? QByteArray("busy") : body;
        response.status = answered == 1 ? 502 : 200;
        return response;
    });
    auto download = makeDownload();
    QSignalSpy finished(download.get(), &Download::finished);
    QSignalSpy retries(download.get(), &Download::retrying);
    download->start(m_server->url("/file"), m_path);
    QVERIFY(finished.wait(10000));
    // A 5xx status counts as passing trouble and is retried, where the 404 of clientErrorIsFinal()
    // ends the download at once.
    QCOMPARE(retries.size(), 1);
    // The error page never reached the file.
    QCOMPARE(readFile(m_path), body);
}

void TestDownload::clientErrorIsFinal()
{
    TestServer::Response missing;
    missing.status = 404;
    missing.body = "Not Found";
    m_server->route("GET", "/file", missing);
    auto download = makeDownload();
    QSignalSpy failed(download.get(), &Download::failed);
    QSignalSpy retries(download.get(), &Download::retrying);
    download->start(m_server->url("/file"), m_path);
    QVERIFY(failed.wait(10000));
    // A final status is reported as Http, which sets it apart from Refused, used for answers
    // turned down by a bound or an address rule.
    QCOMPARE(failed.at(0).at(0).value<Download::Failure>(), Download::Failure::Http);
    QCOMPARE(retries.size(), 0);
    QCOMPARE(m_server->requests("/file").size(), 1);
    // Not even the folder for the file was made.
    QVERIFY(!QFileInfo::exists(QFileInfo(m_path).path()));
}

void TestDownload::cancelRemovesFile_data()
{
    QTest::addColumn<bool>("duringPause");
    QTest::newRow("while receiving") << false;
    QTest::newRow("while waiting to retry") << true;
}

void TestDownload::cancelRemovesFile()
{
    QFETCH(bool, duringPause);
    TestServer::Response response;
    response.body = randomBytes(1024 * 1024, 5);
    if (duringPause)
        response.closeAfter = 200 * 1024;
    else
        response.stallAfter = 200 * 1024;
    m_server->route("GET", "/file", response);

    auto download = makeDownload();
    // Replaces the short pauses by a minute each, so that the download is surely still waiting
    // when cancel() is called and no retry can start during the test.
    download->setRetryPauses({ 60000, 60000, 60000 });
    QSignalSpy cancelled(download.get(), &Download::cancelled);
    QSignalSpy finished(download.get(), &Download::finished);
    QSignalSpy failed(download.get(), &Download::failed);
    QSignalSpy retries(download.get(), &Download::retrying);
    // With an identity the part would be kept if the download were merely destroyed. Passing one
    // here shows that cancel() removes the part and its note all the same.
    download->start(m_server->url("/file"), m_path, "identity");
    // The retrying signal tells that the pause has begun. In the other row, 102400 bytes on disk
    // tell that receiving is under way, well before the stall at 204800.
    if (duringPause)
        QVERIFY(retries.wait(10000));
    else
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(m_path).size() >= 100 * 1024, 10000);
    QVERIFY(download->isRunning());

    download->cancel();
    // No event loop runs between the call and this check, so cancel() has to emit its signal
    // before it returns.
    QCOMPARE(cancelled.size(), 1);
    QVERIFY(!download->isRunning());
    QVERIFY(!QFileInfo::exists(m_path));
    QVERIFY(!QFileInfo::exists(m_path + QStringLiteral(".source")));
    // The connection is let go, and nothing else is reported or asked for afterwards.
    QTRY_COMPARE(m_server->openConnections(), 0);
    const int requests = m_server->requests("/file").size();
    // Lets the event loop run, so that a late signal or a leftover retry timer would show up in
    // the counts below.
    QTest::qWait(200);
    QCOMPARE(m_server->requests("/file").size(), requests);
    QCOMPARE(finished.size() + failed.size(), 0);
    QCOMPARE(cancelled.size(), 1);
}

void TestDownload::partialFileOfEarlierRun_data()
{
    QTest::addColumn<QByteArray>("earlierIdentity");
    QTest::addColumn<bool>("resumed");
    // The identity is compared as a whole: a change after the line break alone, as in the next
    // row, already makes the part worthless.
    QTest::newRow("same identity") << QByteArray("url\ndigest") << true;
    QTest::newRow("other identity") << QByteArray("url\nother digest") << false;
    QTest::newRow("no identity note") << QByteArray() << false;
}

void TestDownload::partialFileOfEarlierRun()
{
    QFETCH(QByteArray, earlierIdentity);
    QFETCH(bool, resumed);
    const QByteArray body = randomBytes(1024 * 1024, 6);
    TestServer::Response response;
    response.body = body;
    response.ranges = true;
    response.stallAfter = 300 * 1024;
    m_server->route("GET", "/file", response);

    // An earlier run quits in the middle: its file stays, with the note of what it was.
    {
        // Destroyed at the end of this block without cancel(), as when the program quits during a
        // transfer.
        auto earlier = makeDownload();
        earlier->start(m_server->url("/file"), m_path, earlierIdentity);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(m_path).size() >= 100 * 1024, 10000);
    }
    // Measured once the earlier download is gone and nothing writes any more. Where a part is kept
    // it lies between 102400 and 307200 bytes depending on timing, so the checks below use this
    // value and no constant. A missing file gives 0.
    const qint64 kept = QFileInfo(m_path).size();
    if (earlierIdentity.isEmpty()) {
        // Without an identity nobody could recognise the file later: it is not kept.
        QVERIFY(!QFileInfo::exists(m_path));
    } else {
        QVERIFY(kept > 0);
        QCOMPARE(readFile(m_path + QStringLiteral(".source")), earlierIdentity);
    }

    // The route is set again without the stall, and the log is cleared so that the first request
    // seen below belongs to the second run.
    response.stallAfter = -1;
    m_server->route("GET", "/file", response);
    m_server->clearRequests();
    auto download = makeDownload();
    QSignalSpy finished(download.get(), &Download::finished);
    QSignalSpy progress(download.get(), &Download::progress);
    download->start(m_server->url("/file"), m_path, "url\ndigest");
    QVERIFY(finished.wait(10000));
    QCOMPARE(readFile(m_path), body);
    QCOMPARE(download->hexDigest(), Sha256::hex(body));
    QVERIFY(!QFileInfo::exists(m_path + QStringLiteral(".source")));
    QCOMPARE(m_server->requests("/file").size(), 1);
    // Resuming shows on both sides: the server is asked from the first missing byte on, and
    // resumedFrom() names the same offset. A part that is not recognised leads to a request
    // without a Range and to 0.
    QCOMPARE(rangeStart(m_server->requests("/file").at(0)), resumed ? kept : qint64(-1));
    QCOMPARE(download->resumedFrom(), resumed ? kept : qint64(0));
    // Progress counts the whole file, the kept part included.
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.constLast().at(0).toLongLong(), qint64(body.size()));
    QCOMPARE(progress.constLast().at(1).toLongLong(), qint64(body.size()));
}

void TestDownload::progressWithSpeed()
{
    // The body is three times this, so the transfer takes about three seconds, long enough for a
    // speed and then a time left to be reported.
    constexpr qint64 RATE = 512 * 1024;
    TestServer::Response response;
    response.body = randomBytes(3 * RATE, 7);
    response.bytesPerSecond = RATE;
    m_server->route("GET", "/file", response);

    auto download = makeDownload();
    QList<TransferProgress> reports;
    QList<qint64> times;
    QElapsedTimer clock;
    connect(download.get(), &Download::progressed, this, [&](const TransferProgress &p) {
        reports.append(p);
        times.append(clock.elapsed());
    });
    QSignalSpy finished(download.get(), &Download::finished);
    clock.start();
    download->start(m_server->url("/file"), m_path);
    QVERIFY(finished.wait(20000));

    QVERIFY(reports.size() >= 4);
    // A few reports a second at most (the last one, at 100 %, may come early).
    for (int i = 1; i + 1 < times.size(); ++i)
        QVERIFY2(times.at(i) - times.at(i - 1) >= 200, qPrintable(QString::number(i)));
    QCOMPARE(reports.constLast().received, response.body.size());
    QCOMPARE(reports.constLast().total, response.body.size());
    // No speed before there is a second of history; then about the server's rate.
    QCOMPARE(reports.constFirst().bytesPerSecond, qint64(-1));
    bool sawSpeed = false;
    bool sawTimeLeft = false;
    for (int i = 0; i < reports.size(); ++i) {
        const TransferProgress &p = reports.at(i);
        if (p.bytesPerSecond > 0) {
            sawSpeed = true;
            // Half to double the rate is accepted, that is 262144 to 1048576 bytes a second, since
            // timers and socket buffers make single measurements uneven.
            QVERIFY2(p.bytesPerSecond > RATE / 2 && p.bytesPerSecond < RATE * 2,
                qPrintable(QString::number(p.bytesPerSecond)));
        }
        if (p.secondsLeft >= 0) {
            sawTimeLeft = true;
            // A time left may come only after about two seconds. By then some 1.1 seconds of the
            // three seconds of data remain, so an estimate above 2 would be wrong.
            QVERIFY(times.at(i) >= 1900);
            QVERIFY(p.secondsLeft <= 2);
        }
    }
    // Without these two checks the loop would also pass if no report ever carried a speed or a
    // time left.
    QVERIFY(sawSpeed);
    QVERIFY(sawTimeLeft);
}

void TestDownload::refusalRemovesResumablePart_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error");
    QTest::newRow("whole size of the resumed part above the bound")
        << QStringLiteral("/huge-part") << BoundedReply::tooLargeText(BoundedReply::Kind::Jar);
    QTest::newRow("redirect to a local file")
        << QStringLiteral("/to-file") << BoundedReply::refusedUrlText(BoundedReply::Kind::Jar);
}

void TestDownload::refusalRemovesResumablePart()
{
    QFETCH(QString, path);
    QFETCH(QString, error);
    TestServer::Response hugePart;
    // The range starts at 5, just behind the five bytes of "hello" kept on disk, so it fits the
    // request. The Content-Length is only 5 as well. What breaks the bound is the total after the
    // slash, 100000000000, which must be judged as the size of the whole file.
    hugePart.raw = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5-9/100000000000\r\n"
                   "Content-Length: 5\r\n\r\nworld";
    m_server->route("GET", "/huge-part", hugePart);
    m_server->route("GET",
        "/to-file",
        TestServer::Response::redirect(QUrl(QStringLiteral("file:///etc/hostname"))));
    // A part of an earlier run that this start would resume.
    QVERIFY(writeFile(m_path, "hello"));
    QVERIFY(writeFile(m_path + QStringLiteral(".source"), "url\ndigest"));

    auto download = makeDownload();
    download->setKind(BoundedReply::Kind::Jar);
    QSignalSpy finished(download.get(), &Download::finished);
    QSignalSpy failed(download.get(), &Download::failed);
    download->start(m_server->url(path), m_path, "url\ndigest");
    QVERIFY(failed.wait(10000));
    // A refusal is final, so the part goes too: resuming it later would only lead to the same
    // answer.
    QCOMPARE(failed.first().at(0).value<Download::Failure>(), Download::Failure::Refused);
    QCOMPARE(failed.first().at(1).toString(), error);
    QCOMPARE(finished.size(), 0);
    QVERIFY(!QFileInfo::exists(m_path));
    QVERIFY(!QFileInfo::exists(m_path + QStringLiteral(".source")));
}

void TestDownload::redirectsHopByHop_data()
{
    // Each hop as "<path> <status> <Location>"; the last path serves the file.
    QTest::addColumn<QStringList>("hops");
    QTest::addColumn<bool>("resumed");
    QTest::newRow("one 302") << QStringList { QStringLiteral("/file 302 /moved/file") } << false;
    // "%1" becomes the server's address, "c" is resolved against /b to /c, and the query and
    // fragment leave the path at /d. The chain is therefore /file, /b, /c, /d, /moved/file: four
    // hops and five requests.
    QTest::newRow("chain of every kind, relative locations too")
        << QStringList { QStringLiteral("/file 301 %1/b"),
               QStringLiteral("/b 303 c"),
               QStringLiteral("/c 307 /d?x=1#part"),
               QStringLiteral("/d 308 /moved/file") }
        << false;
    QTest::newRow("resumed behind a redirect")
        << QStringList { QStringLiteral("/file 302 /moved/file") } << true;
}

void TestDownload::redirectsHopByHop()
{
    QFETCH(QStringList, hops);
    QFETCH(bool, resumed);
    // Larger than the read buffer several times over.
    const QByteArray body = randomBytes(5 * BoundedReply::READ_BUFFER_SIZE + 11, 12);
    for (const QString &hop : std::as_const(hops)) {
        const QStringList parts = hop.split(QLatin1Char(' '));
        QString location = parts.at(2);
        // Only filled in where there is a placeholder, as QString::arg() warns when it finds none.
        if (location.contains(QLatin1String("%1")))
            location = location.arg(m_server->url().toString());
        const QUrl to(location);
        m_server->route(
            "GET", parts.at(0), TestServer::Response::redirect(to, parts.at(1).toInt()));
    }
    TestServer::Response file;
    file.body = body;
    file.ranges = true;
    m_server->route("GET", "/moved/file", file);
    constexpr qint64 KEPT = 300000;
    if (resumed) {
        // The part has to be the true beginning of the body, because its bytes go into the final
        // file and the digest unchanged.
        QVERIFY(writeFile(m_path, body.left(KEPT)));
        QVERIFY(writeFile(m_path + QStringLiteral(".source"), "identity"));
    }

    auto download = makeDownload();
    download->setKind(BoundedReply::Kind::Jar);
    QSignalSpy finished(download.get(), &Download::finished);
    QSignalSpy failed(download.get(), &Download::failed);
    download->start(m_server->url("/file"), m_path, "identity");
    QVERIFY(finished.wait(20000));
    QCOMPARE(failed.size(), 0);
    QCOMPARE(readFile(m_path), body);
    QCOMPARE(download->hexDigest(), Sha256::hex(body));
    QCOMPARE(download->resumedFrom(), resumed ? KEPT : qint64(0));

    // The server saw each hop as a request of its own, the Range on every one of them.
    const QList<TestServer::Request> requests = m_server->requests();
    QCOMPARE(requests.size(), hops.size() + 1);
    QCOMPARE(requests.constLast().path, QStringLiteral("/moved/file"));
    // A Range left out on a later hop would bring the whole file from its last address, and the
    // kept part would be of no use.
    for (const TestServer::Request &request : requests)
        QCOMPARE(rangeStart(request), resumed ? KEPT : qint64(-1));
    // urls() lists the address given to start() as well as each one a redirect led to, hence one
    // more than the hops.
    QCOMPARE(download->urls().size(), hops.size() + 1);
    QCOMPARE(download->urls().constLast(), m_server->url("/moved/file"));
    // Every hop was a reply of the launcher's own, none followed by Qt inside one reply, and
    // each held to the read buffer.
    QCOMPARE(m_network->replies.size(), hops.size() + 1);
    for (const RecordingNetwork::Reply &reply : std::as_const(m_network->replies)) {
        // With Qt following redirects itself, Download could not check an address before it is
        // asked for.
        QCOMPARE(reply.redirectPolicy.toInt(), int(QNetworkRequest::ManualRedirectPolicy));
        QCOMPARE(reply.readBufferSize, BoundedReply::READ_BUFFER_SIZE);
    }
}

void TestDownload::redirectRefused_data()
{
    QTest::addColumn<QString>("target"); // where /file redirects to; "%1" is the server
    QTest::addColumn<Download::Failure>("failure");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("requests");
    const QString schemes = BoundedReply::refusedUrlText(BoundedReply::Kind::Jar);
    // /file and the hops 1 to MAX_REDIRECTS are all requested. The redirect the last hop answers
    // with is one too many, so the limit is found before /real is asked for.
    QTest::newRow("a chain one hop too long")
        << QStringLiteral("%1/hop/1") << Download::Failure::Http << Download::redirectsText()
        << Download::MAX_REDIRECTS + 1;
    QTest::newRow("to itself without end")
        << QStringLiteral("%1/file") << Download::Failure::Http << Download::redirectsText()
        << Download::MAX_REDIRECTS + 1;
    // One request only: the target is judged from the Location header and never opened.
    QTest::newRow("to a local file")
        << QStringLiteral("file:///etc/passwd") << Download::Failure::Refused << schemes << 1;
    QTest::newRow("to ftp") << QStringLiteral("ftp://127.0.0.1/file") << Download::Failure::Refused
                            << schemes << 1;
    // The target here is no address but a mark, which the test replaces by one on the plain
    // server.
    QTest::newRow("from https to plain http") << QStringLiteral("https") << Download::Failure::Http
                                              << Download::insecureRedirectText() << 1;
}

void TestDownload::redirectRefused()
{
    QFETCH(QString, target);
    QFETCH(Download::Failure, failure);
    QFETCH(QString, error);
    QFETCH(int, requests);
    // /hop/1 .. /hop/<MAX_REDIRECTS> lead on to the next, the last one to the file: one too
    // many after /file.
    for (int i = 1; i <= Download::MAX_REDIRECTS; ++i) {
        const QString next = i < Download::MAX_REDIRECTS ? QStringLiteral("/hop/%1").arg(i + 1)
                                                         : QStringLiteral("/real");
        m_server->route("GET",
            QStringLiteral("/hop/%1").arg(i),
            TestServer::Response::redirect(m_server->url(next)));
    }
    m_server->route("GET", "/real", TestServer::Response::json("the file"));
    TestServer secure(TestServer::Mode::Https);
    TestServer *origin = m_server.get();
    // In this row the roles are split: the https server answers /file, and the plain one holds the
    // target. Its certificate has to be accepted first, or the request would fail in the TLS
    // handshake and never see the redirect.
    if (target == QLatin1String("https")) {
        QVERIFY(secure.listen());
        secure.trustCertificate();
        origin = &secure;
        target = m_server->url("/real").toString();
    }
    origin->route("GET",
        "/file",
        TestServer::Response::redirect(
            QUrl(target.contains(QLatin1String("%1")) ? target.arg(m_server->url().toString())
                                                      : target)));

    auto download = makeDownload();
    download->setKind(BoundedReply::Kind::Jar);
    QSignalSpy finished(download.get(), &Download::finished);
    QSignalSpy failed(download.get(), &Download::failed);
    download->start(origin->url("/file"), m_path);
    QVERIFY(failed.wait(10000));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().at(0).value<Download::Failure>(), failure);
    QCOMPARE(failed.first().at(1).toString(), error);
    QCOMPARE(finished.size(), 0);
    // Both servers are counted in the https row, so a request that did follow the redirect to the
    // plain server would show up as a second one.
    QCOMPARE(
        origin->requests().size() + (origin == m_server.get() ? 0 : m_server->requests().size()),
        requests);
    QVERIFY(m_server->requests("/real").isEmpty());
    QVERIFY(!QFileInfo::exists(m_path));
}

// Cut by a stall, not a close: Qt sends a request once more by itself when a connection
// closes early, which would blur the count of the launcher's own attempts.
constexpr int STALL = 100;

void TestDownload::hostileServersEnd_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("maxRequests");
    // The first request comes on top of these, so a server that brings no real progress sees at
    // most 1 + 3 = 4.
    const int retries = int(SHORT_PAUSES.size());
    const QString stalled = Download::stallText(STALL);
    QTest::newRow("206 with a wrong Content-Range to every request") << QStringLiteral(
        "wrong range") << Download::startOversText() << 1 + Download::MAX_START_OVERS;
    // Ten bytes are more than nothing but less than PROGRESS_STEP, so they must not start the
    // count of retries afresh. Otherwise a server could keep the download going for as long as the
    // file lasts.
    QTest::newRow("ten more bytes per attempt, with Range")
        << QStringLiteral("ten bytes, ranges") << stalled << 1 + retries;
    QTest::newRow("ten more bytes per attempt, whole body each time")
        << QStringLiteral("ten bytes, whole") << stalled << 1 + retries;
    // Here each attempt does gain enough to start the retry count afresh, so only the cap on all
    // attempts together can end the download.
    QTest::newRow("real progress every attempt, but never the end") << QStringLiteral(
        "steps") << Download::attemptsText(Download::MAX_ATTEMPTS) << Download::MAX_ATTEMPTS;
    // The single request is enough: running out of the progress time ends the download without a
    // retry.
    QTest::newRow("a trickle that never stalls")
        << QStringLiteral("trickle") << Download::noProgressText(1000) << 1;
}

void TestDownload::hostileServersEnd()
{
    QFETCH(QString, server);
    QFETCH(QString, error);
    QFETCH(int, maxRequests);
    // Has to be larger than MAX_ATTEMPTS times what one attempt of "steps" delivers, PROGRESS_STEP
    // + 1024 bytes, or that row would finish instead of failing.
    const QByteArray body = randomBytes(8 * 1024 * 1024, 13);
    int answered = 0;
    m_server->route("GET", "/file", [&](const TestServer::Request &) {
        TestServer::Response response;
        response.body = body;
        ++answered;
        if (server == QLatin1String("wrong range")) {
            // Claims to start at byte 5 although the first request asks for the whole file. Bytes
            // from a wrong place must not be written, so each such answer makes the download start
            // over.
            response.raw = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5-9/100\r\n"
                           "Content-Length: 5\r\n\r\nhello";
        } else if (server == QLatin1String("ten bytes, ranges")) {
            response.ranges = true;
            response.stallAfter = 10;
        } else if (server == QLatin1String("ten bytes, whole")) {
            // Without ranges each answer begins at byte 0, so the cut moves on with the count: 10,
            // 20, 30, 40. Each attempt ends ten bytes further than the one before.
            response.stallAfter = 10 * answered;
        } else if (server == QLatin1String("steps")) {
            response.ranges = true;
            response.stallAfter = Download::PROGRESS_STEP + 1024;
        } else {
            // At 2000 bytes a second the 8388608 bytes would take about 70 minutes, though data
            // keeps coming and silence never lasts long.
            response.bytesPerSecond = 2000;
        }
        return response;
    });

    auto download = makeDownload();
    download->setKind(BoundedReply::Kind::Jar);
    download->setStallTimeout(STALL);
    // The stall timeout ends a silence, this one ends a transfer that keeps moving but gains too
    // little. Only the trickle gets to it, as the other rows stall after 100 ms or are answered at
    // once.
    download->setProgressTimeout(1000);
    QSignalSpy finished(download.get(), &Download::finished);
    QSignalSpy failed(download.get(), &Download::failed);
    download->start(m_server->url("/file"), m_path, "identity");
    QVERIFY(failed.wait(30000));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().at(1).toString(), error);
    QCOMPARE(finished.size(), 0);
    const int requests = int(m_server->requests("/file").size());
    // An upper bound and not an exact count: what matters is that the download ends by itself
    // within it.
    QVERIFY2(requests <= maxRequests, qPrintable(QString::number(requests)));
    // The identity given to start() would allow the part to be kept, but a download that has
    // failed for good leaves nothing behind.
    QVERIFY(!QFileInfo::exists(m_path));
    QVERIFY(!QFileInfo::exists(m_path + QStringLiteral(".source")));
    QVERIFY(!download->isRunning());
}

void TestDownload::neverWritesThroughALink_data()
{
    QTest::addColumn<bool>("ranges");
    QTest::addColumn<bool>("hardLink");
    QTest::newRow("symbolic link, server resumes") << true << false;
    QTest::newRow("symbolic link, server sends the whole file") << false << false;
    QTest::newRow("hard link, server resumes") << true << true;
}

void TestDownload::neverWritesThroughALink()
{
    QFETCH(bool, ranges);
    QFETCH(bool, hardLink);
    const QByteArray body = randomBytes(1024 * 1024, 14);
    TestServer::Response response;
    response.body = body;
    response.ranges = ranges;
    m_server->route("GET", "/file", response);
    // Someone else's file outside, and in place of a part of an earlier run a link to it, with
    // the note that would have the part resumed.
    const QString outside = m_dir->filePath(QStringLiteral("outside/precious"));
    const QByteArray precious = randomBytes(3000, 15);
    QVERIFY(writeFile(outside, precious));
    // Neither link() nor QFile::link() makes missing folders, and at this point "sub" does not
    // exist yet.
    QVERIFY(QDir().mkpath(QFileInfo(m_path).path()));
    // A hard link looks like any other regular file, so a check for symbolic links does not find
    // it; only the link count gives it away.
    if (hardLink)
        QCOMPARE(
            ::link(QFile::encodeName(outside).constData(), QFile::encodeName(m_path).constData()),
            0);
    else
        QVERIFY(QFile::link(outside, m_path));
    QVERIFY(writeFile(m_path + QStringLiteral(".source"), "identity"));

    auto download = makeDownload();
    QSignalSpy finished(download.get(), &Download::finished);
    download->start(m_server->url("/file"), m_path, "identity");
    QVERIFY(finished.wait(20000));
    // Appending to the link or truncating it would both change these 3000 bytes. They stay the
    // same only if the link is removed and a new file is made in its place.
    QCOMPARE(readFile(outside), precious);
    QVERIFY(!QFileInfo(outside).isSymLink());
    QVERIFY(!QFileInfo(m_path).isSymLink());
    QVERIFY(QFileInfo(m_path).isFile());
    QCOMPARE(readFile(m_path), body);
    QCOMPARE(download->hexDigest(), Sha256::hex(body));
    // Started over: the link's bytes were not taken for a part.
    QCOMPARE(download->resumedFrom(), qint64(0));
    QCOMPARE(rangeStart(m_server->requests("/file").constFirst()), qint64(-1));
}

// Row one keeps 3 MiB of 3.5 MiB: about 1 MiB is free and 0.5 MiB is missing. Row two keeps 1 MiB
// of 4.5 MiB: about 3 MiB is free and 3.5 MiB is missing. Taking the part off twice would leave
// 2.5 MiB there and let it pass wrongly.
void TestDownload::freeSpaceCountsResumedPartOnce_data()
{
    // On a file system of 4 MiB that holds only the part: what is kept, the whole size.
    QTest::addColumn<qint64>("kept");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<bool>("fits");

    // The whole would not fit beside the part, the rest does.
    QTest::newRow("rest fits") << qint64(3 << 20) << qint64(3584 << 10) << true;
    // The rest alone is more than is free, though less once the part were counted twice.
    QTest::newRow("rest does not fit") << qint64(1 << 20) << qint64(4608 << 10) << false;
}

void TestDownload::freeSpaceCountsResumedPartOnce()
{
    QFETCH(qint64, kept);
    QFETCH(qint64, total);
    QFETCH(bool, fits);
    if (m_small.isEmpty())
        QSKIP("needs a private mount namespace to make a small file system in");

    // The small file system outlives a row, unlike the folder that init() makes, so each row has
    // to clear its own files.
    const QString path = m_small + QStringLiteral("/file.part");
    // Whatever an earlier row left.
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".source"));
    const QByteArray body = randomBytes(total, 11);
    QVERIFY(writeFile(path, body.left(kept)));
    QVERIFY(writeFile(path + QStringLiteral(".source"), "url\ndigest"));
    // Taken after the part is written, because the free space then no longer includes the bytes
    // the part uses.
    const qint64 free = QStorageInfo(m_small).bytesAvailable();
    // What the rows rely on: the part is on this file system and the rest fits or not.
    QVERIFY(free < total);
    QCOMPARE(total - kept <= free, fits);
    // True in both rows, so that counting the part twice would accept both; the first row even
    // gives a negative number, 3.5 - 6 MiB.
    QCOMPARE(total - 2 * kept <= free, true);

    TestServer::Response response;
    response.body = body;
    response.ranges = true;
    m_server->route("GET", "/file", response);
    auto download = makeDownload();
    download->setKind(BoundedReply::Kind::Jar);
    QSignalSpy finished(download.get(), &Download::finished);
    QSignalSpy failed(download.get(), &Download::failed);
    download->start(m_server->url("/file"), path, "url\ndigest");
    // Waits for either outcome, so a wrong one fails the checks below at once instead of running
    // into the timeout.
    QTRY_VERIFY_WITH_TIMEOUT(finished.size() + failed.size() > 0, 10000);
    if (fits) {
        QCOMPARE(failed.size(), 0);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(download->resumedFrom(), kept);
        QCOMPARE(readFile(path), body);
    } else {
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().at(0).value<Download::Failure>(), Download::Failure::Refused);
        // The text names the space still needed, here 3.5 MiB, and not the size of the whole file.
        QCOMPARE(failed.first().at(1).toString(),
            BoundedReply::noSpaceText(BoundedReply::Kind::Jar, total - kept));
        QCOMPARE(finished.size(), 0);
    }
    // The Range is asked for in both rows, so the space is judged once the answer has told the
    // total size and not before the request.
    QCOMPARE(rangeStart(m_server->requests("/file").at(0)), kept);
    // Destroyed before its files are removed: a deleted file that is still open keeps its space,
    // which the next row needs.
    download.reset();
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".source"));
}

void TestDownload::keptPartHashedInTheBackground_data()
{
    QTest::addColumn<QString>("end"); // how the start ends: "finish", "cancel", "destroy"
    QTest::newRow("resumed to the end") << QStringLiteral("finish");
    QTest::newRow("cancelled while the part is hashed") << QStringLiteral("cancel");
    QTest::newRow("destroyed while the part is hashed") << QStringLiteral("destroy");
}

void TestDownload::keptPartHashedInTheBackground()
{
    QFETCH(QString, end);
    // The kept 5 MiB are large enough to be hashed in more than one step, which the count of
    // checkingPart signals below depends on.
    const QByteArray body = randomBytes(6 * 1024 * 1024, 21);
    const qint64 kept = 5 * 1024 * 1024;
    QDir().mkpath(QFileInfo(m_path).path());
    QVERIFY(writeFile(m_path, body.left(kept)));
    QVERIFY(writeFile(m_path + QStringLiteral(".source"), "url\ndigest"));
    TestServer::Response response;
    response.body = body;
    response.ranges = true;
    m_server->route("GET", "/file", response);

    auto download = makeDownload();
    QSignalSpy checking(download.get(), &Download::checkingPart);
    QSignalSpy finished(download.get(), &Download::finished);
    QSignalSpy failed(download.get(), &Download::failed);
    QSignalSpy cancelled(download.get(), &Download::cancelled);
    download->start(m_server->url("/file"), m_path, "url\ndigest");
    // start() returns before the part is read: its progress comes through the event loop.
    QCOMPARE(checking.size(), 0);
    QVERIFY(download->isRunning());

    if (end == QLatin1String("finish")) {
        QVERIFY(finished.wait(10000));
        QCOMPARE(download->hexDigest(), Sha256::hex(body));
        QCOMPARE(download->resumedFrom(), kept);
        QCOMPARE(rangeStart(m_server->requests("/file").at(0)), kept);
        // Several steps, growing, to the whole part, all before the request.
        QVERIFY(checking.size() >= 2);
        qint64 last = 0;
        for (const QList<QVariant> &step : checking) {
            // Each step reports the bytes hashed so far and the size of the part. Strictly growing
            // values also rule out a report that comes twice.
            QVERIFY(step.at(0).toLongLong() > last);
            last = step.at(0).toLongLong();
            QCOMPARE(step.at(1).toLongLong(), kept);
        }
        QCOMPARE(last, kept);
        QCOMPARE(readFile(m_path), body);
        return;
    }
    // cancel() has to remove the part even while the hashing thread may still be reading it.
    if (end == QLatin1String("cancel")) {
        download->cancel();
        QCOMPARE(cancelled.size(), 1);
        QVERIFY(!QFileInfo::exists(m_path));
    } else {
        // Destruction stops the hashing too, but unlike cancel() it must leave the part untouched,
        // not shortened or half rewritten.
        download.reset();
        // Kept with its note for the next start.
        QCOMPARE(readFile(m_path), body.left(kept));
        QCOMPARE(readFile(m_path + QStringLiteral(".source")), QByteArray("url\ndigest"));
    }
    // Whatever the hashing thread had posted is dropped, and no request goes out.
    const int reports = int(checking.size());
    // Delivers whatever is still queued. A report posted by the thread before it stopped would
    // raise the count here, or reach an object that no longer exists.
    QCoreApplication::processEvents();
    QCOMPARE(checking.size(), reports);
    QCOMPARE(finished.size() + failed.size(), 0);
    QCOMPARE(m_server->requests("/file").size(), 0);
}

void TestDownload::statedLengthBoundedByDisk_data()
{
    QTest::addColumn<qint64>("length");
    QTest::addColumn<bool>("small");
    QTest::addColumn<bool>("refused");
    // Widened before the shift, since 2 * GiB is 2147483648 and already too large for a 32-bit
    // int.
    const qint64 GiB = qint64(1) << 30;
    QTest::newRow("2 GiB with room") << 2 * GiB << false << false;
    QTest::newRow("2 GiB without room") << 2 * GiB << true << true;
    // Refused whatever room the disk has: this length is above the bound for a jar, so the text
    // speaks of size and not of space.
    QTest::newRow("past any file of ours") << 65 * GiB << false << true;
}

void TestDownload::statedLengthBoundedByDisk()
{
    QFETCH(qint64, length);
    QFETCH(bool, small);
    QFETCH(bool, refused);
    QString path = m_path;
    if (small) {
        if (m_small.isEmpty())
            QSKIP("needs a private mount namespace to make a small file system in");
        path = m_small + QStringLiteral("/stated.part");
    } else if (!refused && !SizeBound::hasFreeSpace(m_dir->path(), length)) {
        // Without the room the length would be refused rightly, and the row would report a failure
        // that lies in the machine and not in the code.
        QSKIP("the temporary folder has not room for the stated length");
    }
    // The head states the length and then nothing comes: a length taken ends in a stall.
    m_server->route("GET", "/file", TestServer::Response::announcing(length));
    auto download = makeDownload();
    download->setKind(BoundedReply::Kind::Jar);
    // With no pauses there are no retries, so the first stall is final and the failure seen is
    // that of the first answer.
    download->setRetryPauses({});
    download->setStallTimeout(200);
    QSignalSpy failed(download.get(), &Download::failed);
    download->start(m_server->url("/file"), path);
    QVERIFY(failed.wait(10000));
    const auto failure = failed.first().at(0).value<Download::Failure>();
    // Stalled is the good outcome of the row with room: the length was accepted and the download
    // went on to wait for a body that never comes.
    QCOMPARE(failure, refused ? Download::Failure::Refused : Download::Failure::Stalled);
    // Nothing is kept beforehand here, so the space asked for is the whole stated length, unlike
    // in freeSpaceCountsResumedPartOnce().
    if (small)
        QCOMPARE(failed.first().at(1).toString(),
            BoundedReply::noSpaceText(BoundedReply::Kind::Jar, length));
    else if (refused)
        QCOMPARE(
            failed.first().at(1).toString(), BoundedReply::tooLargeText(BoundedReply::Kind::Jar));
    // Holds for the accepted length as well: a file set up for it is removed again when the
    // download fails.
    QVERIFY(!QFileInfo::exists(path));
}

TARNWICK_TEST_GUILESS_MAIN(TestDownload)
#include "tst_download.moc"
