/*
 * Keeps accounts, sessions, launch tokens, login failures and upload records in one SQLite
 * connection that threads use in turn. A call on the data takes a Lock, which waits a bounded time
 * for the connection and sets m_deadline, then runs its Statements; busy() and progress() give up
 * work that passes that deadline. Methods ending in Locked, touchSession() and exec() take no Lock
 * themselves and rely on their caller. open() must succeed before the data is used. Changes that
 * must stand or fall together share a BEGIN IMMEDIATE transaction. Uploaded bytes lie as files in
 * the data folder, with only their record in the database.
 */
#include "sqliteaccountstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

#include <sqlite3.h>

#include <thread>

namespace {

// Virtual machine steps of the Statements finalized on this thread. A Statement adds its share
// when it is destroyed, so one still alive is not in the sum, nor is anything run through exec().
thread_local qint64 t_steps = 0;

// A prepared statement that finalizes itself.
class Statement
{
public:
    Statement(sqlite3 *db, const char *sql)
    {
        AccountStore::countQuery();
        // The result is not looked at here. After a failed prepare m_stmt stays null, and SQLite
        // answers a step on a null statement with SQLITE_MISUSE, so callers see the failure in
        // step().
        sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr);
    }
    ~Statement()
    {
        // sqlite3_finalize() accepts null but sqlite3_stmt_status() does not, hence the test. The
        // steps must be read before the statement is gone.
        if (m_stmt)
            t_steps += sqlite3_stmt_status(m_stmt, SQLITE_STMTSTATUS_VM_STEP, 0);
        sqlite3_finalize(m_stmt);
    }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    void bind(int index, const QByteArray &text)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes: the QString overload passes a temporary
        // that dies when bind() returns. An empty or null array is bound as empty text, not as SQL
        // NULL, since constData() is not null even then.
        sqlite3_bind_text(m_stmt, index, text.constData(), text.size(), SQLITE_TRANSIENT);
    }
    void bind(int index, const QString &text) { bind(index, text.toUtf8()); }
    void bind(int index, qint64 value) { sqlite3_bind_int64(m_stmt, index, value); }
    int step() { return sqlite3_step(m_stmt); }
    void reset() { sqlite3_reset(m_stmt); }
    QByteArray column(int index) const
    {
        // The text is asked for before its length, because fetching it may convert the value and
        // change the byte count. It is copied at once, as SQLite's pointer is good only until the
        // next step or reset. SQL NULL becomes a null array.
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, index));
        return text ? QByteArray(text, sqlite3_column_bytes(m_stmt, index)) : QByteArray();
    }
    qint64 number(int index) const { return sqlite3_column_int64(m_stmt, index); }

private:
    sqlite3_stmt *m_stmt = nullptr;
};

// Version 0 is the first layout: accounts and sessions with their creation in seconds.
// Version 1 added expiring sessions, login failures and upload records; version 2 launch
// tokens, upload digests and the accounts' state; version 3 the accounts' folded names.
constexpr int SCHEMA_VERSION = 3;
// The purge and the start's work may take their time; they run apart from any request.
constexpr std::chrono::seconds SLOW_TIME { 60 };
// The health check's own short wait, so a poller learns of a stalled store quickly.
constexpr std::chrono::milliseconds HEALTH_TIME { 500 };

// Run in this order by migrate(), since the triggers and indexes name tables made above them.
// Deleting a session sets off session_ended, whose own deletes set off launch_token_removed, so
// the tokens go and the count follows without help from the caller. The defaults leave existing
// accounts enabled and free of a forced password change.
const char *const VERSION_2[] = {
    "ALTER TABLE accounts ADD COLUMN disabled INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE accounts ADD COLUMN must_change INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE uploads ADD COLUMN sha256 TEXT",
    "ALTER TABLE uploads ADD COLUMN type TEXT",
    "CREATE TABLE launch_tokens ("
    " token TEXT PRIMARY KEY,"
    " session TEXT NOT NULL,"
    " uuid TEXT NOT NULL,"
    " expires INTEGER NOT NULL)",
    "CREATE INDEX launch_tokens_by_session ON launch_tokens(session)",
    "CREATE INDEX launch_tokens_by_account ON launch_tokens(uuid)",
    "CREATE INDEX launch_tokens_by_expiry ON launch_tokens(expires)",
    // Kept by the triggers, so the bound in all costs one row's read, not a count.
    "CREATE TABLE launch_token_count (n INTEGER NOT NULL)",
    "INSERT INTO launch_token_count VALUES (0)",
    "CREATE TRIGGER launch_token_added AFTER INSERT ON launch_tokens"
    " BEGIN UPDATE launch_token_count SET n = n + 1; END",
    "CREATE TRIGGER launch_token_removed AFTER DELETE ON launch_tokens"
    " BEGIN UPDATE launch_token_count SET n = n - 1; END",
    "CREATE TRIGGER session_ended AFTER DELETE ON sessions"
    " BEGIN DELETE FROM launch_tokens WHERE session = old.token; END",
};

// Names have only ever been ASCII letters, digits and _: SQLite's lower() folds exactly those
// as Rules::nameKey does.
const char *const VERSION_3[] = {
    "ALTER TABLE accounts ADD COLUMN name_key TEXT NOT NULL DEFAULT ''",
    "UPDATE accounts SET name_key = lower(username)",
    "CREATE UNIQUE INDEX accounts_by_key ON accounts(name_key)",
};

}

