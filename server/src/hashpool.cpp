#include "hashpool.h"

struct HashPool::Job
{
    const std::function<void()> *work = nullptr;
    bool done = false;
    std::condition_variable finished;
};

HashPool::HashPool(int threads, int queueLength)
    : m_queueLength(static_cast<size_t>(std::max(0, queueLength)))
{
    for (int i = 0; i < std::max(1, threads); ++i)
        m_threads.emplace_back([this] {
            work();
        });
}

HashPool::~HashPool()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
}

bool HashPool::run(const std::function<void()> &job)
{
    Job entry;
    entry.work = &job;
    std::unique_lock<std::mutex> lock(m_mutex);
    const bool idleThread =
        m_running + static_cast<int>(m_jobs.size()) < static_cast<int>(m_threads.size());
    if (m_stopping || (!idleThread && m_jobs.size() >= m_queueLength))
        return false;
    m_jobs.push_back(&entry);
    m_wake.notify_one();
    entry.finished.wait(lock, [&entry] {
        return entry.done;
    });
    return true;
}

int HashPool::queued() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_jobs.size());
}

int HashPool::running() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running;
}

void HashPool::work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] {
            return !m_jobs.empty() || m_stopping;
        });
        if (m_jobs.empty())
            return;
        Job *job = m_jobs.front();
        m_jobs.pop_front();
        ++m_running;
        lock.unlock();
        (*job->work)();
        lock.lock();
        --m_running;
        job->done = true;
        job->finished.notify_one();
    }
}
