#pragma once

#include <string>

// What is known of one finished request, for the log line and the metrics.
struct RequestRecord
{
    std::string method;
    std::string path;
    const char *route = nullptr; // the route's pattern; null when none matched
    int status = 0;
    double seconds = 0;
    bool closeAfter = false; // the connection ends after this answer
};

// One line per request on stderr: method, path, status and duration. Paths only, never
// headers, bodies or queries, which carry passwords and tokens; every byte outside
// printable ASCII is written as \xHH, so a path cannot forge or colour a line.
namespace RequestLog {

std::string escape(const std::string &text);
std::string line(const RequestRecord &record);
void write(const RequestRecord &record);

}
