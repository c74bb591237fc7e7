/*
 * Counts answered requests and their times, and prints them with the registered values as one
 * Prometheus text page. record() adds to the two maps and addValue() appends to the gauge list,
 * while text() walks all three in turn. One mutex covers them, so a page never shows a
 * half-recorded request. A registered callback runs under that mutex and must not call back into
 * the same object.
 */
#include "metrics.h"

#include <cstdio>

namespace {

// Route patterns are ours, but a label value still needs its quotes and backslashes escaped.
std::string label(const std::string &value)
{
    std::string out;
    for (const char c : value) {
        if (c == '"' || c == '\\')
            out += '\\';
        // A raw newline would end the sample's line early.
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string number(double value)
{
    char text[32];
    // Six significant digits print the bounds as written, such as 0.0025 and 10, without trailing
    // zeros.
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

}

void Metrics::record(const RequestRecord &request)
{
    const std::string route = request.route ? request.route : "unmatched";
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_requests[{ route, request.status }];
    Histogram &histogram = m_latency[route];
    // Buckets are cumulative, as Prometheus expects: 0.03 s adds one to each of the seven from
    // 0.05 up to 10. A request over 10 s is in none of them, only in count, which text() prints as
    // the +Inf bucket.
    for (size_t i = 0; i < BUCKETS.size(); ++i) {
        if (request.seconds <= BUCKETS[i])
            ++histogram.buckets[i];
    }
    ++histogram.count;
    histogram.sum += request.seconds;
}

void Metrics::addValue(const std::string &name,
    const std::string &type,
    const std::string &help,
    std::function<double()> read)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_gauges.push_back({ name, type, help, std::move(read) });
}

std::string Metrics::text() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string out = "# HELP tarnwick_requests_total Requests answered, by route and status.\n"
                      "# TYPE tarnwick_requests_total counter\n";
    for (const auto &[key, count] : m_requests) {
        out += "tarnwick_requests_total{route=\"" + label(key.first) + "\",status=\""
            + std::to_string(key.second) + "\"} " + std::to_string(count) + '\n';
    }
    out += "# HELP tarnwick_request_duration_seconds Time from a request's first byte to its "
           "answer.\n"
           "# TYPE tarnwick_request_duration_seconds histogram\n";
    for (const auto &[route, histogram] : m_latency) {
        const std::string name = "tarnwick_request_duration_seconds";
        const std::string routeLabel = "route=\"" + label(route) + "\"";
        for (size_t i = 0; i < BUCKETS.size(); ++i) {
            out += name + "_bucket{" + routeLabel + ",le=\"" + number(BUCKETS[i]) + "\"} "
                + std::to_string(histogram.buckets[i]) + '\n';
        }
        out += name + "_bucket{" + routeLabel + ",le=\"+Inf\"} " + std::to_string(histogram.count)
            + '\n';
        out += name + "_sum{" + routeLabel + "} " + number(histogram.sum) + '\n';
        out += name + "_count{" + routeLabel + "} " + std::to_string(histogram.count) + '\n';
    }
    for (const Gauge &gauge : m_gauges) {
        out += "# HELP " + gauge.name + ' ' + gauge.help + "\n# TYPE " + gauge.name + ' '
            + gauge.type + '\n' + gauge.name + ' ' + number(gauge.read()) + '\n';
    }
    return out;
}
