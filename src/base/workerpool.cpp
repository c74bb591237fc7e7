/*
 * Runs queued jobs on threads started at construction, with one mutex guarding the queue, the
 * running count and the stop flag.
 */
#include "base/workerpool.h"

WorkerPool::WorkerPool(int threads)
{
    for (int i = 0; i < threads; ++i)
        m_threads.emplace_back([this] {
            run();
        });
}

WorkerPool::~WorkerPool()
{
    waitForDone();
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
}

void WorkerPool::start(std::function<void()> job)
{
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void WorkerPool::waitForDone()
{
    // Never call this from a job: that job counts in m_running, so the wait could not end.
    std::unique_lock<std::mutex> lock(m_lock);
    m_idle.wait(lock, [this] {
        return m_jobs.empty() && m_running == 0;
    });
}

void WorkerPool::run()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] {
            return m_stopping || !m_jobs.empty();
        });
        if (m_jobs.empty())
            return;
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        // Counted before unlocking, or waitForDone() could see an empty queue while this job is
        // still in hand.
        ++m_running;
        // Unlocked so that other threads proceed and a job may itself call start().
        lock.unlock();
        job();
        // The job's captures go before the pool says it is idle.
        job = nullptr;
        lock.lock();
        --m_running;
        if (m_jobs.empty() && m_running == 0)
            m_idle.notify_all();
    }
}
