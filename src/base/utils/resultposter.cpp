#include "base/utils/resultposter.h"

#include <mutex>
#include <vector>

struct ResultPoster::Shared
{
    std::mutex lock;
    std::vector<std::function<void()>> posted;
    // Cleared, under the lock, when the poster goes.
    ResultPoster *poster = nullptr;
};

ResultPoster::ResultPoster(QObject *owner)
    : QObject(owner)
    , m_shared(std::make_shared<Shared>())
{
    m_shared->poster = this;
}

ResultPoster::~ResultPoster()
{
    std::vector<std::function<void()>> dropped;
    const std::lock_guard<std::mutex> lock(m_shared->lock);
    m_shared->poster = nullptr;
    dropped.swap(m_shared->posted);
}

void ResultPoster::post(std::function<void()> work) const
{
    handle().post(std::move(work));
}

ResultPoster::Handle ResultPoster::handle() const
{
    Handle handle;
    handle.m_shared = m_shared;
    return handle;
}

void ResultPoster::Handle::post(std::function<void()> work) const
{
    const std::lock_guard<std::mutex> lock(m_shared->lock);
    if (!m_shared->poster)
        return;
    // One wake-up runs everything queued by then.
    const bool wake = m_shared->posted.empty();
    m_shared->posted.push_back(std::move(work));
    // Under the lock, so the poster cannot go meanwhile; a wake-up still pending when it goes
    // is removed with it.
    if (wake)
        QMetaObject::invokeMethod(m_shared->poster, "runPosted", Qt::QueuedConnection);
}

void ResultPoster::runPosted()
{
    std::vector<std::function<void()>> work;
    {
        const std::lock_guard<std::mutex> lock(m_shared->lock);
        work.swap(m_shared->posted);
    }
    for (const std::function<void()> &step : work)
        step();
}
