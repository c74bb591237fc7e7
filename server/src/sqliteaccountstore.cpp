#include "sqliteaccountstore.h"

#include <sqlite3.h>

namespace {

// A prepared statement that finalizes itself.
class Statement
{
public:
    Statement(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr); }
    ~Statement() { sqlite3_finalize(m_stmt); }
    void bind(int index, const QByteArray &text)
    {
        sqlite3_bind_text(m_stmt, index, text.constData(), text.size(), SQLITE_TRANSIENT);
    }
    void bind(int index, const QString &text) { bind(index, text.toUtf8()); }
    void bind(int index, qint64 value) { sqlite3_bind_int64(m_stmt, index, value); }
    int step() { return sqlite3_step(m_stmt); }
    QByteArray column(int index) const
    {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, index));
        return text ? QByteArray(text, sqlite3_column_bytes(m_stmt, index)) : QByteArray();
    }
    qint64 number(int index) const { return sqlite3_column_int64(m_stmt, index); }

private:
    sqlite3_stmt *m_stmt = nullptr;
};

// Version 0 is the first layout: accounts and sessions with their creation in seconds.
constexpr int SCHEMA_VERSION = 1;

}

SqliteAccountStore::~SqliteAccountStore()
{
    sqlite3_close(m_db);
}

bool SqliteAccountStore::open(const QString &path, QString *error)
{
    if (sqlite3_open(path.toUtf8().constData(), &m_db) != SQLITE_OK) {
        *error =
            QStringLiteral("Cannot open %1: %2").arg(path, QString::fromUtf8(sqlite3_errmsg(m_db)));
        return false;
    }
    sqlite3_busy_timeout(m_db, 5000);
    // In WAL mode NORMAL still never corrupts the file; a power cut may lose the last writes.
    if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=NORMAL") || !migrate()) {
        *error = QStringLiteral("Cannot set up %1: %2")
                     .arg(path, QString::fromUtf8(sqlite3_errmsg(m_db)));
        return false;
    }
    return true;
}

bool SqliteAccountStore::exec(const char *sql)
{
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

int SqliteAccountStore::userVersion()
{
    Statement version(m_db, "PRAGMA user_version");
    return version.step() == SQLITE_ROW ? static_cast<int>(version.number(0)) : -1;
}

bool SqliteAccountStore::migrate()
{
    const int version = userVersion();
    if (version >= SCHEMA_VERSION)
        return version == SCHEMA_VERSION;
    bool legacySessions = false;
    {
        Statement table(
            m_db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sessions'");
        legacySessions = table.step() == SQLITE_ROW;
    }
    bool ok = exec("BEGIN IMMEDIATE")
        && exec("CREATE TABLE IF NOT EXISTS accounts ("
                " uuid TEXT PRIMARY KEY,"
                " username TEXT NOT NULL UNIQUE COLLATE NOCASE,"
                " password TEXT NOT NULL)");
    if (ok && legacySessions) {
        ok = exec("ALTER TABLE sessions ADD COLUMN last_used INTEGER NOT NULL DEFAULT 0")
            && exec("UPDATE sessions SET created = created * 1000, last_used = created * 1000");
    } else if (ok) {
        ok = exec("CREATE TABLE sessions ("
                  " token TEXT PRIMARY KEY,"
                  " uuid TEXT NOT NULL REFERENCES accounts(uuid),"
                  " created INTEGER NOT NULL,"
                  " last_used INTEGER NOT NULL)");
    }
    ok = ok && exec("CREATE INDEX IF NOT EXISTS sessions_by_account ON sessions(uuid, created)")
        && exec("CREATE TABLE IF NOT EXISTS login_failures ("
                " key TEXT PRIMARY KEY,"
                " failures INTEGER NOT NULL,"
                " last_failure INTEGER NOT NULL,"
                " blocked_until INTEGER NOT NULL DEFAULT 0)")
        && exec("CREATE TABLE IF NOT EXISTS uploads ("
                " uuid TEXT NOT NULL REFERENCES accounts(uuid),"
                " kind TEXT NOT NULL,"
                " size INTEGER NOT NULL,"
                " updated INTEGER NOT NULL,"
                " PRIMARY KEY (uuid, kind))")
        && exec("PRAGMA user_version = 1") && exec("COMMIT");
    if (!ok)
        exec("ROLLBACK");
    return ok;
}

AccountStore::Result SqliteAccountStore::insertAccount(
    const Account &account, const QByteArray &hash)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement insert(m_db, "INSERT INTO accounts (uuid, username, password) VALUES (?, ?, ?)");
    insert.bind(1, account.uuid);
    insert.bind(2, account.username);
    insert.bind(3, hash);
    const int rc = insert.step();
    if (rc == SQLITE_CONSTRAINT)
        return Result::Taken;
    return rc == SQLITE_DONE ? Result::Ok : Result::Failed;
}

std::optional<AccountStore::StoredAccount> SqliteAccountStore::findAccount(const QString &username)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement select(m_db, "SELECT uuid, username, password FROM accounts WHERE username = ?");
    select.bind(1, username);
    if (select.step() != SQLITE_ROW)
        return std::nullopt;
    return StoredAccount { { QString::fromUtf8(select.column(0)),
                               QString::fromUtf8(select.column(1)) },
        select.column(2) };
}