// The connection for one call: at most `wait` for it, and its statements stopped at their
// deadline; false when the store is too busy to take the call.
class SqliteAccountStore::Lock
{
public:
    explicit Lock(SqliteAccountStore &store)
        : Lock(store, store.m_limits.wait, store.m_limits.statement)
    {
    }
    Lock(SqliteAccountStore &store,
        std::chrono::milliseconds wait,
        std::chrono::milliseconds statement)
        : m_store(store)
    {
        // m_gate guards just the bookkeeping and is held briefly; m_inUse is what keeps the
        // connection to one caller while its statements run.
        std::unique_lock<std::mutex> gate(m_store.m_gate);
        // With maxWaiting callers queued already, the next is turned away at once instead of tying
        // up its thread. For a bound of 2, two may wait behind the current holder and a third
        // fails immediately.
        if (m_store.m_inUse && m_store.m_waiting >= m_store.m_limits.maxWaiting)
            return;
        ++m_store.m_waiting;
        // The condition is tested before any waiting, so a free connection is taken without delay,
        // and a wake-up that finds it taken again goes back to waiting for the time left.
        m_locked = m_store.m_turn.wait_for(gate, wait, [this] {
            return !m_store.m_inUse;
        });
        --m_store.m_waiting;
        if (!m_locked)
            return;
        m_store.m_inUse = true;
        // The time for statements starts when the connection is obtained, not when the wait began.
        // It is one deadline for all the statements run under this Lock, not a fresh allowance for
        // each.
        m_store.m_deadline = std::chrono::steady_clock::now() + statement;
    }
    ~Lock() { unlock(); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
    explicit operator bool() const { return m_locked; }
    void unlock()
    {
        // Makes a second call harmless: the destructor calls unlock() again after a method has let
        // go early, and by then the connection may belong to another thread.
        if (!m_locked)
            return;
        m_locked = false;
        {
            std::lock_guard<std::mutex> gate(m_store.m_gate);
            m_store.m_inUse = false;
        }
        // Notified after m_gate is released, so the woken thread does not run straight into it.
        // One wake-up is enough, as one caller can have the connection.
        m_store.m_turn.notify_one();
    }

private:
    SqliteAccountStore &m_store;
    bool m_locked = false;
};

qint64 SqliteAccountStore::stepsOnThisThread()
{
    return t_steps;
}

SqliteAccountStore::~SqliteAccountStore()
{
    // Also right after a failed open: sqlite3_open() usually leaves a handle that has to be
    // closed, and closing null does nothing.
    sqlite3_close(m_db);
}

// Another process (a second instance, a backup) holds the file's lock: wait for it in short
// naps, until the holder's deadline.
int SqliteAccountStore::busy(void *store, int count)
{
    const auto *self = static_cast<const SqliteAccountStore *>(store);
    // Returning 0 ends the waiting, and the statement fails with SQLITE_BUSY.
    if (std::chrono::steady_clock::now() >= self->m_deadline)
        return 0;
    // `count` is the number of earlier calls for the same lock, so the naps grow 1, 2, 3 ms and so
    // on, then stay at 20 ms from the twentieth on.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(count + 1, 20)));
    return 1;
}

// A statement still running at the deadline is interrupted.
int SqliteAccountStore::progress(void *store)
{
    // A result other than zero makes SQLite stop the statement with SQLITE_INTERRUPT, which
    // callers see as a step that returned neither a row nor SQLITE_DONE.
    return std::chrono::steady_clock::now()
        >= static_cast<const SqliteAccountStore *>(store)->m_deadline;
}

bool SqliteAccountStore::open(const QString &path, QString *error)
{
    if (sqlite3_open(path.toUtf8().constData(), &m_db) != SQLITE_OK) {
        *error =
            QStringLiteral("Cannot open %1: %2").arg(path, QString::fromUtf8(sqlite3_errmsg(m_db)));
        return false;
    }
    // Setting up may wait for another instance's set-up.
    m_deadline = std::chrono::steady_clock::now() + SLOW_TIME;
    // Both handlers keep `this` and read m_deadline, so the deadline is set before them and the
    // object has to stay at its address while the connection is open.
    sqlite3_busy_handler(m_db, &SqliteAccountStore::busy, this);
    // The clock is looked at about every 1000 virtual machine steps, so a short statement may
    // finish without being checked at all.
    sqlite3_progress_handler(m_db, 1000, &SqliteAccountStore::progress, this);
    // In WAL mode NORMAL still never corrupts the file; a power cut may lose the last writes.
    if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=NORMAL") || !migrate()
        || !exec("CREATE TABLE IF NOT EXISTS held_names ("
                 " username TEXT PRIMARY KEY COLLATE NOCASE,"
                 " until INTEGER NOT NULL)")) {
        *error = QStringLiteral("Cannot set up %1: %2")
                     .arg(path, QString::fromUtf8(sqlite3_errmsg(m_db)));
        return false;
    }
    return true;
}

