#pragma once

#include "accountstore.h"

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

    Result rename(const QString &uuid, const QString &newName) override;
    bool recordUpload(const QString &uuid, const QString &kind, qint64 size) override;
    bool hasUpload(const QString &uuid, const QString &kind) override;
    Failures failures(const QString &key) override;
    int addFailure(const QString &key, qint64 at, qint64 forgetBefore) override;
    void blockUntil(const QString &key, qint64 until) override;
    void clearFailures(const QString &key) override;
    void purge(qint64 at, qint64 failuresBefore) override;
    bool healthy() override;

protected:
    Result insertAccount(const Account &account, const QByteArray &hash) override;
    std::optional<StoredAccount> findAccount(const QString &username) override;
    bool insertSession(const QByteArray &key, const QString &uuid, qint64 at) override;
    std::optional<Account> findSession(const QByteArray &key, qint64 at) override;
    void deleteSession(const QByteArray &key) override;

private:
    bool exec(const char *sql);
    bool migrate();
    int userVersion();

    sqlite3 *m_db = nullptr;
    std::mutex m_mutex;
};
