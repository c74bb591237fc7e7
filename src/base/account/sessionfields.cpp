/*
 * Checks a session's name, id and token character by character; one wrong character refuses the
 * whole value, and nothing is trimmed or converted.
 */
#include "base/account/sessionfields.h"

namespace {

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
}

}

bool SessionFields::isUsername(const QString &name)
{
    if (name.size() < 3 || name.size() > 16)
        return false;
    for (const QChar c : name) {
        const bool allowed = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')
            || (c >= u'0' && c <= u'9') || c == u'_';
        if (!allowed)
            return false;
    }
    return true;
}

bool SessionFields::isUuid(const QString &uuid)
{
    if (uuid.size() != 36)
        return false;
    for (qsizetype i = 0; i < uuid.size(); ++i) {
        // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 8+1+4 = 13, 18 and 23.
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? uuid.at(i) != u'-' : !isHexDigit(uuid.at(i)))
            return false;
    }
    return true;
}

bool SessionFields::isToken(const QString &token)
{
    // Every character is one byte here, so the length is the size in bytes.
    if (token.isEmpty() || token.size() > MAX_TOKEN_BYTES)
        return false;
    for (const QChar c : token) {
        // The range runs from '!' to '~', so a space (0x20), a line break and DEL (0x7f) are
        // refused.
        if (c.unicode() < 0x21 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}
