#include "base/utils/resultposter.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

class TestResultPoster : public QObject
{
    Q_OBJECT

private slots:
    void runsInOrderOnTheOwnersThread_data();
    void runsInOrderOnTheOwnersThread();
    void nothingRunsWithoutItsOwner();
};

void TestResultPoster::runsInOrderOnTheOwnersThread_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("posts");
    QTest::newRow("one post") << 1 << 1;
    // Posts that come while a batch runs need a wake-up of their own.
    QTest::newRow("many posts from one thread") << 1 << 20000;
    QTest::newRow("several threads at once") << 4 << 5000;
}

void TestResultPoster::runsInOrderOnTheOwnersThread()
{
    QFETCH(int, threads);
    QFETCH(int, posts);
    QObject owner;
    auto *poster = new ResultPoster(&owner);
    // Touched on the owner's thread only; the sanitizer tells if the work ran anywhere else.
    std::vector<int> last(threads, -1);
    int ran = 0;
    bool ordered = true;
    bool onOwnersThread = true;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < posts; ++i) {
                poster->post([&, t, i] {
                    onOwnersThread = onOwnersThread && QThread::currentThread() == owner.thread();
                    ordered = ordered && last[t] == i - 1;
                    last[t] = i;
                    ++ran;
                });
            }
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    QTRY_COMPARE_WITH_TIMEOUT(ran, threads * posts, 20000);
    QVERIFY(ordered);
    QVERIFY(onOwnersThread);
}

void TestResultPoster::nothingRunsWithoutItsOwner()
{
    auto owner = std::make_unique<QObject>();
    auto *poster = new ResultPoster(owner.get());
    const ResultPoster::Handle handle = poster->handle();
    auto ran = std::make_shared<std::atomic_int>(0);
    // Still queued when the owner goes.
    std::thread([handle, ran] {
        handle.post([ran] {
            ++*ran;
        });
    }).join();
    owner.reset();
    // Posted after it went: dropped, not run against what is gone.
    std::thread([handle, ran] {
        handle.post([ran] {
            ++*ran;
        });
    }).join();
    QCoreApplication::processEvents();
    QCOMPARE(ran->load(), 0);
    // Nothing holds on to the work once it is dropped.
    QCOMPARE(ran.use_count(), 1);
}

TARNWICK_TEST_GUILESS_MAIN(TestResultPoster)
#include "tst_resultposter.moc"
