/*
 * Keeps accounts, sessions, launch tokens, uploads and failed logins in PostgreSQL over a fixed
 * pool of connections. open() has to succeed first: it fills the pool and brings the tables up to
 * date. After that a method takes a Lease on one connection and runs its SQL through Query, and
 * the Lease gives the connection back when the method returns. A Lease that got nothing is a null
 * connection, which Query turns into a failed statement, so callers check results rather than the
 * Lease. Steps that belong together go through transaction(), which stops Query from reconnecting
 * halfway.
 */
#include "postgresaccountstore.h"

#include <QSet>

#include <libpq-fe.h>

#include <vector>

namespace {

// Version 2 added launch tokens, uploads kept in the database and the accounts' state;
// version 3 the accounts' folded names.
constexpr int SCHEMA_VERSION = 3;
// Instances that start together take turns at the schema.
constexpr const char *MIGRATION_LOCK = "SELECT pg_advisory_lock(7402581)";
// Has to name the same key as the lock. The lock belongs to the connection, not to a transaction,
// and stays held until this runs or the connection closes.
constexpr const char *MIGRATION_UNLOCK = "SELECT pg_advisory_unlock(7402581)";
// The purge and the start's work may take their time; they run apart from any request.
constexpr int SLOW_TIMEOUT_MS = 60000;
// The health check's own short wait, so a poller learns of a stalled store quickly.
constexpr std::chrono::milliseconds HEALTH_WAIT { 500 };
// Inside a transaction a broken connection is not opened again: what followed would run
// outside it.
thread_local bool t_inTransaction = false;

// Run from top to bottom on every start, whatever the version, so each statement has to be
// harmless when repeated. Order matters: a table comes before those that reference it, and the
// counting function before its triggers. Both triggers call their transition table changed, so one
// function serves inserts and deletes. A statement that touched no rows leaves the counter alone
// and takes no lock on its single row. Tokens removed by the cascade from sessions are counted as
// well.
const char *const SCHEMA[] = {
    "CREATE TABLE IF NOT EXISTS tarnwick_schema (version INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS accounts ("
    " uuid TEXT PRIMARY KEY,"
    " username TEXT NOT NULL,"
    " password TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS sessions ("
    " token TEXT PRIMARY KEY,"
    " uuid TEXT NOT NULL REFERENCES accounts(uuid),"
    " created BIGINT NOT NULL,"
    " last_used BIGINT NOT NULL,"
    " seq BIGSERIAL)",
    "CREATE INDEX IF NOT EXISTS sessions_by_account ON sessions (uuid, created)",
    "CREATE TABLE IF NOT EXISTS login_failures ("
    " key TEXT PRIMARY KEY,"
    " failures INTEGER NOT NULL,"
    " last_failure BIGINT NOT NULL,"
    " blocked_until BIGINT NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS uploads ("
    " uuid TEXT NOT NULL REFERENCES accounts(uuid),"
    " kind TEXT NOT NULL,"
    " size BIGINT NOT NULL,"
    " updated BIGINT NOT NULL,"
    " PRIMARY KEY (uuid, kind))",
    "ALTER TABLE accounts ADD COLUMN IF NOT EXISTS disabled BOOLEAN NOT NULL DEFAULT false",
    "ALTER TABLE accounts ADD COLUMN IF NOT EXISTS must_change BOOLEAN NOT NULL DEFAULT false",
    "ALTER TABLE uploads ADD COLUMN IF NOT EXISTS sha256 TEXT",
    "ALTER TABLE uploads ADD COLUMN IF NOT EXISTS type TEXT",
    "ALTER TABLE uploads ADD COLUMN IF NOT EXISTS data BYTEA",
    "CREATE TABLE IF NOT EXISTS launch_tokens ("
    " token TEXT PRIMARY KEY,"
    " session TEXT NOT NULL REFERENCES sessions(token) ON DELETE CASCADE,"
    " uuid TEXT NOT NULL,"
    " expires BIGINT NOT NULL,"
    " seq BIGSERIAL)",
    "CREATE INDEX IF NOT EXISTS launch_tokens_by_session ON launch_tokens (session, seq)",
    "CREATE INDEX IF NOT EXISTS launch_tokens_by_account ON launch_tokens (uuid, seq)",
    "CREATE INDEX IF NOT EXISTS launch_tokens_by_expiry ON launch_tokens (expires)",
    // Kept by the triggers, so the bound in all costs one row's read, not a count.
    "CREATE TABLE IF NOT EXISTS launch_token_count ("
    " one BOOLEAN PRIMARY KEY DEFAULT true CHECK (one),"
    " n BIGINT NOT NULL)",
    "INSERT INTO launch_token_count (n) VALUES (0) ON CONFLICT DO NOTHING",
    "CREATE TABLE IF NOT EXISTS held_names ("
    " username TEXT PRIMARY KEY,"
    " until BIGINT NOT NULL)",
    "CREATE OR REPLACE FUNCTION launch_tokens_counted() RETURNS trigger LANGUAGE plpgsql AS $$"
    " DECLARE k BIGINT;"
    " BEGIN"
    "  SELECT count(*) INTO k FROM changed;"
    "  IF k > 0 THEN"
    "   UPDATE launch_token_count SET n = n + CASE WHEN TG_OP = 'INSERT' THEN k ELSE -k END;"
    "  END IF;"
    "  RETURN NULL;"
    " END $$",
    "CREATE OR REPLACE TRIGGER launch_tokens_added AFTER INSERT ON launch_tokens"
    " REFERENCING NEW TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION launch_tokens_counted()",
    "CREATE OR REPLACE TRIGGER launch_tokens_removed AFTER DELETE ON launch_tokens"
    " REFERENCING OLD TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION launch_tokens_counted()",
};

// From version 2: names are folded by the server (Rules::nameKey), no longer by the
// database's lower(), whose result depends on its locale. Names have only ever been ASCII
// letters, digits and _, which translate() folds as the server does.
const char *const TO_VERSION_3[] = {
    "ALTER TABLE accounts ADD COLUMN IF NOT EXISTS name_key TEXT",
    "UPDATE accounts SET name_key = translate(username, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ',"
    " 'abcdefghijklmnopqrstuvwxyz') WHERE name_key IS NULL",
    "ALTER TABLE accounts ALTER COLUMN name_key SET NOT NULL",
    "CREATE UNIQUE INDEX IF NOT EXISTS accounts_by_key ON accounts (name_key)",
    "DROP INDEX IF EXISTS accounts_by_name",
};

}

