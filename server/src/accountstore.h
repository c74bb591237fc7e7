#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

// Accounts, sessions, upload records and login failures, in SQLite (one machine) or
// PostgreSQL (several instances sharing one database). Passwords are kept as Argon2id
// hashes, session tokens only as their SHA-256, so a copy of the data gives away neither.
// Times are milliseconds since the epoch. Every member is safe to call from any thread.
class AccountStore
{
public:
    struct Account
    {
        QString uuid;
        QString username;
    };
    enum class Result { Ok, Taken, BadCredentials, Failed };

    struct SessionPolicy
    {
        qint64 idleMs = 30LL * 24 * 3600 * 1000;
        qint64 lifetimeMs = 365LL * 24 * 3600 * 1000;
        int maxPerAccount = 10;
    };

    // A stalled database must not hold requests, and the threads that serve them, for
    // long: a request waits at most `wait` for the store (and none at all while
    // `maxWaiting` others already wait), a statement runs at most `statement`; beyond
    // either the call fails as the store not answering.
    struct Limits
    {
        std::chrono::milliseconds wait { 1000 };
        std::chrono::milliseconds statement { 2000 };
        int maxWaiting = 64;
    };

    // `database` empty: SQLite in `dataFolder`; "postgresql://…": that database.
    static std::unique_ptr<AccountStore> open(
        const QString &database, const QString &dataFolder, QString *error);
    static std::unique_ptr<AccountStore> open(
        const QString &database, const QString &dataFolder, QString *error, const Limits &limits);
    static qint64 now();

    virtual ~AccountStore();
    AccountStore(const AccountStore &) = delete;
    AccountStore &operator=(const AccountStore &) = delete;

    void setSessionPolicy(const SessionPolicy &policy) { m_policy = policy; }
    // Memory for each new password hash (Argon2id); existing hashes keep their own.
    void setHashMemory(size_t bytes);
    SessionPolicy sessionPolicy() const { return m_policy; }

    // These hash: callers run them where hashing may take its time. Names are looked up
    // and kept unique by Rules::nameKey. Failed: the store did not answer.
    Result createAccount(const QString &username, const QString &password, Account *account);
    Result checkLogin(const QString &username, const QString &password, Account *account);
    Result rename(const QString &uuid, const QString &newName);

    // A fresh random bearer token for the account; its oldest sessions beyond the
    // policy's bound end.
    QString newSession(const QString &uuid);
    // The account of a live session; the session's idle time starts again. Without one,
    // `failed` (when given) tells a store that did not answer from a session that is over.
    std::optional<Account> sessionAccount(const QString &token, bool *failed = nullptr);
    void endSession(const QString &token);

    // Which account holds an upload of this kind ("skin", "model") and when it changed.
    virtual bool recordUpload(const QString &uuid, const QString &kind, qint64 size) = 0;
    virtual bool hasUpload(const QString &uuid, const QString &kind) = 0;

    // Attempts counted under a key (an account name, a client address) for the login
    // throttle: see LoginThrottle.
    struct Failures
    {
        int count = 0;
        qint64 blockedUntil = 0;
    };
    virtual Failures failures(const QString &key) = 0;
    struct LockRule
    {
        int freeAttempts = 5;
        qint64 firstLockMs = 15000;
        qint64 maxLockMs = 15 * 60 * 1000;
        qint64 forgetBefore = 0; // a count whose last attempt is older starts again at one
    };
    struct Count
    {
        enum class Outcome { Counted, Locked, Failed } outcome = Outcome::Failed;
        qint64 blockedUntil = 0;
    };
    // Counts one more attempt under `key` unless the key is locked at `at`, in one step
    // of the store's, so attempts made at once, on any instance, cannot pass a lock
    // together. A count beyond the free attempts locks the key from `at` at once, for
    // the first lock doubled with each further attempt, at most the longest.
    virtual Count countAttempt(const QString &key, qint64 at, const LockRule &rule) = 0;
    // Takes back one counted attempt, with the lock it set (`lockedUntil`, as counted) if
    // that is still the key's.
    virtual void uncountAttempt(const QString &key, qint64 lockedUntil) = 0;
    virtual void clearFailures(const QString &key) = 0;

    // Drops expired sessions and failure records that no longer count.
    virtual void purge(qint64 at, qint64 failuresBefore) = 0;
    // Whether the store answers a query now, within a short wait; takes the same time
    // however large the store.
    virtual bool healthy() = 0;

protected:
    AccountStore();

    bool initHashing(QString *error);
    struct StoredAccount
    {
        Account account;
        QByteArray hash;
    };
    virtual Result insertAccount(
        const Account &account, const QString &nameKey, const QByteArray &hash) = 0;
    // nullopt with *failed false when no account has the key.
    virtual std::optional<StoredAccount> findAccount(const QString &nameKey, bool *failed) = 0;
    virtual Result updateName(
        const QString &uuid, const QString &newName, const QString &nameKey) = 0;
    virtual bool insertSession(const QByteArray &key, const QString &uuid, qint64 at) = 0;
    // nullopt with *failed false when the session is unknown or over.
    virtual std::optional<Account> findSession(const QByteArray &key, qint64 at, bool *failed) = 0;
    virtual void deleteSession(const QByteArray &key) = 0;

    SessionPolicy m_policy;
    Limits m_limits;

private:
    QByteArray hashPassword(const QString &password) const;

    QByteArray m_dummyHash;
    size_t m_hashMemory = 0;
};
