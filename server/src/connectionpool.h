#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

// cpp-httplib's task queue, one thread per open connection up to a bound: a connection
// that is slow to send its request then costs only its own thread, never the worker
// another client needs. Threads are kept for reuse a while and end when unused for
// `idleTime`, so a burst leaves none behind; shutdown() lets every job finish.
class ConnectionPool : public httplib::TaskQueue
{
public:
    explicit ConnectionPool(
        size_t maxThreads, std::chrono::milliseconds idleTime = std::chrono::seconds(5));
    ~ConnectionPool() override;

    void enqueue(std::function<void()> fn) override;
    void shutdown() override;

private:
    void work(std::list<std::thread>::iterator self);
    void joinFinished(std::unique_lock<std::mutex> &lock);

    const size_t m_maxThreads;
    const std::chrono::milliseconds m_idleTime;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::list<std::thread> m_threads;
    // Threads that have ended their loop, to be joined by the next caller.
    std::vector<std::thread> m_finished;
    size_t m_idle = 0;
    bool m_stopping = false;
};
