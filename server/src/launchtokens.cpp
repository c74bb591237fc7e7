#include "launchtokens.h"

#include <QCryptographicHash>

#include <sodium.h>

#include <algorithm>

namespace {

QByteArray key(const QString &token)
{
    return QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256);
}

}

LaunchTokens::LaunchTokens(std::chrono::seconds lifetime, size_t maxTokens)
    : m_lifetime(lifetime)
    , m_maxTokens(maxTokens)
{
}

template <typename Pick> void LaunchTokens::dropSoonestLocked(Pick pick)
{
    auto soonest = m_tokens.end();
    for (auto it = m_tokens.begin(); it != m_tokens.end(); ++it) {
        if (pick(it->second)
            && (soonest == m_tokens.end() || it->second.expires < soonest->second.expires))
            soonest = it;
    }
    if (soonest != m_tokens.end())
        m_tokens.erase(soonest);
}

QString LaunchTokens::issue(const QString &sessionToken)
{
    QByteArray random(32, Qt::Uninitialized);
    randombytes_buf(random.data(), size_t(random.size()));
    const QString token = QString::fromLatin1(random.toHex());
    const Clock::time_point now = Clock::now();

    std::lock_guard<std::mutex> lock(m_mutex);
    pruneLocked(now);
    // At the cap the oldest of the session's tokens gives way.
    const auto own = [&sessionToken](const Entry &entry) {
        return entry.session == sessionToken;
    };
    if (std::count_if(m_tokens.cbegin(),
            m_tokens.cend(),
            [&own](const auto &item) {
                return own(item.second);
            })
        >= MAX_PER_SESSION)
        dropSoonestLocked(own);
    if (m_tokens.size() >= m_maxTokens)
        dropSoonestLocked([](const Entry &) {
            return true;
        });
    m_tokens[key(token)] = Entry { sessionToken, now + m_lifetime };
    return token;
}

std::optional<QString> LaunchTokens::session(const QString &token)
{
    if (token.isEmpty())
        return std::nullopt;
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_tokens.find(key(token));
    if (it == m_tokens.end())
        return std::nullopt;
    if (it->second.expires <= Clock::now()) {
        m_tokens.erase(it);
        return std::nullopt;
    }
    return it->second.session;
}

void LaunchTokens::revokeSession(const QString &sessionToken)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_tokens.begin(); it != m_tokens.end();) {
        if (it->second.session == sessionToken)
            it = m_tokens.erase(it);
        else
            ++it;
    }
}

void LaunchTokens::pruneLocked(Clock::time_point now)
{
    for (auto it = m_tokens.begin(); it != m_tokens.end();) {
        if (it->second.expires <= now)
            it = m_tokens.erase(it);
        else
            ++it;
    }
}
