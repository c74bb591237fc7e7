#include "connectionpool.h"

ConnectionPool::ConnectionPool(size_t maxThreads, std::chrono::milliseconds idleTime)
    : m_maxThreads(std::max<size_t>(1, maxThreads))
    , m_idleTime(idleTime)
{
}

ConnectionPool::~ConnectionPool()
{
    shutdown();
}

void ConnectionPool::enqueue(std::function<void()> fn)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    joinFinished(lock);
    m_jobs.push_back(std::move(fn));
    if (m_idle >= m_jobs.size() || m_threads.size() >= m_maxThreads) {
        m_wake.notify_one();
        return;
    }
    // The thread learns where its own handle lives once it is in the list.
    m_threads.emplace_back();
    const auto self = std::prev(m_threads.end());
    *self = std::thread([this, self] {
        work(self);
    });
}

// Joins outside the lock: a finished thread may still be on its way out of work().
void ConnectionPool::joinFinished(std::unique_lock<std::mutex> &lock)
{
    if (m_finished.empty())
        return;
    std::vector<std::thread> finished;
    finished.swap(m_finished);
    lock.unlock();
    for (std::thread &thread : finished)
        thread.join();
    lock.lock();
}

void ConnectionPool::shutdown()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_stopping = true;
    m_wake.notify_all();
    while (!m_threads.empty()) {
        std::thread thread = std::move(m_threads.front());
        m_threads.pop_front();
        lock.unlock();
        thread.join();
        lock.lock();
    }
    joinFinished(lock);
}

void ConnectionPool::work(std::list<std::thread>::iterator self)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        ++m_idle;
        const bool woken = m_wake.wait_for(lock, m_idleTime, [this] {
            return !m_jobs.empty() || m_stopping;
        });
        --m_idle;
        if (m_jobs.empty()) {
            // Unused for a while: the thread ends, unless shutdown() is about to join it.
            if (!woken && !m_stopping) {
                m_finished.push_back(std::move(*self));
                m_threads.erase(self);
            }
            return;
        }
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}
