#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>

// Tokens for one game run each: they only answer the game's session check, live for a set
// time, and end with the session they came from. Kept in memory by their SHA-256 only; a
// restarted server knows none (the next PLAY asks for a new one).
class LaunchTokens
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds DEFAULT_LIFETIME { 24 * 60 * 60 };
    // Plenty for a player's game starts; stops one session from filling the memory.
    static constexpr int MAX_PER_SESSION = 32;
    // And no number of accounts fills it either: at this bound the one ending soonest goes.
    static constexpr size_t DEFAULT_MAX_TOKENS = 100000;

    explicit LaunchTokens(
        std::chrono::seconds lifetime = DEFAULT_LIFETIME, size_t maxTokens = DEFAULT_MAX_TOKENS);
    std::chrono::seconds lifetime() const { return m_lifetime; }

    // A fresh token tied to sessionToken.
    QString issue(const QString &sessionToken);
    // The session a live token belongs to; empty when it is unknown or has expired.
    std::optional<QString> session(const QString &token);
    // Ends every token of that session.
    void revokeSession(const QString &sessionToken);

private:
    struct Entry
    {
        QString session;
        Clock::time_point expires;
    };
    void pruneLocked(Clock::time_point now);
    // Drops the entry that ends first among those for which pick is true.
    template <typename Pick> void dropSoonestLocked(Pick pick);

    std::chrono::seconds m_lifetime;
    size_t m_maxTokens;
    std::mutex m_mutex;
    std::map<QByteArray, Entry> m_tokens; // by the token's SHA-256
};