// One statement with text parameters; the values always travel apart from the SQL. A
// connection found broken (the database restarted) is opened again and the statement
// tried once more, so a restart costs no request; a null connection (none was free in
// time) fails at once.
class PostgresAccountStore::Query
{
public:
    // Sends the statement at once and keeps the result for the accessors. On the early return
    // m_result stays null, which libpq's accessors accept, so ok() is false and rows() is 0.
    Query(pg_conn *db, const char *sql, const QList<QByteArray> &params = {})
    {
        if (!db || (t_inTransaction && PQstatus(db) == CONNECTION_BAD))
            return;
        AccountStore::countQuery();
        if (PQstatus(db) == CONNECTION_BAD)
            PQreset(db);
        // The pointers refer to bytes held by params, which outlives the call. Values go as
        // zero-terminated text, so one with a zero byte inside would be cut short; upload data is
        // therefore sent as hex.
        std::vector<const char *> values;
        for (const QByteArray &param : params)
            values.push_back(param.constData());
        const int count = static_cast<int>(values.size());
        m_result = PQexecParams(db, sql, count, nullptr, values.data(), nullptr, nullptr, 0);
        // An ordinary SQL error leaves the connection good and is not tried again. The first
        // result has to be cleared before the pointer is overwritten, or it would leak.
        if (!ok() && !t_inTransaction && PQstatus(db) == CONNECTION_BAD) {
            PQclear(m_result);
            PQreset(db);
            m_result = PQexecParams(db, sql, count, nullptr, values.data(), nullptr, nullptr, 0);
        }
    }
    ~Query() { PQclear(m_result); }
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;

    bool ok() const
    {
        const ExecStatusType status = PQresultStatus(m_result);
        return m_result && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK);
    }
    bool uniqueViolation() const
    {
        const char *state = PQresultErrorField(m_result, PG_DIAG_SQLSTATE);
        return state && qstrcmp(state, "23505") == 0;
    }
    // A failed statement has no rows, so a caller that tests for exactly one row covers failure
    // and absence together.
    int rows() const { return ok() ? PQntuples(m_result) : 0; }
    bool isNull(int row, int column) const { return PQgetisnull(m_result, row, column) == 1; }
    int changed() const { return QByteArray(PQcmdTuples(m_result)).toInt(); }
    QByteArray text(int row, int column) const
    {
        return QByteArray(PQgetvalue(m_result, row, column), PQgetlength(m_result, row, column));
    }
    qint64 number(int row, int column) const { return text(row, column).toLongLong(); }
    QString error() const
    {
        return m_result ? QString::fromUtf8(PQresultErrorMessage(m_result)).trimmed()
                        : QStringLiteral("no connection");
    }

private:
    pg_result *m_result = nullptr;
};

namespace {

QByteArray num(qint64 value)
{
    return QByteArray::number(value);
}

QByteArray flag(bool value)
{
    return value ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
}

// A bytea column in the text form: "\x" and hex digits.
QByteArray bytes(const QByteArray &text)
{
    return text.startsWith("\\x") ? QByteArray::fromHex(text.mid(2)) : QByteArray();
}

}

// One connection of the pool for as long as it lives, waited for at most `wait`, and not
// at all while the store's bound of waiting requests is reached; null when none came.
class PostgresAccountStore::Lease
{
public:
    explicit Lease(PostgresAccountStore &store)
        : Lease(store, store.m_limits.wait)
    {
    }
    Lease(PostgresAccountStore &store, std::chrono::milliseconds wait)
        : m_store(store)
    {
        std::unique_lock<std::mutex> lock(m_store.m_mutex);
        // With maxWaiting at 8 and no connection free, eight callers wait and the ninth returns at
        // once with null. A caller that finds one free is counted in m_waiting for a moment too,
        // but wait_for then returns without sleeping. During a sleep the mutex is released, so
        // other Leases can come back.
        if (m_store.m_free.empty() && m_store.m_waiting >= m_store.m_limits.maxWaiting)
            return;
        ++m_store.m_waiting;
        const bool free = m_store.m_released.wait_for(lock, wait, [this] {
            return !m_store.m_free.empty();
        });
        --m_store.m_waiting;
        if (!free)
            return;
        m_db = m_store.m_free.back();
        m_store.m_free.pop_back();
    }
    ~Lease()
    {
        if (!m_db)
            return;
        {
            std::lock_guard<std::mutex> lock(m_store.m_mutex);
            m_store.m_free.push_back(m_db);
        }
        // Notified after the mutex is released, so the woken thread does not run straight into a
        // held lock.
        m_store.m_released.notify_one();
    }
    Lease(const Lease &) = delete;
    Lease &operator=(const Lease &) = delete;
    operator pg_conn *() const { return m_db; }

private:
    PostgresAccountStore &m_store;
    pg_conn *m_db = nullptr;
};

