#include "postgresaccountstore.h"

#include <libpq-fe.h>

#include <vector>

namespace {

constexpr int SCHEMA_VERSION = 1;
// Instances that start together take turns at the schema.
constexpr const char *MIGRATION_LOCK = "SELECT pg_advisory_lock(7402581)";
constexpr const char *MIGRATION_UNLOCK = "SELECT pg_advisory_unlock(7402581)";

const char *const SCHEMA[] = {
    "CREATE TABLE IF NOT EXISTS tarnwick_schema (version INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS accounts ("
    " uuid TEXT PRIMARY KEY,"
    " username TEXT NOT NULL,"
    " password TEXT NOT NULL)",
    "CREATE UNIQUE INDEX IF NOT EXISTS accounts_by_name ON accounts (lower(username))",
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

}

// One statement with text parameters; the values always travel apart from the SQL.
class PostgresAccountStore::Query
{
public:
    Query(pg_conn *db, const char *sql, const QList<QByteArray> &params = {})
    {
        // A restarted database server costs one failed request, not every later one.
        if (PQstatus(db) == CONNECTION_BAD)
            PQreset(db);
        std::vector<const char *> values;
        for (const QByteArray &param : params)
            values.push_back(param.constData());
        m_result = PQexecParams(
            db, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
    }
    ~Query() { PQclear(m_result); }
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;

    bool ok() const
    {
        const ExecStatusType status = PQresultStatus(m_result);
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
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
    QString error() const { return QString::fromUtf8(PQresultErrorMessage(m_result)).trimmed(); }

private:
    pg_result *m_result = nullptr;
};

namespace {

QByteArray num(qint64 value)
{
    return QByteArray::number(value);
}

}

// One connection of the pool for as long as it lives.
class PostgresAccountStore::Lease
{
public:
    explicit Lease(PostgresAccountStore &store)
        : m_store(store)
    {
        std::unique_lock<std::mutex> lock(m_store.m_mutex);
        m_store.m_released.wait(lock, [this] {
            return !m_store.m_free.empty();
        });
        m_db = m_store.m_free.back();
        m_store.m_free.pop_back();
    }
    ~Lease()
    {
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
    for (int i = 0; i < std::max(1, connections); ++i) {
        pg_conn *db = PQconnectdb(address.toUtf8().constData());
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
        else if (current < SCHEMA_VERSION) {
            Query set(
                db, "INSERT INTO tarnwick_schema (version) VALUES ($1)", { num(SCHEMA_VERSION) });
            if (!set.ok())
                failure = set.error();
        }
    }
    Query unlock(db, MIGRATION_UNLOCK);
    if (!failure.isEmpty()) {
        *error = QStringLiteral("Cannot set up the database: %1").arg(failure);
        return false;
    }
    return true;
}

AccountStore::Result PostgresAccountStore::insertAccount(
    const Account &account, const QByteArray &hash)
{
    Lease db(*this);
    Query insert(db,
        "INSERT INTO accounts (uuid, username, password) VALUES ($1, $2, $3)",
        { account.uuid.toUtf8(), account.username.toUtf8(), hash });
    if (insert.uniqueViolation())
        return Result::Taken;
    return insert.ok() ? Result::Ok : Result::Failed;
}

std::optional<AccountStore::StoredAccount> PostgresAccountStore::findAccount(
    const QString &username)
{
    Lease db(*this);
    Query select(db,
        "SELECT uuid, username, password FROM accounts WHERE lower(username) = lower($1)",
        { username.toUtf8() });
    if (select.rows() != 1)
        return std::nullopt;
    return StoredAccount { { QString::fromUtf8(select.text(0, 0)),
                               QString::fromUtf8(select.text(0, 1)) },
        select.text(0, 2) };
}

AccountStore::Result PostgresAccountStore::rename(const QString &uuid, const QString &newName)
{
    Lease db(*this);
    Query update(db,
        "UPDATE accounts SET username = $1 WHERE uuid = $2",
        { newName.toUtf8(), uuid.toUtf8() });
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
    const QByteArray &key, qint64 at)
{
    Lease db(*this);
    Query select(db,
        "SELECT a.uuid, a.username, s.last_used FROM sessions s JOIN accounts a ON a.uuid = s.uuid"
        " WHERE s.token = $1 AND s.created > $2 AND s.last_used > $3",
        { key, num(at - m_policy.lifetimeMs), num(at - m_policy.idleMs) });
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

int PostgresAccountStore::addFailure(const QString &key, qint64 at, qint64 forgetBefore)
{
    Lease db(*this);
    Query upsert(db,
        "INSERT INTO login_failures AS f (key, failures, last_failure) VALUES ($1, 1, $2)"
        " ON CONFLICT (key) DO UPDATE SET"
        " failures = CASE WHEN f.last_failure < $3 THEN 1 ELSE f.failures + 1 END,"
        " last_failure = $2 RETURNING failures",
        { key.toUtf8(), num(at), num(forgetBefore) });
    return upsert.rows() == 1 ? static_cast<int>(upsert.number(0, 0)) : 0;
}

void PostgresAccountStore::blockUntil(const QString &key, qint64 until)
{
    Lease db(*this);
    Query(db,
        "UPDATE login_failures SET blocked_until = $1 WHERE key = $2",
        { num(until), key.toUtf8() });
}

void PostgresAccountStore::clearFailures(const QString &key)
{
    Lease db(*this);
    Query(db, "DELETE FROM login_failures WHERE key = $1", { key.toUtf8() });
}

void PostgresAccountStore::purge(qint64 at, qint64 failuresBefore)
{
    Lease db(*this);
    Query(db,
        "DELETE FROM sessions WHERE created <= $1 OR last_used <= $2",
        { num(at - m_policy.lifetimeMs), num(at - m_policy.idleMs) });
    Query(db,
        "DELETE FROM login_failures WHERE last_failure < $1 AND blocked_until < $2",
        { num(failuresBefore), num(at) });
}

bool PostgresAccountStore::healthy()
{
    Lease db(*this);
    Query select(db, "SELECT 1");
    return select.rows() == 1;
}
