#pragma once

#include "accountstore.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

struct sqlite3;

// The store in one SQLite file, for a server on one machine.
class SqliteAccountStore : public AccountStore
{
public:
    SqliteAccountStore() = default;
    ~SqliteAccountStore() override;

    // Opens the file, creating or bringing its schema up to date.
    bool open(const QString &path, QString *error);

    bool recordUpload(const QString &uuid, const QString &kind, qint64 size) override;
    bool hasUpload(const QString &uuid, const QString &kind) override;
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
    bool insertSession(const QByteArray &key, const QString &uuid, qint64 at) override;
    std::optional<Account> findSession(const QByteArray &key, qint64 at, bool *failed) override;
    void deleteSession(const QByteArray &key) override;

private:
    class Lock;
    bool exec(const char *sql);
    bool migrate();
    int userVersion();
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
