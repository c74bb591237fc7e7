/*
 * Makes launch tokens and hands them to the account store, which keeps, looks up and ends them; no
 * token is held here.
 */
#include "launchtokens.h"

#include <sodium.h>

LaunchTokens::LaunchTokens(AccountStore &store, const Policy &policy)
    : m_store(store)
    , m_policy(policy)
{
}

LaunchTokens::Issued LaunchTokens::issue(const QString &sessionToken, const QString &uuid)
{
    // 32 random bytes from libsodium become a token of 64 hex characters.
    QByteArray random(32, Qt::Uninitialized);
    randombytes_buf(random.data(), size_t(random.size()));
    const QString token = QString::fromLatin1(random.toHex());
    // The lifetime is turned into milliseconds to match now(): 300 seconds add 300000.
    const qint64 expires =
        AccountStore::now() + std::chrono::milliseconds(m_policy.lifetime).count();
    switch (m_store.addLaunchToken(token, sessionToken, uuid, expires, m_policy.bounds)) {
    case AccountStore::TokenResult::Ok:
        return { Outcome::Issued, token };
    case AccountStore::TokenResult::Full:
        return { Outcome::Full, {} };
    default:
        return { Outcome::Failed, {} };
    }
}

std::optional<AccountStore::Account> LaunchTokens::account(const QString &token, bool *failed)
{
    return m_store.launchTokenAccount(token, failed);
}

void LaunchTokens::revoke(const QString &token)
{
    m_store.endLaunchToken(token);
}
