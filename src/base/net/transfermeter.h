#pragma once

#include <QtGlobal>

#include <deque>

// Where a transfer stands: bytes so far, the whole size (-1 while unknown), the speed over the
// last few seconds (-1 until there is enough to tell) and the time left (-1 until the speed is
// steady and the size known).
struct TransferProgress
{
    qint64 received = 0;
    qint64 total = -1;
    qint64 bytesPerSecond = -1;
    qint64 secondsLeft = -1;
};

// Speed over a sliding window of samples. Times are passed in, in milliseconds of any monotonic
// clock, so the arithmetic does not depend on a real clock.
class TransferMeter
{
public:
    explicit TransferMeter(qint64 windowMs = 5000);

    // Forgets everything measured: the transfer starts over (or resumes) at received.
    void restart(qint64 nowMs, qint64 received);
    void sample(qint64 nowMs, qint64 received, qint64 total);
    TransferProgress progress() const;

private:
    struct Sample
    {
        qint64 time;
        qint64 bytes;
    };
    static qint64 rate(const Sample &from, const Sample &to);

    qint64 m_window;
    qint64 m_total = -1;
    std::deque<Sample> m_samples;
};
