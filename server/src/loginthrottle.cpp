#include "loginthrottle.h"

#include "accountstore.h"

namespace {

QString accountKey(const QString &username)
{
    return QStringLiteral("account:") + username.toLower();
}

QString addressKey(const QString &address)
{
    return QStringLiteral("address:") + address;
}

}

LoginThrottle::LoginThrottle(AccountStore &store, const Policy &policy)
    : m_store(store)
    , m_policy(policy)
{
}

int LoginThrottle::retryAfter(const QString &username, const QString &address)
{
    const qint64 until = std::max(m_store.failures(accountKey(username)).blockedUntil,
        m_store.failures(addressKey(address)).blockedUntil);
    const qint64 left = until - AccountStore::now();
    return left > 0 ? static_cast<int>((left + 999) / 1000) : 0;
}

void LoginThrottle::failed(const QString &username, const QString &address)
{
    count(accountKey(username), m_policy.accountFreeFailures);
    count(addressKey(address), m_policy.addressFreeFailures);
}

void LoginThrottle::succeeded(const QString &username)
{
    m_store.clearFailures(accountKey(username));
}

AccountStore::Failures LoginThrottle::nameFailures(const QString &username)
{
    return m_store.failures(accountKey(username));
}

AccountStore::Failures LoginThrottle::addressFailures(const QString &address)
{
    return m_store.failures(addressKey(address));
}

void LoginThrottle::count(const QString &key, int freeFailures)
{
    const qint64 at = AccountStore::now();
    const int failures = m_store.addFailure(key, at, at - m_policy.forgetMs);
    const int beyond = failures - freeFailures;
    if (beyond <= 0)
        return;
    qint64 lock = m_policy.firstLockMs;
    for (int i = 1; i < beyond && lock < m_policy.maxLockMs; ++i)
        lock *= 2;
    m_store.blockUntil(key, at + std::min(lock, m_policy.maxLockMs));
}