PostgresAccountStore::~PostgresAccountStore()
{
    // m_connections owns the connections, including any that failed to connect; m_free only lists
    // the idle ones among them.
    for (pg_conn *db : m_connections)
        PQfinish(db);
}

bool PostgresAccountStore::open(const QString &address, int connections, QString *error)
{
    // The address's own options are kept and a statement time-out added to them; it holds
    // on every reconnection too. A connection attempt ends after 5 s unless the address says
    // otherwise.
    const QByteArray conninfo = address.toUtf8();
    char *parseError = nullptr;
    PQconninfoOption *parsed = PQconninfoParse(conninfo.constData(), &parseError);
    if (!parsed) {
        *error = QStringLiteral("Cannot connect to the database: %1")
                     .arg(QString::fromUtf8(parseError ? parseError : "").trimmed());
        PQfreemem(parseError);
        return false;
    }
    QByteArray options;
    QByteArray connectTimeout("5");
    // The parsed list ends with an entry whose keyword is null. Options from the address come
    // first, with a space after them: -c geqo=off becomes -c geqo=off -c statement_timeout=5000
    // when m_limits.statement counts 5000.
    for (const PQconninfoOption *o = parsed; o->keyword; ++o) {
        if (o->val && qstrcmp(o->keyword, "options") == 0)
            options = QByteArray(o->val) + ' ';
        if (o->val && *o->val && qstrcmp(o->keyword, "connect_timeout") == 0)
            connectTimeout = o->val;
    }
    PQconninfoFree(parsed);
    options += "-c statement_timeout=" + num(m_limits.statement.count());
    // The 1 passed to PQconnectdbParams below lets dbname hold a whole connection string. Later
    // keywords win over what that string says, so the options and the time-out must stay behind
    // dbname.
    const char *const keywords[] = { "dbname", "options", "connect_timeout", nullptr };
    const char *const values[] = {
        conninfo.constData(), options.constData(), connectTimeout.constData(), nullptr
    };
    // At least one connection is opened even for 0 or a negative count, since migrate() takes the
    // first one.
    for (int i = 0; i < std::max(1, connections); ++i) {
        pg_conn *db = PQconnectdbParams(keywords, values, 1);
        m_connections.push_back(db);
        if (PQstatus(db) != CONNECTION_OK) {
            // The address may hold a password: only the server's reason is shown.
            *error = QStringLiteral("Cannot connect to the database: %1")
                         .arg(QString::fromUtf8(PQerrorMessage(db)).trimmed());
            return false;
        }
        // "already exists, skipping" on every start is not news for the log.
        PQsetNoticeProcessor(
            db, [](void *, const char *) {}, nullptr);
    }
    // migrate() uses the first connection without a Lease although it is already listed as free,
    // so no other thread may use the store until open() has returned.
    m_free = m_connections;
    return migrate(error);
}

// Brings the tables to SCHEMA_VERSION on the first connection. A statement here commits on its
// own, so a start that fails halfway keeps what it did; the version row is written last, and
// without it the next start runs the steps again.
bool PostgresAccountStore::migrate(QString *error)
{
    pg_conn *const db = m_connections.front();
    // Waiting for another instance's set-up, and the set-up itself, may take long.
    Query untimed(db, "SET statement_timeout = 0");
    Query lock(db, MIGRATION_LOCK);
    QString failure;
    for (const char *sql : SCHEMA) {
        Query step(db, sql);
        if (!step.ok()) {
            failure = step.error();
            break;
        }
    }
    if (failure.isEmpty()) {
        Query version(db, "SELECT max(version) FROM tarnwick_schema");
        // max() over an empty table yields one row holding NULL, which number() reads as 0, so a
        // new database goes through the later steps too.
        const qint64 current = version.rows() ? version.number(0, 0) : 0;
        if (current > SCHEMA_VERSION)
            failure = QStringLiteral("the database was set up by a newer server");
        for (const char *sql : TO_VERSION_3) {
            if (!failure.isEmpty() || current >= 3)
                break;
            Query step(db, sql);
            if (!step.ok())
                failure = step.error();
        }
        if (failure.isEmpty() && current < SCHEMA_VERSION) {
            Query set(
                db, "INSERT INTO tarnwick_schema (version) VALUES ($1)", { num(SCHEMA_VERSION) });
            if (!set.ok())
                failure = set.error();
        }
    }
    // Reached after a failure as well, so other instances are not left waiting. RESET brings back
    // the time-out given in the connection's options, not the server's own default.
    Query unlock(db, MIGRATION_UNLOCK);
    Query timed(db, "RESET statement_timeout");
    if (!failure.isEmpty()) {
        *error = QStringLiteral("Cannot set up the database: %1").arg(failure);
        return false;
    }
    return true;
}

// The held name is looked up first; two requests for the same name at the same moment are then
// settled by the unique index on name_key, and the loser gets Taken.
AccountStore::Result PostgresAccountStore::insertAccount(
    const Account &account, const QString &nameKey, const QByteArray &hash)
{
    Lease db(*this);
    if (nameHeld(db, nameKey))
        return Result::Taken;
    Query insert(db,
        "INSERT INTO accounts (uuid, username, name_key, password) VALUES ($1, $2, $3, $4)",
        { account.uuid.toUtf8(), account.username.toUtf8(), nameKey.toUtf8(), hash });
    if (insert.uniqueViolation())
        return Result::Taken;
    return insert.ok() ? Result::Ok : Result::Failed;
}

