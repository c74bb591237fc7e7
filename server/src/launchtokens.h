#pragma once

#include "accountstore.h"

#include <QString>

#include <chrono>
#include <optional>

// Tokens for one game run each: they only answer the game's session check, live for a set
// time, and end when revoked (the launcher does so when the game exits) or with the session
// they came from. Kept in the store by their SHA-256 only, so every instance sharing it
// knows them and a restart forgets none.
class LaunchTokens
{
public:
    // Short, because a token handed to the game is seen by whatever the game runs: long
    // enough for a slow start, and revoked when the game exits anyway.
    static constexpr std::chrono::seconds DEFAULT_LIFETIME { 300 };

    struct Policy
    {
        std::chrono::seconds lifetime = DEFAULT_LIFETIME;
        // Plenty for a player's game starts; one player cannot fill the store, nor push out
        // another's tokens.
        AccountStore::LaunchTokenBounds bounds;
    };
    enum class Outcome { Issued, Full, Failed };
    struct Issued
    {
        Outcome outcome = Outcome::Failed;
        QString token; // when issued
    };

    LaunchTokens(AccountStore &store, const Policy &policy);
    std::chrono::seconds lifetime() const { return m_policy.lifetime; }

    // A fresh token for the live session `sessionToken` of account `uuid`.
    Issued issue(const QString &sessionToken, const QString &uuid);
    // The account of a live token whose session still holds.
    std::optional<AccountStore::Account> account(const QString &token, bool *failed = nullptr);
    // Ends the token; nothing happens for one that is unknown or has expired.
    void revoke(const QString &token);

private:
    AccountStore &m_store;
    Policy m_policy;
};
