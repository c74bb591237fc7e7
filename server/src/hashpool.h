#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Password hashing on a few threads of its own with a short queue: each hash costs tens
// of megabytes and a core for a while, so a burst of logins waits here or is turned away,
// and never takes the threads or memory that everything else needs. Registrations may
// hold at most half of the places (threads and queue) and logins go first, so that
// however many accounts are being made, players can still log in.
class HashPool
{
public:
    enum class Kind { Login, Registration };

    HashPool(int threads, int queueLength);
    ~HashPool();
    HashPool(const HashPool &) = delete;
    HashPool &operator=(const HashPool &) = delete;

    // Runs `job` on the pool and waits for it; false at once, without running it, when
    // there is no place for it.
    bool run(const std::function<void()> &job, Kind kind = Kind::Login);
    // Jobs waiting for a thread, and those running.
    int queued() const;
    int running() const;

private:
    struct Job;
    void work();

    const size_t m_queueLength;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job *> m_logins;
    std::deque<Job *> m_registrations;
    std::vector<std::thread> m_threads;
    int m_running = 0;
    int m_registrationsIn = 0; // waiting or running
    bool m_stopping = false;
};