AccountStore::Result SqliteAccountStore::rename(const QString &uuid, const QString &newName)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement update(m_db, "UPDATE accounts SET username = ? WHERE uuid = ?");
    update.bind(1, newName);
    update.bind(2, uuid);
    const int rc = update.step();
    if (rc == SQLITE_CONSTRAINT)
        return Result::Taken;
    return rc == SQLITE_DONE && sqlite3_changes(m_db) == 1 ? Result::Ok : Result::Failed;
}

bool SqliteAccountStore::insertSession(const QByteArray &key, const QString &uuid, qint64 at)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!exec("BEGIN IMMEDIATE"))
        return false;
    Statement insert(
        m_db, "INSERT INTO sessions (token, uuid, created, last_used) VALUES (?, ?, ?, ?)");
    insert.bind(1, key);
    insert.bind(2, uuid);
    insert.bind(3, at);
    insert.bind(4, at);
    // The account's oldest sessions beyond the bound end here.
    Statement trim(m_db,
        "DELETE FROM sessions WHERE uuid = ?1 AND token NOT IN (SELECT token FROM sessions"
        " WHERE uuid = ?1 ORDER BY created DESC, rowid DESC LIMIT ?2)");
    trim.bind(1, uuid);
    trim.bind(2, static_cast<qint64>(m_policy.maxPerAccount));
    const bool ok = insert.step() == SQLITE_DONE && trim.step() == SQLITE_DONE;
    exec(ok ? "COMMIT" : "ROLLBACK");
    return ok;
}

std::optional<AccountStore::Account> SqliteAccountStore::findSession(
    const QByteArray &key, qint64 at)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement select(m_db,
        "SELECT a.uuid, a.username, s.last_used FROM sessions s JOIN accounts a ON a.uuid = s.uuid"
        " WHERE s.token = ? AND s.created > ? AND s.last_used > ?");
    select.bind(1, key);
    select.bind(2, at - m_policy.lifetimeMs);
    select.bind(3, at - m_policy.idleMs);
    if (select.step() != SQLITE_ROW)
        return std::nullopt;
    // Written at most a few times per idle period, not on every request.
    if (select.number(2) < at - std::min<qint64>(60000, m_policy.idleMs / 4)) {
        Statement touch(m_db, "UPDATE sessions SET last_used = ? WHERE token = ?");
        touch.bind(1, at);
        touch.bind(2, key);
        touch.step();
    }
    return Account { QString::fromUtf8(select.column(0)), QString::fromUtf8(select.column(1)) };
}

void SqliteAccountStore::deleteSession(const QByteArray &key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement remove(m_db, "DELETE FROM sessions WHERE token = ?");
    remove.bind(1, key);
    remove.step();
}

bool SqliteAccountStore::recordUpload(const QString &uuid, const QString &kind, qint64 size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement upsert(m_db,
        "INSERT INTO uploads (uuid, kind, size, updated) VALUES (?, ?, ?, ?)"
        " ON CONFLICT (uuid, kind) DO UPDATE SET size = excluded.size, updated = excluded.updated");
    upsert.bind(1, uuid);
    upsert.bind(2, kind);
    upsert.bind(3, size);
    upsert.bind(4, now());
    return upsert.step() == SQLITE_DONE;
}

bool SqliteAccountStore::hasUpload(const QString &uuid, const QString &kind)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement select(m_db, "SELECT 1 FROM uploads WHERE uuid = ? AND kind = ?");
    select.bind(1, uuid);
    select.bind(2, kind);
    return select.step() == SQLITE_ROW;
}

AccountStore::Failures SqliteAccountStore::failures(const QString &key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement select(m_db, "SELECT failures, blocked_until FROM login_failures WHERE key = ?");
    select.bind(1, key);
    if (select.step() != SQLITE_ROW)
        return {};
    return { static_cast<int>(select.number(0)), select.number(1) };
}

int SqliteAccountStore::addFailure(const QString &key, qint64 at, qint64 forgetBefore)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement upsert(m_db,
        "INSERT INTO login_failures (key, failures, last_failure) VALUES (?1, 1, ?2)"
        " ON CONFLICT (key) DO UPDATE SET"
        " failures = CASE WHEN last_failure < ?3 THEN 1 ELSE failures + 1 END,"
        " last_failure = ?2 RETURNING failures");
    upsert.bind(1, key);
    upsert.bind(2, at);
    upsert.bind(3, forgetBefore);
    return upsert.step() == SQLITE_ROW ? static_cast<int>(upsert.number(0)) : 0;
}

void SqliteAccountStore::blockUntil(const QString &key, qint64 until)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement update(m_db, "UPDATE login_failures SET blocked_until = ? WHERE key = ?");
    update.bind(1, until);
    update.bind(2, key);
    update.step();
}

void SqliteAccountStore::clearFailures(const QString &key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement remove(m_db, "DELETE FROM login_failures WHERE key = ?");
    remove.bind(1, key);
    remove.step();
}

void SqliteAccountStore::purge(qint64 at, qint64 failuresBefore)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement sessions(m_db, "DELETE FROM sessions WHERE created <= ? OR last_used <= ?");
    sessions.bind(1, at - m_policy.lifetimeMs);
    sessions.bind(2, at - m_policy.idleMs);
    sessions.step();
    Statement failures(
        m_db, "DELETE FROM login_failures WHERE last_failure < ? AND blocked_until < ?");
    failures.bind(1, failuresBefore);
    failures.bind(2, at);
    failures.step();
}

bool SqliteAccountStore::healthy()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement select(m_db, "SELECT count(*) FROM accounts");
    return select.step() == SQLITE_ROW;
}
