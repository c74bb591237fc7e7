/*
 * Counts login and registration attempts under text keys in the account store and turns the locks
 * it reports into waiting times. beginLogin() or beginRegistration() comes first and returns an
 * Attempt with the keys that were counted. That Attempt goes to succeeded() or unchecked()
 * afterwards; a wrong password needs neither, as its count simply stays. An empty key in an
 * Attempt means that nothing stands counted there, and the later calls skip it.
 */
#include "loginthrottle.h"

#include "accountstore.h"
#include "rules.h"

namespace {

QString accountKey(const QString &username)
{
    // The prefixes keep the three kinds of key apart in one store, so logins and registrations
    // from one address are counted separately.
    return QStringLiteral("account:") + Rules::nameKey(username);
}

QString addressKey(const QString &address)
{
    return QStringLiteral("address:") + address;
}

QString registrationKey(const QString &address)
{
    return QStringLiteral("register:") + address;
}

}

LoginThrottle::LoginThrottle(
    AccountStore &store, const Policy &policy, std::function<qint64()> clock)
    : m_store(store)
    , m_policy(policy)
    , m_clock(clock ? std::move(clock) : std::function<qint64()>(&AccountStore::now))
{
}

int LoginThrottle::secondsUntil(qint64 until, qint64 at) const
{
    const qint64 left = until - at;
    // Rounded up, so that nobody is told to come back too early: 1 ms left gives 1 second, 1500 ms
    // give 2.
    return left > 0 ? static_cast<int>((left + 999) / 1000) : 0;
}

// False when the key is locked or the store did not answer; `attempt` then says which.
bool LoginThrottle::count(
    const QString &key, int freeAttempts, qint64 at, qint64 *lock, Attempt *attempt)
{
    // The last value is the moment before which attempts are forgotten, by default an hour before
    // `at`.
    const AccountStore::LockRule rule {
        freeAttempts, m_policy.firstLockMs, m_policy.maxLockMs, at - m_policy.forgetMs
    };
    const AccountStore::Count counted = m_store.countAttempt(key, at, rule);
    switch (counted.outcome) {
    case AccountStore::Count::Outcome::Counted:
        *lock = counted.blockedUntil;
        return true;
    case AccountStore::Count::Outcome::Locked:
        // At least 1, because 0 in retryAfter means that the attempt may go ahead.
        attempt->retryAfter = std::max(1, secondsUntil(counted.blockedUntil, at));
        return false;
    default:
        attempt->failed = true;
        return false;
    }
}

LoginThrottle::Attempt LoginThrottle::beginLogin(const QString &username, const QString &address)
{
    const qint64 at = m_clock();
    Attempt attempt;
    if (!count(
            accountKey(username), m_policy.accountFreeFailures, at, &attempt.accountLock, &attempt))
        return attempt;
    attempt.accountKey = accountKey(username);
    if (!count(addressKey(address),
            m_policy.addressFreeFailures,
            at,
            &attempt.addressLock,
            &attempt)) {
        // Both or neither.
        m_store.uncountAttempt(attempt.accountKey, attempt.accountLock);
        // Cleared so that a later succeeded() or unchecked() does not touch the account's count
        // again.
        attempt.accountKey.clear();
        return attempt;
    }
    attempt.addressKey = addressKey(address);
    return attempt;
}

LoginThrottle::Attempt LoginThrottle::beginRegistration(const QString &address)
{
    Attempt attempt;
    if (count(registrationKey(address),
            m_policy.addressRegistrations,
            m_clock(),
            &attempt.addressLock,
            &attempt))
        attempt.addressKey = registrationKey(address);
    return attempt;
}

void LoginThrottle::succeeded(const Attempt &attempt)
{
    if (!attempt.accountKey.isEmpty())
        m_store.clearFailures(attempt.accountKey);
    // A registration has no account key, so its count stays after a success: that is what limits
    // the accounts made from one address.
    if (!attempt.accountKey.isEmpty() && !attempt.addressKey.isEmpty())
        m_store.uncountAttempt(attempt.addressKey, attempt.addressLock);
}

void LoginThrottle::unchecked(const Attempt &attempt)
{
    if (!attempt.accountKey.isEmpty())
        m_store.uncountAttempt(attempt.accountKey, attempt.accountLock);
    if (!attempt.addressKey.isEmpty())
        m_store.uncountAttempt(attempt.addressKey, attempt.addressLock);
}

AccountStore::Failures LoginThrottle::nameFailures(const QString &username)
{
    return m_store.failures(accountKey(username));
}

AccountStore::Failures LoginThrottle::addressFailures(const QString &address)
{
    return m_store.failures(addressKey(address));
}

int LoginThrottle::retryAfter(const QString &username, const QString &address)
{
    const qint64 until = std::max(m_store.failures(accountKey(username)).blockedUntil,
        m_store.failures(addressKey(address)).blockedUntil);
    return secondsUntil(until, m_clock());
}
