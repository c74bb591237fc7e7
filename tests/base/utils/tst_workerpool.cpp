/*
 * Drives a pool with small counting jobs and checks how many threads it makes, in what order jobs
 * run and that none are lost. Jobs report through captured locals, which the test reads only after
 * waitForDone() or the pool's destruction. Where the thread count under load matters, a gate
 * blocks the jobs so that they overlap for certain and not by luck of timing.
 */
#include "base/utils/workerpool.h"

#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

// Holds every job that calls wait() until release().
class Gate
{
public:
    void wait()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // Counts arrivals and never goes down, so jobs that pass after the release are counted
        // too.
        ++m_waiting;
        // Jobs and the test wait on the same condition variable, so all are woken and each checks
        // its own predicate.
        m_changed.notify_all();
        m_changed.wait(lock, [this] {
            return m_open;
        });
    }
    void release()
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    bool waitForWaiting(int count)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // Gives false if too few jobs arrive within ten seconds, so a pool that grows too little
        // fails the test instead of hanging it.
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] {
            return m_waiting >= count;
        });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_waiting = 0;
    bool m_open = false;
};

}

class TestWorkerPool : public QObject
{
    Q_OBJECT

private slots:
    void noThreadBeforeTheFirstJob();
    void growsToItsBoundUnderLoad_data();
    void growsToItsBoundUnderLoad();
    void oneThreadKeepsTheOrder();
    void destructionFinishesWhatIsQueued();
};

void TestWorkerPool::noThreadBeforeTheFirstJob()
{
    WorkerPool pool(4);
    QCOMPARE(pool.threadCount(), 0);
    std::atomic<int> ran { 0 };
    pool.start([&] {
        ++ran;
    });
    pool.waitForDone();
    QCOMPARE(ran.load(), 1);
    QCOMPARE(pool.threadCount(), 1);
    // A thread that waits for work takes the next job: the pool does not grow for it.
    for (int i = 0; i < 5; ++i) {
        pool.start([&] {
            ++ran;
        });
        pool.waitForDone();
    }
    QCOMPARE(ran.load(), 6);
    QCOMPARE(pool.threadCount(), 1);
}

void TestWorkerPool::growsToItsBoundUnderLoad_data()
{
    QTest::addColumn<int>("bound");
    QTest::addColumn<int>("jobs");
    QTest::newRow("fewer jobs than threads") << 4 << 2;
    QTest::newRow("as many") << 3 << 3;
    QTest::newRow("more jobs than threads") << 2 << 6;
    QTest::newRow("a bound below one is one") << 0 << 3;
}

void TestWorkerPool::growsToItsBoundUnderLoad()
{
    QFETCH(int, bound);
    QFETCH(int, jobs);
    // Bound 4 with 2 jobs gives 2 threads, 2 with 6 gives 2, and 0 with 3 gives 1.
    const int threads = qMin(qMax(bound, 1), jobs);
    Gate gate;
    std::atomic<int> ran { 0 };
    {
        WorkerPool pool(bound);
        for (int i = 0; i < jobs; ++i) {
            pool.start([&] {
                gate.wait();
                ++ran;
            });
        }
        // Every thread the pool may have is busy at once, and no more are made.
        QVERIFY(gate.waitForWaiting(threads));
        QCOMPARE(pool.threadCount(), threads);
        gate.release();
        pool.waitForDone();
        QCOMPARE(ran.load(), jobs);
        QCOMPARE(pool.threadCount(), threads);
    }
}

void TestWorkerPool::oneThreadKeepsTheOrder()
{
    // Needs no lock: the pool's single thread is the only writer, and the test reads after the
    // pool is gone.
    std::vector<int> order;
    {
        WorkerPool pool(1);
        for (int i = 0; i < 100; ++i) {
            pool.start([&order, i] {
                order.push_back(i);
            });
        }
        pool.waitForDone();
    }
    QCOMPARE(int(order.size()), 100);
    for (int i = 0; i < 100; ++i)
        QCOMPARE(order.at(std::size_t(i)), i);
}

void TestWorkerPool::destructionFinishesWhatIsQueued()
{
    std::atomic<int> ran { 0 };
    {
        // No waitForDone() here: leaving the block must itself run all 50 jobs, and the counter
        // outlives the pool.
        WorkerPool pool(2);
        for (int i = 0; i < 50; ++i) {
            pool.start([&] {
                ++ran;
            });
        }
    }
    QCOMPARE(ran.load(), 50);
}

QTEST_GUILESS_MAIN(TestWorkerPool)
#include "tst_workerpool.moc"