// failed tells a store that did not answer from a name that does not exist, as both return
// nullopt. At most one row can match, because the index on name_key is unique.
std::optional<AccountStore::StoredAccount> PostgresAccountStore::findAccount(
    const QString &nameKey, bool *failed)
{
    Lease db(*this);
    Query select(db,
        "SELECT uuid, username, password, disabled, must_change FROM accounts"
        " WHERE name_key = $1",
        { nameKey.toUtf8() });
    *failed = !select.ok();
    if (select.rows() != 1)
        return std::nullopt;
    return StoredAccount { { QString::fromUtf8(select.text(0, 0)),
                               QString::fromUtf8(select.text(0, 1)) },
        select.text(0, 2),
        select.text(0, 3) == "t",
        select.text(0, 4) == "t" };
}

// Rows of uuid, username, disabled, must_change.
std::vector<AccountStore::AccountInfo> PostgresAccountStore::accountRows(const Query &select)
{
    std::vector<AccountStore::AccountInfo> accounts;
    for (int row = 0; row < select.rows(); ++row)
        accounts.push_back(
            { { QString::fromUtf8(select.text(row, 0)), QString::fromUtf8(select.text(row, 1)) },
                select.text(row, 2) == "t",
                select.text(row, 3) == "t" });
    return accounts;
}

std::optional<AccountStore::AccountInfo> PostgresAccountStore::findAccountById(const QString &uuid)
{
    Lease db(*this);
    Query select(db,
        "SELECT uuid, username, disabled, must_change FROM accounts WHERE uuid = $1",
        { uuid.toUtf8() });
    const std::vector<AccountInfo> found = accountRows(select);
    if (found.size() != 1)
        return std::nullopt;
    return found.front();
}

// Pages by name, not by offset: the caller passes the last name of one page to get the next, so
// accounts added or deleted in between shift nothing.
std::vector<AccountStore::AccountInfo> PostgresAccountStore::listAccounts(
    const QString &afterName, int limit)
{
    Lease db(*this);
    Query select(db,
        "SELECT uuid, username, disabled, must_change FROM accounts"
        " WHERE lower(username) > lower($1) ORDER BY lower(username) LIMIT $2",
        { afterName.toUtf8(), num(limit) });
    return accountRows(select);
}

// The uuid has to match whole, the name by the LIKE pattern. The doubled backslash in the C++ text
// reaches SQL as one, LIKE's escape character.
std::vector<AccountStore::AccountInfo> PostgresAccountStore::findAccounts(
    const QString &text, int limit)
{
    Lease db(*this);
    Query select(db,
        "SELECT uuid, username, disabled, must_change FROM accounts"
        " WHERE lower(username) LIKE lower($1) ESCAPE '\\' OR uuid = $2"
        " ORDER BY lower(username) LIMIT $3",
        { containsPattern(text), text.toUtf8(), num(limit) });
    return accountRows(select);
}

// Statements that all hold or none, on one connection.
bool PostgresAccountStore::transaction(pg_conn *db, const std::function<bool()> &steps)
{
    Query begin(db, "BEGIN");
    if (!begin.ok())
        return false;
    t_inTransaction = true;
    const bool ok = steps();
    // The flag is still set here, so a COMMIT on a lost connection is not sent again on a fresh
    // one, where it would succeed with nothing to commit.
    Query end(db, ok ? "COMMIT" : "ROLLBACK");
    t_inTransaction = false;
    return ok && end.ok();
}

int PostgresAccountStore::setDisabled(const QString &uuid, bool disabled)
{
    Lease db(*this);
    // Stays -1 when the update does not hit exactly one account, as with an unknown uuid.
    int ended = -1;
    transaction(db, [&] {
        Query update(db,
            "UPDATE accounts SET disabled = $1 WHERE uuid = $2",
            { flag(disabled), uuid.toUtf8() });
        if (!update.ok() || update.changed() != 1)
            return false;
        Query sessions(db, "DELETE FROM sessions WHERE uuid = $1", { uuid.toUtf8() });
        if (disabled && !sessions.ok())
            return false;
        ended = disabled ? sessions.changed() : 0;
        return true;
    });
    return ended;
}

// Sets a password without comparing the old one, unlike replacePassword(), and ends the account's
// sessions. The result is the number ended, 0 for an account that had none, and -1 when the
// account is unknown or one of the two statements failed.
int PostgresAccountStore::updatePassword(
    const QString &uuid, const QByteArray &hash, bool mustChange)
{
    Lease db(*this);
    int ended = -1;
    transaction(db, [&] {
        Query update(db,
            "UPDATE accounts SET password = $1, must_change = $2 WHERE uuid = $3",
            { hash, flag(mustChange), uuid.toUtf8() });
        if (!update.ok() || update.changed() != 1)
            return false;
        // Their launch tokens end with them.
        Query sessions(db, "DELETE FROM sessions WHERE uuid = $1", { uuid.toUtf8() });
        ended = sessions.ok() ? sessions.changed() : -1;
        return sessions.ok();
    });
    return ended;
}

