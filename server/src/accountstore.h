#pragma once

#include <QByteArray>
#include <QString>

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

    // `database` empty: SQLite in `dataFolder`; "postgresql://…": that database.
    static std::unique_ptr<AccountStore> open(
        const QString &database, const QString &dataFolder, QString *error);
    static qint64 now();

    virtual ~AccountStore();
    AccountStore(const AccountStore &) = delete;
    AccountStore &operator=(const AccountStore &) = delete;

    void setSessionPolicy(const SessionPolicy &policy) { m_policy = policy; }
    // Memory for each new password hash (Argon2id); existing hashes keep their own.
    void setHashMemory(size_t bytes);
    SessionPolicy sessionPolicy() const { return m_policy; }

    // These hash: callers run them where hashing may take its time.
    Result createAccount(const QString &username, const QString &password, Account *account);
    Result checkLogin(const QString &username, const QString &password, Account *account);
    virtual Result rename(const QString &uuid, const QString &newName) = 0;

    // A fresh random bearer token for the account; its oldest sessions beyond the
    // policy's bound end.
    QString newSession(const QString &uuid);
    // The account of a live session; the session's idle time starts again.
    std::optional<Account> sessionAccount(const QString &token);
    void endSession(const QString &token);

    // Which account holds an upload of this kind ("skin", "model") and when it changed.
    virtual bool recordUpload(const QString &uuid, const QString &kind, qint64 size) = 0;
    virtual bool hasUpload(const QString &uuid, const QString &kind) = 0;

    // Login failures under a key (an account name or a client address).
    struct Failures
    {
        int count = 0;
        qint64 blockedUntil = 0;
    };
    virtual Failures failures(const QString &key) = 0;
    // Counts one more failure, starting again from one when the last is older than
    // `forgetBefore`; returns the new count.
    virtual int addFailure(const QString &key, qint64 at, qint64 forgetBefore) = 0;
    virtual void blockUntil(const QString &key, qint64 until) = 0;
    virtual void clearFailures(const QString &key) = 0;

    // Drops expired sessions and failure records that no longer count.
    virtual void purge(qint64 at, qint64 failuresBefore) = 0;
    // Whether the store answers a query now.
    virtual bool healthy() = 0;

protected:
    AccountStore();

    bool initHashing(QString *error);
    struct StoredAccount
    {
        Account account;
        QByteArray hash;
    };
    virtual Result insertAccount(const Account &account, const QByteArray &hash) = 0;
    virtual std::optional<StoredAccount> findAccount(const QString &username) = 0;
    virtual bool insertSession(const QByteArray &key, const QString &uuid, qint64 at) = 0;
    virtual std::optional<Account> findSession(const QByteArray &key, qint64 at) = 0;
    virtual void deleteSession(const QByteArray &key) = 0;

    SessionPolicy m_policy;

private:
    QByteArray hashPassword(const QString &password) const;

    QByteArray m_dummyHash;
    size_t m_hashMemory = 0;
};
