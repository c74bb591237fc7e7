/*
 * Keeps accounts, sessions, launch tokens, uploads and failed attempts in PostgreSQL, working over
 * several libpq connections. open() has to come first, since a new object holds no connection. The
 * public overrides serve callers directly, while the protected ones are steps that only the store
 * classes themselves can reach. The connection lists, the waiting count, the mutex and the
 * condition variable are state that calls on one object share.
 */
#pragma once

#include "accountstore.h"

#include <QStringList>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

// Named here only through pointers, so a file that includes this header does not need libpq's own.
struct pg_conn;
struct pg_result;

// The store in a PostgreSQL database that several server instances share, so that
// any of them answers for every session, launch token and upload, and the login throttle
// holds across them all.
class PostgresAccountStore : public AccountStore
{
public:
    PostgresAccountStore() = default;
    ~PostgresAccountStore() override;

    // Opens `connections` connections to a postgresql:// address, creating or bringing
    // the schema up to date.
    bool open(const QString &address, int connections, QString *error);

    bool saveUpload(const QString &uuid,
        const QString &kind,
        const QByteArray &data,
        const QString &type) override;
    std::optional<Upload> upload(
        const QString &uuid, const QString &kind, const QStringList &known) override;
    int takeInUploads(QString *error) override;
    std::vector<AccountInfo> listAccounts(const QString &afterName, int limit) override;
    std::vector<AccountInfo> findAccounts(const QString &text, int limit) override;
    int setDisabled(const QString &uuid, bool disabled) override;
    bool deleteAccount(const QString &uuid) override;
    Failures failures(const QString &key) override;
    Count countAttempt(const QString &key, qint64 at, const LockRule &rule) override;
    void uncountAttempt(const QString &key, qint64 lockedUntil) override;
    void clearFailures(const QString &key) override;
    void purge(qint64 at, qint64 failuresBefore) override;
    bool healthy() override;

protected:
    Result insertAccount(
        const Account &account, const QString &nameKey, const QByteArray &hash) override;
    // An empty result alone cannot tell an unknown name from a lookup that broke down; `failed`
    // leaves room for that difference.
    std::optional<StoredAccount> findAccount(const QString &nameKey, bool *failed) override;
    Result updateName(const QString &uuid, const QString &newName, const QString &nameKey) override;
    std::optional<AccountInfo> findAccountById(const QString &uuid) override;
    int updatePassword(const QString &uuid, const QByteArray &hash, bool mustChange) override;
    bool insertSession(const QByteArray &key, const QString &uuid, qint64 at) override;
    std::optional<Account> findSession(const QByteArray &key, qint64 at, bool *failed) override;
    void deleteSession(const QByteArray &key) override;
    TokenResult insertLaunchToken(const QByteArray &key,
        const QByteArray &sessionKey,
        const QString &uuid,
        qint64 at,
        qint64 expires,
        const LaunchTokenBounds &bounds) override;
    std::optional<Account> findLaunchToken(const QByteArray &key, qint64 at, bool *failed) override;
    void deleteLaunchToken(const QByteArray &key) override;
    Result replacePassword(const QString &uuid,
        const QByteArray &oldHash,
        const QByteArray &hash,
        const QByteArray &keepSession) override;
    Result removeAccount(const QString &uuid,
        const QString &nameKey,
        const QByteArray &hash,
        qint64 heldUntil) override;

private:
    // Incomplete here on purpose: accountRows() takes a reference, which needs no definition.
    class Query;
    class Lease;
    bool migrate(QString *error);
    // PostgreSQL ties a transaction to one connection, so whatever `steps` runs belongs to it only
    // when sent over this same `db`.
    static bool transaction(pg_conn *db, const std::function<bool()> &steps);
    static std::vector<AccountInfo> accountRows(const Query &select);
    static bool nameHeld(pg_conn *db, const QString &nameKey);
    void touchSession(pg_conn *db, const QByteArray &key, qint64 lastUsed, qint64 at);

    // Raw pointers: destroying the vector closes nothing, so each connection needs its own
    // PQfinish.
    std::vector<pg_conn *> m_connections;
    std::vector<pg_conn *> m_free;
    int m_waiting = 0;
    std::mutex m_mutex;
    // A wait can wake without a notification, so what was waited for must be checked again under
    // the mutex.
    std::condition_variable m_released;
};
