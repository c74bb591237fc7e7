#pragma once

#include "accountstore.h"

#include <QString>

#include <functional>

// Slows down password guessing, per account name and per client address, and the making
// of accounts per address, with its counts in the store so that it holds across server
// instances. An attempt is counted when it begins, before its password is checked, so
// that attempts made at once all count; a success gives its count back. After the free
// attempts, each further one locks the key for a growing time (doubling from `firstLockMs`
// up to `maxLockMs`); a locked key is answered 429 without checking the password. A
// success clears the account's count, never the address's.
class LoginThrottle
{
public:
    struct Policy
    {
        int accountFreeFailures = 5;
        int addressFreeFailures = 20;
        // Accounts one address may make before each further one waits.
        int addressRegistrations = 10;
        qint64 firstLockMs = 15000;
        qint64 maxLockMs = 15 * 60 * 1000;
        // Attempts this old no longer count.
        qint64 forgetMs = 60 * 60 * 1000;
    };

    // One attempt's place in the counts, taken before its password is checked.
    struct Attempt
    {
        // Seconds until it may be tried again; 0 when it was counted and may go ahead.
        int retryAfter = 0;
        // The store did not answer: nothing was counted.
        bool failed = false;
        QString accountKey;
        QString addressKey;
        qint64 accountLock = 0;
        qint64 addressLock = 0;
    };

    // `clock` gives the time in milliseconds since the epoch.
    LoginThrottle(AccountStore &store,
        const Policy &policy,
        std::function<qint64()> clock = std::function<qint64()>());

    // A login under `username` (a name Rules::nameKey accepts) from `address`.
    Attempt beginLogin(const QString &username, const QString &address);
    // An account made from `address`.
    Attempt beginRegistration(const QString &address);
    // The password was right: the account's count is cleared, the address's attempt given back.
    void succeeded(const Attempt &attempt);
    // The password was never checked (the server was too busy): as if never tried.
    void unchecked(const Attempt &attempt);

    // Seconds until the account or the address may try again; 0 when it may now.
    int retryAfter(const QString &username, const QString &address);
    qint64 forgetMs() const { return m_policy.forgetMs; }
    // What is counted against a name or an address, for the operator.
    AccountStore::Failures nameFailures(const QString &username);
    AccountStore::Failures addressFailures(const QString &address);

private:
    bool count(const QString &key, int freeAttempts, qint64 at, qint64 *lock, Attempt *attempt);
    int secondsUntil(qint64 until, qint64 at) const;

    AccountStore &m_store;
    Policy m_policy;
    std::function<qint64()> m_clock;
};
