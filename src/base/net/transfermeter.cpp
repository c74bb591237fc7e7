#include "base/net/transfermeter.h"

namespace {

// Less than this much history says nothing about the speed.
constexpr qint64 MIN_SPEED_SPAN_MS = 1000;
// A time left is only worth showing once the window holds this much history...
constexpr qint64 MIN_STEADY_SPAN_MS = 2000;
// ...and the two halves of the window agree within this factor.
constexpr double STEADY_FACTOR = 1.5;

}

TransferMeter::TransferMeter(qint64 windowMs)
    : m_window(windowMs)
{
}

void TransferMeter::restart(qint64 nowMs, qint64 received)
{
    m_samples.clear();
    m_samples.push_back({ nowMs, received });
    m_total = -1;
}

void TransferMeter::sample(qint64 nowMs, qint64 received, qint64 total)
{
    m_total = total;
    if (!m_samples.empty() && m_samples.back().time == nowMs)
        m_samples.back().bytes = received;
    else
        m_samples.push_back({ nowMs, received });
    // Keep one sample at or before the window's start, so the window is always fully covered.
    while (m_samples.size() > 2 && m_samples[1].time <= nowMs - m_window)
        m_samples.pop_front();
}

qint64 TransferMeter::rate(const Sample &from, const Sample &to)
{
    const qint64 span = to.time - from.time;
    return span > 0 ? (to.bytes - from.bytes) * 1000 / span : -1;
}

TransferProgress TransferMeter::progress() const
{
    TransferProgress progress;
    progress.total = m_total;
    if (m_samples.empty())
        return progress;
    const Sample &first = m_samples.front();
    const Sample &last = m_samples.back();
    progress.received = last.bytes;
    const qint64 span = last.time - first.time;
    if (span < MIN_SPEED_SPAN_MS)
        return progress;
    progress.bytesPerSecond = rate(first, last);
    if (span < MIN_STEADY_SPAN_MS || m_total <= 0 || progress.bytesPerSecond <= 0)
        return progress;

    // The sample nearest the middle of the window splits it into two halves.
    const qint64 middle = first.time + span / 2;
    const Sample *split = &first;
    for (const Sample &s : m_samples) {
        if (s.time > middle)
            break;
        split = &s;
    }
    const qint64 early = rate(first, *split);
    const qint64 late = rate(*split, last);
    if (early <= 0 || late <= 0)
        return progress;
    const double ratio = double(qMax(early, late)) / double(qMin(early, late));
    if (ratio > STEADY_FACTOR)
        return progress;
    const qint64 left = qMax<qint64>(0, m_total - last.bytes);
    progress.secondsLeft = (left + progress.bytesPerSecond - 1) / progress.bytesPerSecond;
    return progress;
}
