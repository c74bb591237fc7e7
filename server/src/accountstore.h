#pragma once

#include <QString>

#include <mutex>
#include <optional>

struct sqlite3;

// Accounts and sessions in one SQLite file. Passwords are kept as Argon2id
// hashes, session tokens only as their SHA-256, so a copy of the file gives
// away neither.
class AccountStore
{
public:
    struct Account
    {
        QString uuid;
        QString username;
    };
    enum class Result { Ok, Taken, BadCredentials, Failed };

    AccountStore() = default;
    ~AccountStore();
    AccountStore(const AccountStore &) = delete;
    AccountStore &operator=(const AccountStore &) = delete;

    bool open(const QString &path, QString *error);

    Result createAccount(const QString &username, const QString &password, Account *account);
    Result checkLogin(const QString &username, const QString &password, Account *account);
    Result rename(const QString &uuid, const QString &newName);

    // A fresh random bearer token for the account.
    QString newSession(const QString &uuid);
    std::optional<Account> sessionAccount(const QString &token);
    void endSession(const QString &token);

private:
    bool exec(const char *sql);

    sqlite3 *m_db = nullptr;
    std::mutex m_mutex;
    QByteArray m_dummyHash;
};