// Sessions and uploads reference the account without a cascade, so they have to go before it.
// After a failed statement PostgreSQL refuses the rest of the transaction, so one check at the end
// is enough. An unknown uuid deletes no account row, which makes the result false.
bool PostgresAccountStore::deleteAccount(const QString &uuid)
{
    Lease db(*this);
    return transaction(db, [&] {
        Query sessions(db, "DELETE FROM sessions WHERE uuid = $1", { uuid.toUtf8() });
        Query tokens(db, "DELETE FROM launch_tokens WHERE uuid = $1", { uuid.toUtf8() });
        Query uploads(db, "DELETE FROM uploads WHERE uuid = $1", { uuid.toUtf8() });
        Query account(db, "DELETE FROM accounts WHERE uuid = $1", { uuid.toUtf8() });
        return sessions.ok() && tokens.ok() && uploads.ok() && account.ok()
            && account.changed() == 1;
    });
}

// Runs on the caller's connection: a second Lease taken while the first is held could wait for the
// very connection the caller keeps. A hold with until = 1000 no longer counts when now() is 1000.
bool PostgresAccountStore::nameHeld(pg_conn *db, const QString &nameKey)
{
    Query select(db,
        "SELECT 1 FROM held_names WHERE username = $1 AND until > $2",
        { nameKey.toUtf8(), num(now()) });
    return select.rows() > 0;
}

// The old hash in the WHERE clause makes this a compare and swap: if the password changed after
// the caller read oldHash, no row matches and the answer is BadCredentials. An unknown uuid ends
// the same way.
AccountStore::Result PostgresAccountStore::replacePassword(const QString &uuid,
    const QByteArray &oldHash,
    const QByteArray &hash,
    const QByteArray &keepSession)
{
    Lease db(*this);
    Result result = Result::Failed;
    transaction(db, [&] {
        Query update(db,
            "UPDATE accounts SET password = $1 WHERE uuid = $2 AND password = $3",
            { hash, uuid.toUtf8(), oldHash });
        if (!update.ok())
            return false;
        if (update.changed() != 1) {
            result = Result::BadCredentials;
            return false;
        }
        Query sessions(db,
            "DELETE FROM sessions WHERE uuid = $1 AND token != $2",
            { uuid.toUtf8(), keepSession });
        // The other sessions' tokens went with them by the cascade; this also ends those of the
        // session that is kept.
        Query tokens(db, "DELETE FROM launch_tokens WHERE uuid = $1", { uuid.toUtf8() });
        if (!sessions.ok() || !tokens.ok())
            return false;
        result = Result::Ok;
        return true;
    });
    return result;
}

// Deletes the account only if hash is still its password. The name is held in the same
// transaction, so there is no moment when it is neither used nor held. An existing hold for the
// name is replaced.
AccountStore::Result PostgresAccountStore::removeAccount(
    const QString &uuid, const QString &nameKey, const QByteArray &hash, qint64 heldUntil)
{
    Lease db(*this);
    Result result = Result::Failed;
    const bool done = transaction(db, [&] {
        // The row lock makes a password change at the same time wait, then miss.
        Query check(db,
            "SELECT 1 FROM accounts WHERE uuid = $1 AND password = $2 FOR UPDATE",
            { uuid.toUtf8(), hash });
        if (!check.ok())
            return false;
        if (check.rows() != 1) {
            result = Result::BadCredentials;
            return false;
        }
        Query sessions(db, "DELETE FROM sessions WHERE uuid = $1", { uuid.toUtf8() });
        Query tokens(db, "DELETE FROM launch_tokens WHERE uuid = $1", { uuid.toUtf8() });
        Query uploads(db, "DELETE FROM uploads WHERE uuid = $1", { uuid.toUtf8() });
        Query account(db, "DELETE FROM accounts WHERE uuid = $1", { uuid.toUtf8() });
        Query hold(db,
            "INSERT INTO held_names (username, until) VALUES ($1, $2)"
            " ON CONFLICT (username) DO UPDATE SET until = excluded.until",
            { nameKey.toUtf8(), num(heldUntil) });
        return sessions.ok() && tokens.ok() && uploads.ok() && account.ok()
            && account.changed() == 1 && hold.ok();
    });
    if (done)
        result = Result::Ok;
    else if (result == Result::Ok)
        result = Result::Failed;
    return result;
}

// The row being updated does not conflict with itself, so a new spelling with the same nameKey
// passes the unique index. A key that another account has gives Taken; an unknown uuid changes no
// row and gives Failed.
AccountStore::Result PostgresAccountStore::updateName(
    const QString &uuid, const QString &newName, const QString &nameKey)
{
    Lease db(*this);
    if (nameHeld(db, nameKey))
        return Result::Taken;
    Query update(db,
        "UPDATE accounts SET username = $1, name_key = $2 WHERE uuid = $3",
        { newName.toUtf8(), nameKey.toUtf8(), uuid.toUtf8() });
    if (update.uniqueViolation())
        return Result::Taken;
    return update.ok() && update.changed() == 1 ? Result::Ok : Result::Failed;
}

// Both parts of the statement read the same snapshot, so the DELETE does not see the row being
// inserted and can neither count nor remove it. That is why it keeps one fewer: with maxPerAccount
// at 5 the four newest earlier sessions stay and the new one is the fifth. seq decides between
// sessions with the same created time.
bool PostgresAccountStore::insertSession(const QByteArray &key, const QString &uuid, qint64 at)
{
    Lease db(*this);
    // One statement, so the bound holds even with instances adding sessions at once.
    Query insert(db,
        "WITH added AS (INSERT INTO sessions (token, uuid, created, last_used)"
        "  VALUES ($1, $2, $3, $3) RETURNING token)"
        " DELETE FROM sessions WHERE uuid = $2 AND token NOT IN ("
        "  SELECT token FROM sessions WHERE uuid = $2 ORDER BY created DESC, seq DESC"
        "  LIMIT $4 - 1)",
        { key, uuid.toUtf8(), num(at), num(m_policy.maxPerAccount) });
    return insert.ok();
}

