#pragma once

#include <QString>

// The form of a session's parts as the auth server issues them. These values become request
// headers and arguments of the game's command line, so anything else, whether from a server's
// answer, the settings file or the keyring, counts as no session at all.
class SessionFields
{
public:
    // The longest token taken, in bytes: real ones are a few dozen characters.
    static constexpr qsizetype MAX_TOKEN_BYTES = 4096;

    // 3 to 16 ASCII letters, digits or underscores.
    static bool isUsername(const QString &name);
    // A UUID in lower-case hexadecimal with its four hyphens.
    static bool isUuid(const QString &uuid);
    // 1 to MAX_TOKEN_BYTES of printable ASCII without blanks: safe as a header value.
    static bool isToken(const QString &token);
    static bool isSession(const QString &username, const QString &uuid, const QString &token)
    {
        return isUsername(username) && isUuid(uuid) && isToken(token);
    }
};
