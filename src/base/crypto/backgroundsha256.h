#pragma once

#include "base/crypto/sha256.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// SHA-256 of a stream computed on a thread of its own, so hashing a large download
// overlaps with writing it instead of adding to it. Used from one thread only.
class BackgroundSha256
{
public:
    BackgroundSha256() = default;
    // Abandons whatever is still queued.
    ~BackgroundSha256();
    BackgroundSha256(const BackgroundSha256 &) = delete;
    BackgroundSha256 &operator=(const BackgroundSha256 &) = delete;

    // Queues the next piece of the stream; waits while several MiB are still unhashed.
    void addData(const QByteArray &data);
    // Waits for the queue to drain; the object is spent afterwards.
    QString hexDigest();

private:
    void run();
    void stop(bool abandon);

    Sha256 m_hash;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<QByteArray> m_queue;
    qint64 m_queuedBytes = 0;
    bool m_closing = false;
};
