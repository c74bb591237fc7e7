#pragma once

#include "accountstore.h"

#include <QString>

// Slows down password guessing, per account name and per client address, with its
// counters in the store so that it holds across server instances. After the free
// failures, every further failure locks the key for a growing time (doubling from
// `firstLockMs` up to `maxLockMs`); a locked key is answered 429 without checking the
// password. A success clears the account's counter, never the address's.
class LoginThrottle
{
public:
    struct Policy
    {
        int accountFreeFailures = 5;
        int addressFreeFailures = 20;
        qint64 firstLockMs = 15000;
        qint64 maxLockMs = 15 * 60 * 1000;
        // Failures this old no longer count.
        qint64 forgetMs = 60 * 60 * 1000;
    };

    LoginThrottle(AccountStore &store, const Policy &policy);

    // Seconds until the account or the address may try again; 0 when it may now.
    int retryAfter(const QString &username, const QString &address);
    void failed(const QString &username, const QString &address);
    void succeeded(const QString &username);
    qint64 forgetMs() const { return m_policy.forgetMs; }
    // What is counted against a name or an address, for the operator.
    AccountStore::Failures nameFailures(const QString &username);
    AccountStore::Failures addressFailures(const QString &address);

private:
    void count(const QString &key, int freeFailures);

    AccountStore &m_store;
    Policy m_policy;
};