// Written at most a few times per idle period, not on every request.
void PostgresAccountStore::touchSession(
    pg_conn *db, const QByteArray &key, qint64 lastUsed, qint64 at)
{
    // With idleMs at 7200000 a quarter is 1800000, so the minute wins and last_used is written
    // once it is more than 60000 ms old; with 120000 the step is 30000. The stored time may lag by
    // that much, so a session can end that much early.
    if (lastUsed < at - std::min<qint64>(60000, m_policy.idleMs / 4))
        Query(db, "UPDATE sessions SET last_used = $1 WHERE token = $2", { num(at), key });
}

// A session counts while it is younger than lifetimeMs and was used within idleMs. Expired rows
// may still be there and are filtered here; purge() deletes by the exact opposite of these
// conditions, so the two have to change together.
std::optional<AccountStore::Account> PostgresAccountStore::findSession(
    const QByteArray &key, qint64 at, bool *failed)
{
    Lease db(*this);
    Query select(db,
        "SELECT a.uuid, a.username, s.last_used FROM sessions s JOIN accounts a ON a.uuid = s.uuid"
        " WHERE s.token = $1 AND s.created > $2 AND s.last_used > $3",
        { key, num(at - m_policy.lifetimeMs), num(at - m_policy.idleMs) });
    *failed = !select.ok();
    if (select.rows() != 1)
        return std::nullopt;
    touchSession(db, key, select.number(0, 2), at);
    return Account { QString::fromUtf8(select.text(0, 0)), QString::fromUtf8(select.text(0, 1)) };
}

void PostgresAccountStore::deleteSession(const QByteArray &key)
{
    Lease db(*this);
    Query(db, "DELETE FROM sessions WHERE token = $1", { key });
}

// The bounds per session and per account make room by dropping the oldest tokens, while the bound
// in all refuses the new one instead. A refusal rolls back the whole transaction, the deletions
// included.
AccountStore::TokenResult PostgresAccountStore::insertLaunchToken(const QByteArray &key,
    const QByteArray &sessionKey,
    const QString &uuid,
    qint64 at,
    qint64 expires,
    const LaunchTokenBounds &bounds)
{
    Lease db(*this);
    bool full = false;
    const bool ok = transaction(db, [&] {
        Query expired(db,
            "DELETE FROM launch_tokens WHERE uuid = $1 AND expires <= $2",
            { uuid.toUtf8(), num(at) });
        // A session that has just ended cannot take one: its row is referenced.
        Query insert(db,
            "INSERT INTO launch_tokens (token, session, uuid, expires) VALUES ($1, $2, $3, $4)",
            { key, sessionKey, uuid.toUtf8(), num(expires) });
        // The newest first: those beyond the bound are the oldest of the session or account.
        Query bySession(db,
            "DELETE FROM launch_tokens WHERE token IN (SELECT token FROM launch_tokens"
            " WHERE session = $1 ORDER BY seq DESC OFFSET $2)",
            { sessionKey, num(bounds.perSession) });
        // This bound spans the account's sessions. With perAccount at 3 and tokens of seq 1 to 4,
        // OFFSET 3 passes over 4, 3 and 2 and leaves 1 to delete, so the new token, 4 here, is
        // kept.
        Query byAccount(db,
            "DELETE FROM launch_tokens WHERE token IN (SELECT token FROM launch_tokens"
            " WHERE uuid = $1 ORDER BY seq DESC OFFSET $2)",
            { uuid.toUtf8(), num(bounds.perAccount) });
        if (!expired.ok() || !insert.ok() || !bySession.ok() || !byAccount.ok())
            return false;
        // The insert's trigger has updated the counter row, so this transaction holds its lock and
        // others adding tokens wait until it ends. The number read includes this token: with total
        // at 1000 the thousandth passes and the next one sets off the sweep.
        Query count(db, "SELECT n FROM launch_token_count");
        full = count.rows() == 1 && count.number(0, 0) > bounds.total;
        if (full) {
            // Only at the bound is it worth dropping everyone's expired tokens.
            Query everyExpired(db, "DELETE FROM launch_tokens WHERE expires <= $1", { num(at) });
            // The sweep's trigger has already lowered n by what was deleted. A sweep or count that
            // fails is treated as still full.
            Query recount(db, "SELECT n FROM launch_token_count");
            full = !everyExpired.ok() || recount.rows() != 1 || recount.number(0, 0) > bounds.total;
        }
        return count.rows() == 1 && !full;
    });
    if (full)
        return TokenResult::Full;
    return ok ? TokenResult::Ok : TokenResult::Failed;
}

// A token is worth no more than its session: its own expiry and the session's two limits all have
// to hold. Using a token counts as using the session, so touchSession() gets the session's key
// from column 2, not the token's.
std::optional<AccountStore::Account> PostgresAccountStore::findLaunchToken(
    const QByteArray &key, qint64 at, bool *failed)
{
    Lease db(*this);
    Query select(db,
        "SELECT a.uuid, a.username, s.token, s.last_used FROM launch_tokens t"
        " JOIN sessions s ON s.token = t.session JOIN accounts a ON a.uuid = s.uuid"
        " WHERE t.token = $1 AND t.expires > $2 AND s.created > $3 AND s.last_used > $4",
        { key, num(at), num(at - m_policy.lifetimeMs), num(at - m_policy.idleMs) });
    *failed = !select.ok();
    if (select.rows() != 1)
        return std::nullopt;
    touchSession(db, select.text(0, 2), select.number(0, 3), at);
    return Account { QString::fromUtf8(select.text(0, 0)), QString::fromUtf8(select.text(0, 1)) };
}