bool SqliteAccountStore::exec(const char *sql)
{
    // SQLite's message is not collected here; callers that report it ask sqlite3_errmsg() before
    // running anything else on the connection.
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

int SqliteAccountStore::userVersion()
{
    Statement version(m_db, "PRAGMA user_version");
    // A fresh file answers 0; -1 means that the version could not be read.
    return version.step() == SQLITE_ROW ? static_cast<int>(version.number(0)) : -1;
}

bool SqliteAccountStore::migrate()
{
    const int version = userVersion();
    // A file at the current version needs no work. One with a higher version has a layout this
    // code does not know, so it is refused, not altered.
    if (version >= SCHEMA_VERSION)
        return version == SCHEMA_VERSION;
    // Looked up before anything is created: afterwards a sessions table would be there in either
    // case, and old rows in seconds could not be told from a new table.
    bool legacySessions = false;
    {
        Statement table(
            m_db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sessions'");
        legacySessions = table.step() == SQLITE_ROW;
    }
    // One transaction covers all the steps and the version number, and SQLite rolls back table
    // changes too. A failure halfway therefore leaves the file at its old version, ready for
    // another try.
    bool ok = exec("BEGIN IMMEDIATE");
    if (ok && version < 1) {
        ok = exec("CREATE TABLE IF NOT EXISTS accounts ("
                  " uuid TEXT PRIMARY KEY,"
                  " username TEXT NOT NULL UNIQUE COLLATE NOCASE,"
                  " password TEXT NOT NULL)");
        if (ok && legacySessions) {
            // The right-hand sides of an UPDATE read the row as it was, so both columns get the
            // old seconds times 1000: created 1700000000 gives 1700000000000 in each, not a value
            // multiplied twice.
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
                    " PRIMARY KEY (uuid, kind))");
    }
    // Each group runs only for files below its version: a file at 1 skips the first block and gets
    // both lists, a file at 2 gets just VERSION_3. After the first failure `ok` keeps the rest
    // from running.
    for (const char *sql : VERSION_2) {
        if (ok && version < 2)
            ok = exec(sql);
    }
    for (const char *sql : VERSION_3) {
        if (ok && version < 3)
            ok = exec(sql);
    }
    // The number is written out because the SQL is a literal; it has to agree with SCHEMA_VERSION,
    // or the next start would judge the file wrongly.
    ok = ok && exec("PRAGMA user_version = 3") && exec("COMMIT");
    if (!ok)
        exec("ROLLBACK");
    return ok;
}

AccountStore::Result SqliteAccountStore::insertAccount(
    const Account &account, const QString &nameKey, const QByteArray &hash)
{
    // Declared before the Statement, so that C++ destroys it last: the statement is finalized
    // while this thread still has the connection.
    Lock lock(*this);
    if (!lock)
        return Result::Failed;
    if (nameHeldLocked(nameKey, now()))
        return Result::Taken;
    Statement insert(
        m_db, "INSERT INTO accounts (uuid, username, name_key, password) VALUES (?, ?, ?, ?)");
    insert.bind(1, account.uuid);
    insert.bind(2, account.username);
    insert.bind(3, nameKey);
    insert.bind(4, hash);
    const int rc = insert.step();
    // A clash in uuid, username or name_key ends here. The unique columns decide it, so no
    // separate search for the name is needed before the insert.
    if (rc == SQLITE_CONSTRAINT)
        return Result::Taken;
    return rc == SQLITE_DONE ? Result::Ok : Result::Failed;
}

std::optional<AccountStore::StoredAccount> SqliteAccountStore::findAccount(
    const QString &nameKey, bool *failed)
{
    Lock lock(*this);
    *failed = !lock;
    if (!lock)
        return std::nullopt;
    Statement select(m_db,
        "SELECT uuid, username, password, disabled, must_change FROM accounts WHERE name_key = ?");
    select.bind(1, nameKey);
    // Three outcomes: a row is the account, SQLITE_DONE means there is none by that name, and
    // anything else sets *failed, so the caller can tell a wrong name from a store that did not
    // answer.
    const int rc = select.step();
    *failed = rc != SQLITE_ROW && rc != SQLITE_DONE;
    if (rc != SQLITE_ROW)
        return std::nullopt;
    return StoredAccount { { QString::fromUtf8(select.column(0)),
                               QString::fromUtf8(select.column(1)) },
        select.column(2),
        select.number(3) != 0,
        select.number(4) != 0 };
}

// Unlike findAccount() this has no `failed`: a busy store, a failed query and an unknown uuid all
// come back as nullopt.
std::optional<AccountStore::AccountInfo> SqliteAccountStore::findAccountById(const QString &uuid)
{
    Lock lock(*this);
    if (!lock)
        return std::nullopt;
    Statement select(
        m_db, "SELECT uuid, username, disabled, must_change FROM accounts WHERE uuid = ?");
    select.bind(1, uuid);
    if (select.step() != SQLITE_ROW)
        return std::nullopt;
    return AccountInfo { { QString::fromUtf8(select.column(0)),
                             QString::fromUtf8(select.column(1)) },
        select.number(2) != 0,
        select.number(3) != 0 };
}

AccountStore::Result SqliteAccountStore::updateName(
    const QString &uuid, const QString &newName, const QString &nameKey)
{
    Lock lock(*this);
    if (!lock)
        return Result::Failed;
    if (nameHeldLocked(nameKey, now()))
        return Result::Taken;
    // The shown name and its key change in one statement, so they cannot drift apart. A new
    // spelling with the same key passes the unique index, because the row does not clash with
    // itself.
    Statement update(m_db, "UPDATE accounts SET username = ?, name_key = ? WHERE uuid = ?");
    update.bind(1, newName);
    update.bind(2, nameKey);
    update.bind(3, uuid);
    const int rc = update.step();
    if (rc == SQLITE_CONSTRAINT)
        return Result::Taken;
    // An UPDATE that matches no row still ends in SQLITE_DONE, so the change count is what reveals
    // an unknown uuid.
    return rc == SQLITE_DONE && sqlite3_changes(m_db) == 1 ? Result::Ok : Result::Failed;
}

bool SqliteAccountStore::insertSession(const QByteArray &key, const QString &uuid, qint64 at)
{
    Lock lock(*this);
    if (!lock)
        return false;
    // IMMEDIATE takes the write lock at the start, where busy() can wait for it. A transaction
    // that began by reading could be refused the lock later without any waiting.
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
    // An account deleted since its password was checked gets no session.
    Statement exists(m_db, "SELECT 1 FROM accounts WHERE uuid = ?");
    exists.bind(1, uuid);
    // The && chain sets the order, not the order in which the statements were prepared: the
    // account is checked, the session inserted, the surplus trimmed, and the first failure leads
    // to the rollback.
    const bool ok = exists.step() == SQLITE_ROW && insert.step() == SQLITE_DONE
        && trim.step() == SQLITE_DONE && exec("COMMIT");
    if (!ok)
        exec("ROLLBACK");
    return ok;
}

// Written at most a few times per idle period, not on every request.
void SqliteAccountStore::touchSession(const QByteArray &key, qint64 lastUsed, qint64 at)
{
    // With idleMs 100000 the step is 25000 ms, so at time 1000000 a stamp of 975000 is left alone
    // and 974999 is renewed; from idleMs 240000 up the step stays at a minute. The stored stamp
    // may lag real use by that much, so a session can idle out that much sooner.
    if (lastUsed >= at - std::min<qint64>(60000, m_policy.idleMs / 4))
        return;
    Statement touch(m_db, "UPDATE sessions SET last_used = ? WHERE token = ?");
    touch.bind(1, at);
    touch.bind(2, key);
    // The result is ignored: a failed touch leaves the older stamp, and the next lookup tries
    // again.
    touch.step();
}

std::optional<AccountStore::Account> SqliteAccountStore::findSession(
    const QByteArray &key, qint64 at, bool *failed)
{
    Lock lock(*this);
    *failed = !lock;
    if (!lock)
        return std::nullopt;
    Statement select(m_db,
        "SELECT a.uuid, a.username, s.last_used FROM sessions s JOIN accounts a ON a.uuid = s.uuid"
        " WHERE s.token = ? AND s.created > ? AND s.last_used > ?");
    select.bind(1, key);
    // Both limits are strict, the exact complement of the <= in purge(). With a lifetime of 1000
    // ms at time 5000, a session created at 4000 is refused here and removed there.
    select.bind(2, at - m_policy.lifetimeMs);
    select.bind(3, at - m_policy.idleMs);
    const int rc = select.step();
    *failed = rc != SQLITE_ROW && rc != SQLITE_DONE;
    if (rc != SQLITE_ROW)
        return std::nullopt;
    // `select` still stands on its row, so the account's columns can be read after this write.
    touchSession(key, select.number(2), at);
    return Account { QString::fromUtf8(select.column(0)), QString::fromUtf8(select.column(1)) };
}

void SqliteAccountStore::deleteSession(const QByteArray &key)
{
    Lock lock(*this);
    if (!lock)
        return;
    Statement remove(m_db, "DELETE FROM sessions WHERE token = ?");
    remove.bind(1, key);
    // No deletion of launch tokens is needed here, since the session_ended trigger takes them
    // along.
    remove.step();
}

AccountStore::TokenResult SqliteAccountStore::insertLaunchToken(const QByteArray &key,
    const QByteArray &sessionKey,
    const QString &uuid,
    qint64 at,
    qint64 expires,
    const LaunchTokenBounds &bounds)
{
    Lock lock(*this);
    if (!lock)
        return TokenResult::Failed;
    if (!exec("BEGIN IMMEDIATE"))
        return TokenResult::Failed;
    // The account's expired tokens go first, so dead ones do not use up the bounds applied below.
    Statement expired(m_db, "DELETE FROM launch_tokens WHERE uuid = ? AND expires <= ?");
    expired.bind(1, uuid);
    expired.bind(2, at);
    Statement insert(
        m_db, "INSERT INTO launch_tokens (token, session, uuid, expires) VALUES (?, ?, ?, ?)");
    insert.bind(1, key);
    insert.bind(2, sessionKey);
    insert.bind(3, uuid);
    insert.bind(4, expires);
    // The newest first: those beyond the bound are the oldest of the session or account.
    Statement bySession(m_db,
        "DELETE FROM launch_tokens WHERE rowid IN (SELECT rowid FROM launch_tokens"
        " WHERE session = ?1 ORDER BY rowid DESC LIMIT -1 OFFSET ?2)");
    bySession.bind(1, sessionKey);
    bySession.bind(2, static_cast<qint64>(bounds.perSession));
    Statement byAccount(m_db,
        "DELETE FROM launch_tokens WHERE rowid IN (SELECT rowid FROM launch_tokens"
        " WHERE uuid = ?1 ORDER BY rowid DESC LIMIT -1 OFFSET ?2)");
    byAccount.bind(1, uuid);
    byAccount.bind(2, static_cast<qint64>(bounds.perAccount));
    Statement count(m_db, "SELECT n FROM launch_token_count");
    // The count is read last, after the caller's own surplus is gone. An account at its bound thus
    // swaps its oldest token for the new one and does not add to the total.
    bool ok = expired.step() == SQLITE_DONE && insert.step() == SQLITE_DONE
        && bySession.step() == SQLITE_DONE && byAccount.step() == SQLITE_DONE
        && count.step() == SQLITE_ROW;
    // With a total of 100, the hundredth token passes and the next makes 101, which leads to the
    // wider clean-up below.
    bool full = ok && count.number(0) > bounds.total;
    if (full) {
        // Only at the bound is it worth dropping everyone's expired tokens.
        Statement everyExpired(m_db, "DELETE FROM launch_tokens WHERE expires <= ?");
        everyExpired.bind(1, at);
        // `count` has already given its row; without the reset a second step would not read the
        // table anew, and the deletions just made would go unseen.
        count.reset();
        ok = everyExpired.step() == SQLITE_DONE && count.step() == SQLITE_ROW;
        full = ok && count.number(0) > bounds.total;
    }
    // A full store rolls everything back: the new token, and also the deletions, so the caller's
    // older tokens are still there after TokenResult::Full.
    exec(ok && !full ? "COMMIT" : "ROLLBACK");
    if (!ok)
        return TokenResult::Failed;
    return full ? TokenResult::Full : TokenResult::Ok;
}

std::optional<AccountStore::Account> SqliteAccountStore::findLaunchToken(
    const QByteArray &key, qint64 at, bool *failed)
{
    Lock lock(*this);
    *failed = !lock;
    if (!lock)
        return std::nullopt;
    // The joins make a token worth no more than what stands behind it: it must be unexpired
    // itself, its session must be within lifetime and idle time, and the account must exist.
    Statement select(m_db,
        "SELECT a.uuid, a.username, s.token, s.last_used FROM launch_tokens t"
        " JOIN sessions s ON s.token = t.session JOIN accounts a ON a.uuid = s.uuid"
        " WHERE t.token = ? AND t.expires > ? AND s.created > ? AND s.last_used > ?");
    select.bind(1, key);
    select.bind(2, at);
    select.bind(3, at - m_policy.lifetimeMs);
    select.bind(4, at - m_policy.idleMs);
    const int rc = select.step();
    *failed = rc != SQLITE_ROW && rc != SQLITE_DONE;
    if (rc != SQLITE_ROW)
        return std::nullopt;
    // Column 2 is the session's key, not the token's: using a launch token counts as use of its
    // session, while the token's own expiry stays as it was set.
    touchSession(select.column(2), select.number(3), at);
    return Account { QString::fromUtf8(select.column(0)), QString::fromUtf8(select.column(1)) };
}

void SqliteAccountStore::deleteLaunchToken(const QByteArray &key)
{
    Lock lock(*this);
    if (!lock)
        return;
    Statement remove(m_db, "DELETE FROM launch_tokens WHERE token = ?");
    remove.bind(1, key);
    remove.step();
}

bool SqliteAccountStore::saveUpload(
    const QString &uuid, const QString &kind, const QByteArray &data, const QString &type)
{
    // A store without a data folder has nowhere to put the bytes, so it refuses uploads.
    if (m_dataFolder.isEmpty())
        return false;
    // The file first: a record never names bytes that are not there.
    QSaveFile file(QDir(m_dataFolder).filePath(uploadPath(kind, uuid)));
    // QSaveFile writes to a temporary file and commit() renames it into place, so a reader finds
    // the old bytes or the new ones, not half of each. This happens before the Lock, so a slow
    // disk does not hold up other calls.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        return false;
    Lock lock(*this);
    if (!lock)
        return false;
    Statement upsert(m_db,
        "INSERT INTO uploads (uuid, kind, size, updated, sha256, type) VALUES (?, ?, ?, ?, ?, ?)"
        " ON CONFLICT (uuid, kind) DO UPDATE SET size = excluded.size,"
        " updated = excluded.updated, sha256 = excluded.sha256, type = excluded.type");
    upsert.bind(1, uuid);
    upsert.bind(2, kind);
    upsert.bind(3, static_cast<qint64>(data.size()));
    upsert.bind(4, now());
    upsert.bind(5, sha256Hex(data));
    upsert.bind(6, type);
    return upsert.step() == SQLITE_DONE;
}

std::optional<AccountStore::Upload> SqliteAccountStore::upload(
    const QString &uuid, const QString &kind, const QStringList &known)
{
    // Filled under the Lock from the record, then completed from the disk after the inner block
    // has given the connection back.
    Upload found;
    {
        Lock lock(*this);
        if (!lock)
            return std::nullopt;
        Statement select(m_db, "SELECT sha256, type FROM uploads WHERE uuid = ? AND kind = ?");
        select.bind(1, uuid);
        select.bind(2, kind);
        if (select.step() != SQLITE_ROW)
            return std::nullopt;
        found.sha256 = select.column(0);
        found.type = QString::fromUtf8(select.column(1));
    }
    found.file = QDir(m_dataFolder).filePath(uploadPath(kind, uuid));
    // A record whose file is gone counts as no upload.
    if (m_dataFolder.isEmpty() || !QFileInfo(found.file).isFile())
        return std::nullopt;
    // A "*" in `known` matches any upload that exists, even one without a digest. Rows from before
    // version 2 have a NULL sha256, read as empty, and cannot match by digest.
    found.unchanged = known.contains(QStringLiteral("*"))
        || (!found.sha256.isEmpty() && known.contains(QString::fromLatin1(found.sha256)));
    return found;
}

// Returns how many records were written, 0 when there was nothing to do and -1 with a reason on
// failure.
int SqliteAccountStore::takeInUploads(QString *error)
{
    QList<EarlierUpload> files = earlierUploads();
    if (files.isEmpty())
        return 0;
    Lock lock(*this, SLOW_TIME, SLOW_TIME);
    if (!lock) {
        *error = QStringLiteral("Cannot record earlier uploads: the store is busy");
        return -1;
    }
    // One query for what is known already, whatever the number of uploads.
    QSet<QString> recorded;
    {
        // A row without a digest is left out on purpose: its file is then handled below and the
        // upsert fills in the missing sha256 and type.
        Statement select(m_db, "SELECT uuid, kind FROM uploads WHERE sha256 IS NOT NULL");
        while (select.step() == SQLITE_ROW)
            recorded.insert(QString::fromUtf8(select.column(0) + '/' + select.column(1)));
    }
    // The key is built as in the query above, uuid, slash, kind; the two forms must stay alike or
    // known files would be read again.
    files.removeIf([&recorded](const EarlierUpload &file) {
        return recorded.contains(file.uuid + QLatin1Char('/') + file.kind);
    });
    if (files.isEmpty())
        return 0;
    if (!exec("BEGIN IMMEDIATE")) {
        *error = QStringLiteral("Cannot record earlier uploads: %1")
                     .arg(QString::fromUtf8(sqlite3_errmsg(m_db)));
        return -1;
    }
    // Files of accounts deleted since stay out.
    Statement upsert(m_db,
        "INSERT INTO uploads (uuid, kind, size, updated, sha256, type)"
        " SELECT ?1, ?2, ?3, ?4, ?5, ?6 WHERE EXISTS (SELECT 1 FROM accounts WHERE uuid = ?1)"
        " ON CONFLICT (uuid, kind) DO UPDATE SET size = excluded.size,"
        " sha256 = excluded.sha256, type = excluded.type");
    int taken = 0;
    bool ok = true;
    for (const EarlierUpload &file : std::as_const(files)) {
        const QByteArray data = readEarlierUpload(file);
        // A null array means that the file gave no data, and it is passed over without failing the
        // others.
        if (data.isNull())
            continue;
        // A statement that has been stepped refuses new bindings until it is reset.
        upsert.reset();
        upsert.bind(1, file.uuid);
        upsert.bind(2, file.kind);
        upsert.bind(3, static_cast<qint64>(data.size()));
        upsert.bind(4, file.modified);
        upsert.bind(5, sha256Hex(data));
        upsert.bind(6, file.type);
        ok = ok && upsert.step() == SQLITE_DONE;
        // Adds 1 for a row inserted or updated and 0 when the account no longer exists. After a
        // failure the sum no longer matters, since -1 is returned.
        taken += sqlite3_changes(m_db);
    }
    if (!ok || !exec("COMMIT")) {
        *error = QStringLiteral("Cannot record earlier uploads: %1")
                     .arg(QString::fromUtf8(sqlite3_errmsg(m_db)));
        exec("ROLLBACK");
        return -1;
    }
    return taken;
}

namespace {

// Relies on the column order uuid, username, disabled, must_change; a query that uses it has to
// select them so.
AccountStore::AccountInfo accountInfo(const Statement &row)
{
    return { { QString::fromUtf8(row.column(0)), QString::fromUtf8(row.column(1)) },
        row.number(2) != 0,
        row.number(3) != 0 };
}

}

std::vector<AccountStore::AccountInfo> SqliteAccountStore::listAccounts(
    const QString &afterName, int limit)
{
    Lock lock(*this);
    if (!lock)
        return {};
    // Paging goes by name instead of an offset, so accounts added or removed between calls do not
    // shift the pages. Over ann, Bob and cat with limit 2, an empty afterName gives ann and Bob,
    // and Bob then gives cat. The column's NOCASE order serves both the comparison and the
    // sorting.
    Statement select(m_db,
        "SELECT uuid, username, disabled, must_change FROM accounts WHERE username > ?"
        " ORDER BY username LIMIT ?");
    select.bind(1, afterName);
    select.bind(2, static_cast<qint64>(limit));
    std::vector<AccountInfo> accounts;
    while (select.step() == SQLITE_ROW)
        accounts.push_back(accountInfo(select));
    return accounts;
}

std::vector<AccountStore::AccountInfo> SqliteAccountStore::findAccounts(
    const QString &text, int limit)
{
    Lock lock(*this);
    if (!lock)
        return {};
    // ESCAPE names the backslash, so the pattern can hold a literal underscore, which LIKE would
    // otherwise take for any character. The name may match in part and in either case for ASCII
    // letters; the uuid must match whole.
    Statement select(m_db,
        "SELECT uuid, username, disabled, must_change FROM accounts"
        " WHERE username LIKE ? ESCAPE '\\' OR uuid = ? ORDER BY username LIMIT ?");
    select.bind(1, containsPattern(text));
    select.bind(2, text);
    select.bind(3, static_cast<qint64>(limit));
    std::vector<AccountInfo> accounts;
    while (select.step() == SQLITE_ROW)
        accounts.push_back(accountInfo(select));
    return accounts;
}

// Needs the caller's Lock and open transaction, and leaves commit or rollback to the caller.
// Returns the number of sessions ended, or -1.
int SqliteAccountStore::endSessionsLocked(const QString &uuid)
{
    Statement remove(m_db, "DELETE FROM sessions WHERE uuid = ?");
    remove.bind(1, uuid);
    if (remove.step() != SQLITE_DONE)
        return -1;
    // Read before the next DELETE replaces it. Rows removed by triggers are not in this number, so
    // it counts sessions alone.
    const int ended = sqlite3_changes(m_db);
    Statement tokens(m_db, "DELETE FROM launch_tokens WHERE uuid = ?");
    tokens.bind(1, uuid);
    return tokens.step() == SQLITE_DONE ? ended : -1;
}

// Returns the number of sessions ended, or -1 when nothing was changed: an account with three
// sessions gives 3 when disabled and 0 when enabled. findSession() does not look at the disabled
// column, so existing sessions have to be deleted together with the change.
int SqliteAccountStore::setDisabled(const QString &uuid, bool disabled)
{
    Lock lock(*this);
    if (!lock)
        return -1;
    if (!exec("BEGIN IMMEDIATE"))
        return -1;
    Statement update(m_db, "UPDATE accounts SET disabled = ? WHERE uuid = ?");
    update.bind(1, qint64(disabled ? 1 : 0));
    update.bind(2, uuid);
    int ended = update.step() == SQLITE_DONE && sqlite3_changes(m_db) == 1 ? 0 : -1;
    if (ended == 0 && disabled)
        ended = endSessionsLocked(uuid);
    exec(ended >= 0 ? "COMMIT" : "ROLLBACK");
    return ended;
}

int SqliteAccountStore::updatePassword(const QString &uuid, const QByteArray &hash, bool mustChange)
{
    Lock lock(*this);
    if (!lock)
        return -1;
    if (!exec("BEGIN IMMEDIATE"))
        return -1;
    Statement update(m_db, "UPDATE accounts SET password = ?, must_change = ? WHERE uuid = ?");
    update.bind(1, hash);
    update.bind(2, qint64(mustChange ? 1 : 0));
    update.bind(3, uuid);
    // 0 stands for success so far; -1 covers a failed statement as well as an unknown uuid, and
    // both end in the rollback below.
    int ended = update.step() == SQLITE_DONE && sqlite3_changes(m_db) == 1 ? 0 : -1;
    // Sessions opened with the former password end in the same transaction, whatever mustChange
    // says. The caller's own is not spared, unlike in replacePassword().
    if (ended == 0)
        ended = endSessionsLocked(uuid);
    exec(ended >= 0 ? "COMMIT" : "ROLLBACK");
    return ended;
}

bool SqliteAccountStore::deleteAccount(const QString &uuid)
{
    Lock lock(*this);
    if (!lock || !exec("BEGIN IMMEDIATE"))
        return false;
    Statement uploads(m_db, "DELETE FROM uploads WHERE uuid = ?");
    uploads.bind(1, uuid);
    Statement account(m_db, "DELETE FROM accounts WHERE uuid = ?");
    account.bind(1, uuid);
    // The rows that refer to the account go before the account itself. sqlite3_changes() speaks of
    // the last DELETE, so an unknown uuid gives 0 and the whole is rolled back.
    const bool ok = endSessionsLocked(uuid) >= 0 && uploads.step() == SQLITE_DONE
        && account.step() == SQLITE_DONE && sqlite3_changes(m_db) == 1;
    exec(ok ? "COMMIT" : "ROLLBACK");
    // Released early so that other calls need not wait for the file removals.
    lock.unlock();
    if (ok && !m_dataFolder.isEmpty()) {
        const QDir folder(m_dataFolder);
        // Files go only after the commit, since a rollback could not bring them back. One that
        // cannot be removed is harmless to the records: takeInUploads() skips files whose account
        // is gone.
        for (const char *kind : { "skin", "model" })
            QFile::remove(folder.filePath(uploadPath(QLatin1String(kind), uuid)));
    }
    return ok;
}

// Runs under the caller's Lock. A hold ends at the exact moment in `until`, so with until 5000 the
// name is held at 4999 and free at 5000.
bool SqliteAccountStore::nameHeldLocked(const QString &nameKey, qint64 at)
{
    Statement select(m_db, "SELECT 1 FROM held_names WHERE username = ? AND until > ?");
    select.bind(1, nameKey);
    select.bind(2, at);
    return select.step() == SQLITE_ROW;
}

AccountStore::Result SqliteAccountStore::replacePassword(const QString &uuid,
    const QByteArray &oldHash,
    const QByteArray &hash,
    const QByteArray &keepSession)
{
    Lock lock(*this);
    if (!lock || !exec("BEGIN IMMEDIATE"))
        return Result::Failed;
    // The old hash in the WHERE clause makes this a compare and swap: if the password was changed
    // after the caller checked it, no row matches and the result is BadCredentials, not an
    // overwrite of the newer password.
    Statement update(m_db, "UPDATE accounts SET password = ? WHERE uuid = ? AND password = ?");
    update.bind(1, hash);
    update.bind(2, uuid);
    update.bind(3, oldHash);
    Result result = update.step() == SQLITE_DONE ? Result::Ok : Result::Failed;
    if (result == Result::Ok && sqlite3_changes(m_db) != 1)
        result = Result::BadCredentials;
    if (result == Result::Ok) {
        // The session named by keepSession lives on, but its launch tokens are deleted with the
        // account's others.
        Statement sessions(m_db, "DELETE FROM sessions WHERE uuid = ? AND token != ?");
        sessions.bind(1, uuid);
        sessions.bind(2, keepSession);
        Statement tokens(m_db, "DELETE FROM launch_tokens WHERE uuid = ?");
        tokens.bind(1, uuid);
        if (sessions.step() != SQLITE_DONE || tokens.step() != SQLITE_DONE)
            result = Result::Failed;
    }
    exec(result == Result::Ok ? "COMMIT" : "ROLLBACK");
    return result;
}

AccountStore::Result SqliteAccountStore::removeAccount(
    const QString &uuid, const QString &nameKey, const QByteArray &hash, qint64 heldUntil)
{
    Lock lock(*this);
    if (!lock || !exec("BEGIN IMMEDIATE"))
        return Result::Failed;
    // The hash is compared inside the transaction that deletes, so no other writer can change the
    // password between the check and the removal.
    Statement check(m_db, "SELECT 1 FROM accounts WHERE uuid = ? AND password = ?");
    check.bind(1, uuid);
    check.bind(2, hash);
    Result result = check.step() == SQLITE_ROW ? Result::Ok : Result::BadCredentials;
    if (result == Result::Ok) {
        Statement uploads(m_db, "DELETE FROM uploads WHERE uuid = ?");
        uploads.bind(1, uuid);
        Statement account(m_db, "DELETE FROM accounts WHERE uuid = ?");
        account.bind(1, uuid);
        // Written together with the deletion, so the name is not free for a moment in between.
        // REPLACE renews a hold left from an earlier account of that name.
        Statement hold(m_db, "INSERT OR REPLACE INTO held_names (username, until) VALUES (?, ?)");
        hold.bind(1, nameKey);
        hold.bind(2, heldUntil);
        if (endSessionsLocked(uuid) < 0 || uploads.step() != SQLITE_DONE
            || account.step() != SQLITE_DONE || hold.step() != SQLITE_DONE)
            result = Result::Failed;
    }
    exec(result == Result::Ok ? "COMMIT" : "ROLLBACK");
    lock.unlock();
    if (result == Result::Ok && !m_dataFolder.isEmpty()) {
        const QDir folder(m_dataFolder);
        for (const char *kind : { "skin", "model" })
            QFile::remove(folder.filePath(uploadPath(QLatin1String(kind), uuid)));
    }
    return result;
}

// A busy store, a failed query and a key without failures all give the same default value.
AccountStore::Failures SqliteAccountStore::failures(const QString &key)
{
    Lock lock(*this);
    if (!lock)
        return {};
    Statement select(m_db, "SELECT failures, blocked_until FROM login_failures WHERE key = ?");
    select.bind(1, key);
    if (select.step() != SQLITE_ROW)
        return {};
    return { static_cast<int>(select.number(0)), select.number(1) };
}

AccountStore::Count SqliteAccountStore::countAttempt(
    const QString &key, qint64 at, const LockRule &rule)
{
    Lock lock(*this);
    if (!lock)
        return {};
    // ?4 free attempts, ?5 the first lock, ?6 the longest; `count` is the new count.
    static const std::string count = "(CASE WHEN last_failure < ?3 THEN 1 ELSE failures + 1 END)";
    // One statement counts and locks, so two attempts at once cannot both start from the same old
    // count. A series whose last failure is older than ?3 starts again at 1. With 5 free attempts,
    // a first lock of 1000 ms and a longest of 60000, the sixth locks for 1000, the seventh for
    // 2000, the eighth for 4000, and the twelfth would reach 64000 but gets 60000. The shift stops
    // at 30, because shifting ever further would overflow and end at 0.
    static const std::string sql = "INSERT INTO login_failures (key, failures, last_failure,"
                                   " blocked_until)"
                                   " VALUES (?1, 1, ?2, CASE WHEN 1 > ?4 THEN ?2 + ?5 ELSE 0 END)"
                                   " ON CONFLICT (key) DO UPDATE SET failures = "
        + count
        + ", last_failure = ?2,"
          " blocked_until = CASE WHEN "
        + count
        + " > ?4"
          "  THEN ?2 + min(?6, ?5 << min("
        + count
        + " - ?4 - 1, 30)) ELSE blocked_until END"
          " WHERE blocked_until <= ?2 RETURNING blocked_until";
    Statement upsert(m_db, sql.c_str());
    upsert.bind(1, key);
    upsert.bind(2, at);
    upsert.bind(3, rule.forgetBefore);
    upsert.bind(4, static_cast<qint64>(rule.freeAttempts));
    upsert.bind(5, rule.firstLockMs);
    upsert.bind(6, rule.maxLockMs);
    const int rc = upsert.step();
    // The attempt was counted. The value is the time its lock ends if it set one; otherwise it is
    // the row's earlier value, 0 or a time already past.
    if (rc == SQLITE_ROW)
        return { Count::Outcome::Counted, upsert.number(0) };
    if (rc != SQLITE_DONE)
        return {};
    // Nothing written: the key is locked.
    Statement select(m_db, "SELECT blocked_until FROM login_failures WHERE key = ?");
    select.bind(1, key);
    if (select.step() != SQLITE_ROW)
        return {};
    return { Count::Outcome::Locked, select.number(0) };
}

void SqliteAccountStore::uncountAttempt(const QString &key, qint64 lockedUntil)
{
    Lock lock(*this);
    if (!lock)
        return;
    // Takes back one counted attempt; the count stops at 0. The lock is lifted only if it is still
    // the one given as lockedUntil: with 6 failures locked until 5000, undoing 5000 leaves 5 and
    // no lock, but a lock since moved to 7000 by another attempt stays.
    Statement update(m_db,
        "UPDATE login_failures SET failures = max(failures - 1, 0),"
        " blocked_until = CASE WHEN blocked_until = ?2 THEN 0 ELSE blocked_until END"
        " WHERE key = ?1");
    update.bind(1, key);
    update.bind(2, lockedUntil);
    update.step();
}

void SqliteAccountStore::clearFailures(const QString &key)
{
    Lock lock(*this);
    if (!lock)
        return;
    // Removes the row instead of zeroing it, so the next attempt takes the insert path and starts
    // at 1.
    Statement remove(m_db, "DELETE FROM login_failures WHERE key = ?");
    remove.bind(1, key);
    remove.step();
}

void SqliteAccountStore::purge(qint64 at, qint64 failuresBefore)
{
    // Waits up to a minute for its turn, and the three deletions then share a minute. They are not
    // in one transaction, so each keeps its own result if a later one is cut off, and the next
    // purge takes up the rest.
    Lock lock(*this, SLOW_TIME, SLOW_TIME);
    if (!lock)
        return;
    // Launch tokens of these sessions go through the trigger; the next statement is for tokens
    // that expired while their session lives on.
    Statement sessions(m_db, "DELETE FROM sessions WHERE created <= ? OR last_used <= ?");
    sessions.bind(1, at - m_policy.lifetimeMs);
    sessions.bind(2, at - m_policy.idleMs);
    sessions.step();
    Statement tokens(m_db, "DELETE FROM launch_tokens WHERE expires <= ?");
    tokens.bind(1, at);
    tokens.step();
    // A row has to be both old and unlocked to go: a long lock outlives the time after which
    // failures are forgotten, and deleting its row would lift it.
    Statement failures(
        m_db, "DELETE FROM login_failures WHERE last_failure < ? AND blocked_until < ?");
    failures.bind(1, failuresBefore);
    failures.bind(2, at);
    failures.step();
}

// One row at most, found through the primary key's first page, however many accounts.
bool SqliteAccountStore::healthy()
{
    Lock lock(*this, HEALTH_TIME, HEALTH_TIME);
    if (!lock)
        return false;
    // count(*) gives one row even for an empty table, so a store without accounts is healthy too;
    // anything but a row means that the query failed or ran out of time.
    Statement select(m_db, "SELECT count(*) FROM (SELECT 1 FROM accounts LIMIT 1)");
    return select.step() == SQLITE_ROW;
}
