#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Password hashing on a few threads of its own with a short queue: each hash costs tens
// of megabytes and a core for a while, so a burst of logins waits here or is turned away,
// and never takes the threads or memory that everything else needs.
class HashPool
{
public:
    HashPool(int threads, int queueLength);
    ~HashPool();
    HashPool(const HashPool &) = delete;
    HashPool &operator=(const HashPool &) = delete;

    // Runs `job` on the pool and waits for it; false at once, without running it, when
    // the queue is full.
    bool run(const std::function<void()> &job);
    // Jobs waiting for a thread, and those running.
    int queued() const;
    int running() const;

private:
    struct Job;
    void work();

    const size_t m_queueLength;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job *> m_jobs;
    std::vector<std::thread> m_threads;
    int m_running = 0;
    bool m_stopping = false;
};