void PostgresAccountStore::deleteLaunchToken(const QByteArray &key)
{
    Lease db(*this);
    Query(db, "DELETE FROM launch_tokens WHERE token = $1", { key });
}

// Inserts the upload or replaces the earlier one of the same kind in a single statement, so a
// reader sees the old or the new one whole. size is that of the raw bytes, while the parameter
// carries two hex digits per byte.
bool PostgresAccountStore::saveUpload(
    const QString &uuid, const QString &kind, const QByteArray &data, const QString &type)
{
    Lease db(*this);
    Query upsert(db,
        "INSERT INTO uploads (uuid, kind, size, updated, sha256, type, data)"
        " VALUES ($1, $2, $3, $4, $5, $6, decode($7, 'hex'))"
        " ON CONFLICT (uuid, kind) DO UPDATE SET size = excluded.size,"
        " updated = excluded.updated, sha256 = excluded.sha256, type = excluded.type,"
        " data = excluded.data",
        { uuid.toUtf8(),
            kind.toUtf8(),
            num(data.size()),
            num(now()),
            sha256Hex(data),
            type.toUtf8(),
            data.toHex() });
    return upsert.ok();
}

// known holds the hashes the client already has, sent as one comma-separated text and split again
// in SQL; a * among them matches whatever is stored. Rows without data are treated as absent.
std::optional<AccountStore::Upload> PostgresAccountStore::upload(
    const QString &uuid, const QString &kind, const QStringList &known)
{
    Lease db(*this);
    // The bytes only travel when the client does not hold them already.
    Query select(db,
        "SELECT sha256, type, CASE WHEN $3 = '*' OR sha256 = ANY(string_to_array($3, ','))"
        " THEN NULL ELSE data END FROM uploads"
        " WHERE uuid = $1 AND kind = $2 AND data IS NOT NULL",
        { uuid.toUtf8(),
            kind.toUtf8(),
            known.contains(QStringLiteral("*")) ? QByteArray("*")
                                                : known.join(QLatin1Char(',')).toUtf8() });
    if (select.rows() != 1)
        return std::nullopt;
    Upload found;
    found.sha256 = select.text(0, 0);
    found.type = QString::fromUtf8(select.text(0, 1));
    // The WHERE clause lets only rows with data through, so a NULL here can only come from the
    // CASE and means that the client's copy is current.
    found.unchanged = select.isNull(0, 2);
    if (!found.unchanged)
        found.data = bytes(select.text(0, 2));
    return found;
}

// Copies earlierUploads() into the database and returns how many rows were written, or -1 with
// error set on a failure. The files go in within one transaction, so a failed insert leaves none
// of them behind.
int PostgresAccountStore::takeInUploads(QString *error)
{
    QList<EarlierUpload> files = earlierUploads();
    if (files.isEmpty())
        return 0;
    Lease db(*this, std::chrono::milliseconds(SLOW_TIMEOUT_MS));
    // Instances that start together take turns, so each file goes in once; the turn and the
    // files may take long.
    Query untimed(db, "SET statement_timeout = 0");
    Query lock(db, MIGRATION_LOCK);
    // One query for what is known already, whatever the number of uploads.
    QSet<QString> stored;
    // Read after the lock is taken, so files another instance has just taken in are seen as stored
    // and not read again.
    Query select(db, "SELECT uuid, kind FROM uploads WHERE data IS NOT NULL");
    for (int row = 0; row < select.rows(); ++row)
        stored.insert(QString::fromUtf8(select.text(row, 0) + '/' + select.text(row, 1)));
    files.removeIf([&stored](const EarlierUpload &file) {
        return stored.contains(file.uuid + QLatin1Char('/') + file.kind);
    });
    int taken = 0;
    QString failure = select.ok() ? QString() : select.error();
    if (failure.isEmpty() && !files.isEmpty()) {
        transaction(db, [&] {
            for (const EarlierUpload &file : std::as_const(files)) {
                const QByteArray data = readEarlierUpload(file);
                // A null array leaves the file out without failing the others, while an empty one
                // that is not null goes in with size 0.
                if (data.isNull())
                    continue;
                // What an account uploaded since always wins; files of deleted accounts
                // stay out.
                Query insert(db,
                    "INSERT INTO uploads (uuid, kind, size, updated, sha256, type, data)"
                    " SELECT $1, $2, $3, $4, $5, $6, decode($7, 'hex')"
                    " WHERE EXISTS (SELECT 1 FROM accounts WHERE uuid = $1)"
                    " ON CONFLICT (uuid, kind) DO UPDATE SET size = excluded.size,"
                    " sha256 = excluded.sha256, type = excluded.type, data = excluded.data"
                    " WHERE uploads.data IS NULL",
                    { file.uuid.toUtf8(),
                        file.kind.toUtf8(),
                        num(data.size()),
                        num(file.modified),
                        sha256Hex(data),
                        file.type.toUtf8(),
                        data.toHex() });
                if (!insert.ok()) {
                    failure = insert.error();
                    return false;
                }
                // 1 for a row added or filled, 0 where the account is gone or its row already has
                // data. A filled row keeps its own updated time.
                taken += insert.changed();
            }
            return true;
        });
    }
    Query unlock(db, MIGRATION_UNLOCK);
    Query timed(db, "RESET statement_timeout");
    if (!failure.isEmpty()) {
        *error = QStringLiteral("Cannot take the data folder's uploads in: %1").arg(failure);
        return -1;
    }
    return taken;
}

