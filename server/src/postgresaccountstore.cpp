#include "postgresaccountstore.h"

#include <libpq-fe.h>

#include <vector>

namespace {

// Version 2 adds the accounts' folded names.
constexpr int SCHEMA_VERSION = 2;
// Instances that start together take turns at the schema.
constexpr const char *MIGRATION_LOCK = "SELECT pg_advisory_lock(7402581)";
constexpr const char *MIGRATION_UNLOCK = "SELECT pg_advisory_unlock(7402581)";
// The purge may take its time; it runs apart from any request.
constexpr int PURGE_TIMEOUT_MS = 60000;
// The health check's own short wait, so a poller learns of a stalled store quickly.
constexpr std::chrono::milliseconds HEALTH_WAIT { 500 };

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
};

// From version 1: names are folded by the server (Rules::nameKey), no longer by the
// database's lower(), whose result depends on its locale. Names have only ever been ASCII
// letters, digits and _, which translate() folds as the server does.
const char *const TO_VERSION_2[] = {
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
    Query(pg_conn *db, const char *sql, const QList<QByteArray> &params = {})
    {
        if (!db)
            return;
        if (PQstatus(db) == CONNECTION_BAD)
            PQreset(db);
        std::vector<const char *> values;
        for (const QByteArray &param : params)
            values.push_back(param.constData());
        const int count = static_cast<int>(values.size());
        m_result = PQexecParams(db, sql, count, nullptr, values.data(), nullptr, nullptr, 0);
        if (!ok() && PQstatus(db) == CONNECTION_BAD) {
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
    int rows() const { return ok() ? PQntuples(m_result) : 0; }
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
    for (const PQconninfoOption *o = parsed; o->keyword; ++o) {
        if (o->val && qstrcmp(o->keyword, "options") == 0)
            options = QByteArray(o->val) + ' ';
        if (o->val && *o->val && qstrcmp(o->keyword, "connect_timeout") == 0)
            connectTimeout = o->val;
    }
    PQconninfoFree(parsed);
    options += "-c statement_timeout=" + num(m_limits.statement.count());
    const char *const keywords[] = { "dbname", "options", "connect_timeout", nullptr };
    const char *const values[] = {
        conninfo.constData(), options.constData(), connectTimeout.constData(), nullptr
    };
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
    m_free = m_connections;
    return migrate(error);
}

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
        const qint64 current = version.rows() ? version.number(0, 0) : 0;
        if (current > SCHEMA_VERSION)
            failure = QStringLiteral("the database was set up by a newer server");
        for (const char *sql : TO_VERSION_2) {
            if (!failure.isEmpty() || current >= 2)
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
    Query unlock(db, MIGRATION_UNLOCK);
    Query timed(db, "RESET statement_timeout");
    if (!failure.isEmpty()) {
        *error = QStringLiteral("Cannot set up the database: %1").arg(failure);
        return false;
    }
    return true;
}

AccountStore::Result PostgresAccountStore::insertAccount(
    const Account &account, const QString &nameKey, const QByteArray &hash)
{
    Lease db(*this);
    Query insert(db,
        "INSERT INTO accounts (uuid, username, name_key, password) VALUES ($1, $2, $3, $4)",
        { account.uuid.toUtf8(), account.username.toUtf8(), nameKey.toUtf8(), hash });
    if (insert.uniqueViolation())
        return Result::Taken;
    return insert.ok() ? Result::Ok : Result::Failed;
}

std::optional<AccountStore::StoredAccount> PostgresAccountStore::findAccount(
    const QString &nameKey, bool *failed)
{
    Lease db(*this);
    Query select(db,
        "SELECT uuid, username, password FROM accounts WHERE name_key = $1",
        { nameKey.toUtf8() });
    *failed = !select.ok();
    if (select.rows() != 1)
        return std::nullopt;
    return StoredAccount { { QString::fromUtf8(select.text(0, 0)),
                               QString::fromUtf8(select.text(0, 1)) },
        select.text(0, 2) };
}

AccountStore::Result PostgresAccountStore::updateName(
    const QString &uuid, const QString &newName, const QString &nameKey)
{
    Lease db(*this);
    Query update(db,
        "UPDATE accounts SET username = $1, name_key = $2 WHERE uuid = $3",
        { newName.toUtf8(), nameKey.toUtf8(), uuid.toUtf8() });
    if (update.uniqueViolation())
        return Result::Taken;
    return update.ok() && update.changed() == 1 ? Result::Ok : Result::Failed;
}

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
    // Written at most a few times per idle period, not on every request.
    if (select.number(0, 2) < at - std::min<qint64>(60000, m_policy.idleMs / 4))
        Query(db, "UPDATE sessions SET last_used = $1 WHERE token = $2", { num(at), key });
    return Account { QString::fromUtf8(select.text(0, 0)), QString::fromUtf8(select.text(0, 1)) };
}

void PostgresAccountStore::deleteSession(const QByteArray &key)
{
    Lease db(*this);
    Query(db, "DELETE FROM sessions WHERE token = $1", { key });
}

bool PostgresAccountStore::recordUpload(const QString &uuid, const QString &kind, qint64 size)
{
    Lease db(*this);
    Query upsert(db,
        "INSERT INTO uploads (uuid, kind, size, updated) VALUES ($1, $2, $3, $4)"
        " ON CONFLICT (uuid, kind) DO UPDATE SET size = excluded.size, updated = excluded.updated",
        { uuid.toUtf8(), kind.toUtf8(), num(size), num(now()) });
    return upsert.ok();
}

bool PostgresAccountStore::hasUpload(const QString &uuid, const QString &kind)
{
    Lease db(*this);
    Query select(db,
        "SELECT 1 FROM uploads WHERE uuid = $1 AND kind = $2",
        { uuid.toUtf8(), kind.toUtf8() });
    return select.rows() == 1;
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

AccountStore::Count PostgresAccountStore::countAttempt(
    const QString &key, qint64 at, const LockRule &rule)
{
    Lease db(*this);
    // $4 free attempts, $5 the first lock, $6 the longest; `count` is the new count. The
    // conflicting row is locked and its latest version read, so instances count in turn.
    static const std::string count =
        "(CASE WHEN f.last_failure < $3::bigint THEN 1 ELSE f.failures + 1 END)";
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
    if (upsert.rows() == 1)
        return { Count::Outcome::Counted, upsert.number(0, 0) };
    // Nothing written: the key is locked.
    Query select(db, "SELECT blocked_until FROM login_failures WHERE key = $1", { key.toUtf8() });
    if (select.rows() != 1)
        return {};
    return { Count::Outcome::Locked, select.number(0, 0) };
}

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
    Lease db(*this, std::chrono::milliseconds(PURGE_TIMEOUT_MS));
    const QByteArray slow = "SET statement_timeout = " + num(PURGE_TIMEOUT_MS);
    Query(db, slow.constData());
    Query(db,
        "DELETE FROM sessions WHERE created <= $1 OR last_used <= $2",
        { num(at - m_policy.lifetimeMs), num(at - m_policy.idleMs) });
    Query(db,
        "DELETE FROM login_failures WHERE last_failure < $1 AND blocked_until < $2",
        { num(failuresBefore), num(at) });
    Query(db, "RESET statement_timeout");
}

bool PostgresAccountStore::healthy()
{
    Lease db(*this, HEALTH_WAIT);
    Query select(db, "SELECT 1");
    return select.rows() == 1;
}
