#pragma once

#include "accountstore.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

struct sqlite3;

// The store in one SQLite file, for a server on one machine; uploads are files beside it.
class SqliteAccountStore : public AccountStore
{
public:
    SqliteAccountStore() = default;
    ~SqliteAccountStore() override;

    // Opens the file, creating or bringing its schema up to date.
    bool open(const QString &path, QString *error);
    // Virtual machine steps of every statement finished on the calling thread: the work
    // the store did, for checks that it does not grow with the data.
    static qint64 stepsOnThisThread();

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
    class Lock;
    bool exec(const char *sql);
    bool migrate();
    int userVersion();
    void touchSession(const QByteArray &key, qint64 lastUsed, qint64 at);
    // Ends the account's sessions and launch tokens inside a transaction; how many sessions.
    int endSessionsLocked(const QString &uuid);
    // Whether a deleted account's name is still held at `at`; the lock is held.
    bool nameHeldLocked(const QString &nameKey, qint64 at);

    static int busy(void *store, int count);
    static int progress(void *store);

    sqlite3 *m_db = nullptr;
    // The one connection, taken in turns (see Lock): m_inUse while someone holds it.
    std::mutex m_gate;
    std::condition_variable m_turn;
    bool m_inUse = false;
    int m_waiting = 0;
    // When the holder's statements must have finished; waits for another process's
    // lock end there too.
    std::chrono::steady_clock::time_point m_deadline;
};
