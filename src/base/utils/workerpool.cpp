/*
 * Queues jobs under one lock and runs them on threads created on demand. start() queues and wakes,
 * run() takes jobs until told to stop, and the destructor drains the queue before joining.
 */
#include "base/utils/workerpool.h"

#include <algorithm>

WorkerPool::WorkerPool(int maxThreads)
    : m_maxThreads(std::max(1, maxThreads))
{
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
        // A woken thread counts as waiting until it has the lock again, so the queue length is
        // compared: two quick jobs with one waiter give 2 > 1 and start another thread.
        if (m_jobs.size() > std::size_t(m_waiting) && int(m_threads.size()) < m_maxThreads)
            m_threads.emplace_back([this] {
                run();
            });
    }
    m_wake.notify_one();
}

int WorkerPool::threadCount()
{
    const std::lock_guard<std::mutex> lock(m_lock);
    return int(m_threads.size());
}

void WorkerPool::waitForDone()
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_idle.wait(lock, [this] {
        return m_jobs.empty() && m_running == 0;
    });
}

void WorkerPool::run()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        ++m_waiting;
        m_wake.wait(lock, [this] {
            return m_stopping || !m_jobs.empty();
        });
        --m_waiting;
        // Woken with no job means stopping; queued jobs still run first.
        if (m_jobs.empty())
            return;
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        ++m_running;
        // Released so other threads can work and the job itself may call start().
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
