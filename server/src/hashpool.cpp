/*
 * Runs jobs on a fixed set of threads while each caller blocks until its own job is done. run()
 * queues a pointer to an entry on its own stack; work() takes it, runs the job unlocked and
 * signals the entry. One mutex guards the queues, counters and stop flag.
 */
#include "hashpool.h"

struct HashPool::Job
{
    const std::function<void()> *work = nullptr;
    Kind kind = Kind::Login;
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

bool HashPool::run(const std::function<void()> &job, Kind kind)
{
    Job entry;
    entry.work = &job;
    entry.kind = kind;
    std::unique_lock<std::mutex> lock(m_mutex);
    const size_t waiting = m_logins.size() + m_registrations.size();
    // Waiting jobs are counted too, as a woken thread may not have taken its job yet: with 4
    // threads, 3 running and 1 waiting, none is idle.
    const bool idleThread =
        m_running + static_cast<int>(waiting) < static_cast<int>(m_threads.size());
    const int places = static_cast<int>(m_threads.size() + m_queueLength);
    if (m_stopping || (!idleThread && waiting >= m_queueLength))
        return false;
    // With 4 threads and a queue of 8 there are 12 places, so a seventh registration is turned
    // away.
    if (kind == Kind::Registration && m_registrationsIn >= std::max(1, places / 2))
        return false;
    if (kind == Kind::Registration) {
        ++m_registrationsIn;
        m_registrations.push_back(&entry);
    } else {
        m_logins.push_back(&entry);
    }
    m_wake.notify_one();
    entry.finished.wait(lock, [&entry] {
        return entry.done;
    });
    if (kind == Kind::Registration)
        --m_registrationsIn;
    return true;
}

int HashPool::queued() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_logins.size() + m_registrations.size());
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
            return !m_logins.empty() || !m_registrations.empty() || m_stopping;
        });
        // Stopping alone does not end a thread: queued jobs are run first, so their callers are
        // not left waiting.
        if (m_logins.empty() && m_registrations.empty())
            return;
        std::deque<Job *> &from = m_logins.empty() ? m_registrations : m_logins;
        Job *job = from.front();
        from.pop_front();
        ++m_running;
        lock.unlock();
        (*job->work)();
        lock.lock();
        --m_running;
        job->done = true;
        // Notified under the lock, because the entry is gone as soon as run() can wake and return.
        job->finished.notify_one();
    }
}
