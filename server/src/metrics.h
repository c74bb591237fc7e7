#pragma once

#include "requestlog.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Counters and latency histograms in the Prometheus text format, plus gauges read
// when the page is asked for.
class Metrics
{
public:
    void record(const RequestRecord &request);
    // A value read when the page is asked for; `type` is "gauge" or "counter".
    void addValue(const std::string &name,
        const std::string &type,
        const std::string &help,
        std::function<double()> read);
    std::string text() const;

private:
    static constexpr std::array<double, 12> BUCKETS {
        0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 10
    };
    struct Histogram
    {
        std::array<std::uint64_t, BUCKETS.size()> buckets {};
        std::uint64_t count = 0;
        double sum = 0;
    };
    struct Gauge
    {
        std::string name;
        std::string type;
        std::string help;
        std::function<double()> read;
    };

    mutable std::mutex m_mutex;
    std::map<std::pair<std::string, int>, std::uint64_t> m_requests;
    std::map<std::string, Histogram> m_latency;
    std::vector<Gauge> m_gauges;
};