AccountStore::Failures PostgresAccountStore::failures(const QString &key)
{
    Lease db(*this);
    Query select(
        db, "SELECT failures, blocked_until FROM login_failures WHERE key = $1", { key.toUtf8() });
    if (select.rows() != 1)
        return {};
    return { static_cast<int>(select.number(0, 0)), select.number(0, 1) };
}

// Counts one attempt and sets the lock in a single statement. While a lock runs, the WHERE clause
// stops the update: the attempt is not counted, does not lengthen the lock, and no row comes back,
// which sends the method on to its second query.
AccountStore::Count PostgresAccountStore::countAttempt(
    const QString &key, qint64 at, const LockRule &rule)
{
    Lease db(*this);
    // $4 free attempts, $5 the first lock, $6 the longest; `count` is the new count. The
    // conflicting row is locked and its latest version read, so instances count in turn.
    static const std::string count =
        "(CASE WHEN f.last_failure < $3::bigint THEN 1 ELSE f.failures + 1 END)";
    // With 5 free attempts, a first lock of 1000 and a longest of 60000, attempt 6 shifts 1000 by
    // 0, attempt 7 by 1 for 2000, attempt 8 by 2 for 4000, and attempt 12 would give 64000 but
    // gets 60000. The limit of 30 keeps the shift from growing with a long run of failures. The
    // right sides of SET read the old row, so the count has the same value wherever it is pasted.
    static const std::string sql =
        "INSERT INTO login_failures AS f (key, failures, last_failure, blocked_until)"
        " VALUES ($1, 1, $2::bigint,"
        "  CASE WHEN 1 > $4::integer THEN $2::bigint + $5::bigint ELSE 0 END)"
        " ON CONFLICT (key) DO UPDATE SET failures = "
        + count
        + ", last_failure = $2::bigint,"
          " blocked_until = CASE WHEN "
        + count
        + " > $4::integer"
          "  THEN $2::bigint + LEAST($6::bigint,"
          "   $5::bigint << LEAST("
        + count
        + " - $4::integer - 1, 30))"
          "  ELSE f.blocked_until END"
          " WHERE f.blocked_until <= $2::bigint RETURNING blocked_until";
    Query upsert(db,
        sql.c_str(),
        { key.toUtf8(),
            num(at),
            num(rule.forgetBefore),
            num(rule.freeAttempts),
            num(rule.firstLockMs),
            num(rule.maxLockMs) });
    if (!upsert.ok())
        return {};
    // This attempt wrote the returned row. Its blocked_until lies after at if the attempt set a
    // lock; otherwise it is 0 or an older lock that has run out.
    if (upsert.rows() == 1)
        return { Count::Outcome::Counted, upsert.number(0, 0) };
    // Nothing written: the key is locked.
    Query select(db, "SELECT blocked_until FROM login_failures WHERE key = $1", { key.toUtf8() });
    // The row can be gone by now, for instance through clearFailures(); the default Count is
    // returned then.
    if (select.rows() != 1)
        return {};
    return { Count::Outcome::Locked, select.number(0, 0) };
}

// Takes back one counted attempt. The lock is lifted only if it still ends at lockedUntil, so a
// different lock set by a later attempt stays. GREATEST keeps the count from going below 0.
void PostgresAccountStore::uncountAttempt(const QString &key, qint64 lockedUntil)
{
    Lease db(*this);
    Query(db,
        "UPDATE login_failures SET failures = GREATEST(failures - 1, 0),"
        " blocked_until = CASE WHEN blocked_until = $2::bigint THEN 0 ELSE blocked_until END"
        " WHERE key = $1",
        { key.toUtf8(), num(lockedUntil) });
}

void PostgresAccountStore::clearFailures(const QString &key)
{
    Lease db(*this);
    Query(db, "DELETE FROM login_failures WHERE key = $1", { key.toUtf8() });
}

void PostgresAccountStore::purge(qint64 at, qint64 failuresBefore)
{
    Lease db(*this, std::chrono::milliseconds(SLOW_TIMEOUT_MS));
    const QByteArray slow = "SET statement_timeout = " + num(SLOW_TIMEOUT_MS);
    // The longer time-out belongs to the connection, so the RESET at the end has to run before the
    // Lease gives it back.
    Query(db, slow.constData());
    Query(db,
        "DELETE FROM sessions WHERE created <= $1 OR last_used <= $2",
        { num(at - m_policy.lifetimeMs), num(at - m_policy.idleMs) });
    Query(db, "DELETE FROM launch_tokens WHERE expires <= $1", { num(at) });
    // Both conditions have to hold: a row with an old failure stays while its lock still runs,
    // since deleting it would end the lock early.
    Query(db,
        "DELETE FROM login_failures WHERE last_failure < $1 AND blocked_until < $2",
        { num(failuresBefore), num(at) });
    Query(db, "RESET statement_timeout");
}

// The short wait covers only getting a connection; the query itself runs under the usual statement
// time-out. No free connection, a full queue of waiters and a failed SELECT all read as unhealthy.
bool PostgresAccountStore::healthy()
{
    Lease db(*this, HEALTH_WAIT);
    Query select(db, "SELECT 1");
    return select.rows() == 1;
}
