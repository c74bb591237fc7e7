#pragma once

#include <QObject>

#include <functional>
#include <memory>

// Hands work from any thread back to the thread of the object that owns the poster, where it
// runs in the order posted. The work crosses under a lock of our own, which the thread
// sanitizer sees; Qt's event queue only carries the wake-up, a call by name put together inside
// Qt. Work posted once the poster is gone, or still queued when it goes, is dropped: it never
// runs without its owner.
class ResultPoster : public QObject
{
    Q_OBJECT

    struct Shared;

public:
    // What a thread that may outlive the poster keeps to post through it.
    class Handle
    {
    public:
        // Safe from any thread, also after the poster is gone.
        void post(std::function<void()> work) const;

    private:
        friend class ResultPoster;
        std::shared_ptr<Shared> m_shared;
    };

    // Lives in owner's thread, as its child.
    explicit ResultPoster(QObject *owner);
    ~ResultPoster() override;

    // Safe from any thread while the poster lives.
    void post(std::function<void()> work) const;
    Handle handle() const;

private:
    Q_INVOKABLE void runPosted();

    std::shared_ptr<Shared> m_shared;
};
