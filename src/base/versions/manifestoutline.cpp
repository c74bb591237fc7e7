#include "base/versions/manifestoutline.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <charconv>
#include <cstring>

namespace {

enum class Member { Other, Versions, News, Serial };

// An escape is at most six bytes for one character of a name: a longer name is none of ours.
constexpr qsizetype LONGEST_NAME = 6 * 8;

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool endsToken(char c)
{
    return isBlank(c) || c == ',' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}'
        || c == '"';
}

// The closing quote of the string whose text begins at from; end when there is none.
const char *closingQuote(const char *from, const char *end)
{
    for (const char *p = from; p != end; ++p) {
        if (*p == '\\') {
            if (++p == end)
                break;
        } else if (*p == '"') {
            return p;
        }
    }
    return end;
}

// The member a name between quotes stands for; names written with escapes are decoded first,
// as the parse decodes them.
Member memberOf(const char *begin, const char *end)
{
    QByteArray name;
    if (!std::memchr(begin, '\\', size_t(end - begin))) {
        name = QByteArray::fromRawData(begin, end - begin);
    } else if (end - begin <= LONGEST_NAME) {
        const QByteArray array = "[\"" + QByteArray(begin, end - begin) + "\"]";
        name = QJsonDocument::fromJson(array).array().at(0).toString().toUtf8();
    }
    if (name == "versions")
        return Member::Versions;
    if (name == "news")
        return Member::News;
    if (name == "serial")
        return Member::Serial;
    return Member::Other;
}

// Digits only: a sign, a fraction or an exponent is not the integer a serial is.
std::optional<quint64> serialOf(const char *begin, const char *end)
{
    if (begin == end)
        return std::nullopt;
    for (const char *p = begin; p != end; ++p) {
        if (*p < '0' || *p > '9')
            return std::nullopt;
    }
    quint64 value = 0;
    const std::from_chars_result result = std::from_chars(begin, end, value);
    if (result.ec != std::errc() || result.ptr != end)
        return std::nullopt;
    return value;
}

}

ManifestOutline ManifestOutline::read(const QByteArray &data)
{
    ManifestOutline outline;
    const char *p = data.constData();
    const char *const end = p + data.size();
    // The parse skips a UTF-8 byte order mark too.
    if (data.startsWith("\xEF\xBB\xBF"))
        p += 3;
    while (p != end && isBlank(*p))
        ++p;
    if (p == end || *p != '{')
        return outline;
    outline.m_object = true;
    ++p;

    int depth = 1;
    bool expectName = true;
    Member name = Member::Other; // the name read last
    Member member = Member::Other; // the member whose value is being read
    // The "versions" or "news" array being counted, its separators and whether it has any.
    qsizetype *counted = nullptr;
    qsizetype separators = 0;
    bool empty = true;
    const auto endCount = [&] {
        *counted = qMax(*counted, empty ? 0 : separators + 1);
        counted = nullptr;
    };

    for (; p != end && depth > 0; ++p) {
        const char c = *p;
        if (isBlank(c))
            continue;
        if (counted && depth == 2 && c != ']' && c != ',')
            empty = false;
        switch (c) {
        case '"': {
            const char *close = closingQuote(p + 1, end);
            if (depth == 1 && expectName)
                name = memberOf(p + 1, close);
            else if (depth == 1 && member == Member::Serial)
                outline.m_serial.reset();
            // An unclosed string ends the text; the loop's step moves past the quote.
            p = close == end ? end - 1 : close;
            break;
        }
        case '{':
        case '[':
            if (depth == 1 && member == Member::Serial) {
                outline.m_serial.reset();
            } else if (depth == 1 && c == '['
                && (member == Member::Versions || member == Member::News)) {
                counted = member == Member::Versions ? &outline.m_versions : &outline.m_news;
                separators = 0;
                empty = true;
            }
            ++depth;
            break;
        case '}':
        case ']':
            --depth;
            if (depth == 1 && counted)
                endCount();
            break;
        case ',':
            if (depth == 1) {
                expectName = true;
                member = Member::Other;
            } else if (depth == 2 && counted) {
                ++separators;
            }
            break;
        case ':':
            if (depth == 1) {
                expectName = false;
                member = name;
                name = Member::Other;
            }
            break;
        default: {
            // A number or a literal, read as one token.
            const char *tokenEnd = p;
            while (tokenEnd != end && !endsToken(*tokenEnd))
                ++tokenEnd;
            if (depth == 1 && !expectName && member == Member::Serial)
                outline.m_serial = serialOf(p, tokenEnd);
            p = tokenEnd - 1;
            break;
        }
        }
    }
    // A text cut off inside the list still counts what it holds.
    if (counted)
        endCount();
    return outline;
}

bool ManifestOutline::isOlder(std::optional<quint64> serial, std::optional<quint64> seen)
{
    return seen && (!serial || *serial < *seen);
}
