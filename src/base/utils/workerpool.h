#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Up to a fixed number of threads running jobs in the order given. A thread starts only when a
// job finds none waiting, so a pool that is never used costs nothing at start-up. Plain standard
// threads and locks, so the thread sanitizer sees every hand-over; Qt's own pool hands jobs over
// under locks it can't see.
class WorkerPool
{
public:
    explicit WorkerPool(int maxThreads);
    // Runs what is queued to its end first.
    ~WorkerPool();

    void start(std::function<void()> job);
    // Returns once nothing is queued or running.
    void waitForDone();
    // How many threads the pool has started so far.
    int threadCount();

private:
    void run();

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_jobs;
    const int m_maxThreads;
    int m_running = 0;
    int m_waiting = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};
