/*
 * Turns a finished request into one escaped, space-separated line of text and puts it on stderr.
 */
#include "requestlog.h"

#include <cstdio>

namespace RequestLog {

std::string escape(const std::string &text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Space and backslash are escaped too, so fields split cleanly at spaces and a path cannot
        // imitate an escape: a space becomes \x20.
        if (byte > 0x20 && byte < 0x7f && byte != '\\') {
            out += c;
        } else {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return out;
}

std::string line(const RequestRecord &record)
{
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.1fms", record.seconds * 1000);
    return escape(record.method) + ' ' + escape(record.path) + ' ' + std::to_string(record.status)
        + ' ' + duration + '\n';
}

void write(const RequestRecord &record)
{
    const std::string text = line(record);
    // One call for the whole line, so lines from several threads do not mix.
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}
