/*
 * Hashes a stream on a worker thread fed through a bounded queue. The caller's addData fills the
 * queue and blocks while it is full; run empties it piece by piece; stop closes it and joins the
 * thread. One mutex guards the queue, the byte count and the closing flag, and one condition
 * variable wakes both sides.
 */
#include "base/crypto/backgroundsha256.h"

namespace {

// Enough to keep the hashing thread busy while the caller writes, little enough to
// keep memory flat.
constexpr qint64 MAX_QUEUED_BYTES = 8 << 20;

}

BackgroundSha256::~BackgroundSha256()
{
    stop(true);
}

void BackgroundSha256::addData(const QByteArray &data)
{
    if (data.isEmpty())
        return;
    // The thread starts with the first data, so an empty stream never creates one and hexDigest
    // then gives the digest of no input.
    if (!m_thread.joinable())
        m_thread = std::thread([this] {
            run();
        });
    std::unique_lock<std::mutex> lock(m_mutex);
    // The limit is checked before the piece is added, so the total can pass it by up to one piece,
    // and a piece larger than the limit is still accepted.
    m_changed.wait(lock, [this] {
        return m_queuedBytes < MAX_QUEUED_BYTES;
    });
    m_queue.push_back(data);
    m_queuedBytes += data.size();
    m_changed.notify_all();
}

QString BackgroundSha256::hexDigest()
{
    // After the join no other thread touches m_hash, so it is read without the lock.
    stop(false);
    return m_hash.hexDigest();
}

void BackgroundSha256::stop(bool abandon)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closing = true;
        if (abandon) {
            m_queue.clear();
            m_queuedBytes = 0;
        }
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void BackgroundSha256::run()
{
    for (;;) {
        QByteArray piece;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] {
                return m_closing || !m_queue.empty();
            });
            // Closing alone does not end the loop: the pieces still queued are hashed first,
            // unless stop has cleared them.
            if (m_queue.empty())
                return;
            piece = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // Hashed outside the lock so the caller can queue more meanwhile. The bytes are subtracted
        // only afterwards, so the piece in work still counts towards the limit.
        m_hash.addData(piece);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queuedBytes -= piece.size();
        }
        m_changed.notify_all();
    }
}
