#include "postgresaccountstore.h"

#include <QSet>

#include <libpq-fe.h>

#include <vector>

namespace {

// Version 2 added launch tokens, uploads kept in the database and the accounts' state.
constexpr int SCHEMA_VERSION = 2;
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

}

// One statement with text parameters; the values always travel apart from the SQL.
class PostgresAccountStore::Query
{
public:
    Query(pg_conn *db, const char *sql, const QList<QByteArray> &params = {})
    {
        AccountStore::countQuery();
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
    bool isNull(int row, int column) const { return PQgetisnull(m_result, row, column) == 1; }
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
    if (nameHeld(db, account.username))
        return Result::Taken;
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
        "SELECT uuid, username, password, disabled, must_change FROM accounts"
        " WHERE lower(username) = lower($1)",
        { username.toUtf8() });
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
    const bool ok = steps();
    Query end(db, ok ? "COMMIT" : "ROLLBACK");
    return ok && end.ok();
}

int PostgresAccountStore::setDisabled(const QString &uuid, bool disabled)
{
    Lease db(*this);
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

bool PostgresAccountStore::nameHeld(pg_conn *db, const QString &username)
{
    Query select(db,
        "SELECT 1 FROM held_names WHERE username = lower($1) AND until > $2",
        { username.toUtf8(), num(now()) });
    return select.rows() > 0;
}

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
        Query tokens(db, "DELETE FROM launch_tokens WHERE uuid = $1", { uuid.toUtf8() });
        if (!sessions.ok() || !tokens.ok())
            return false;
        result = Result::Ok;
        return true;
    });
    return result;
}

AccountStore::Result PostgresAccountStore::removeAccount(
    const QString &uuid, const QString &username, const QByteArray &hash, qint64 heldUntil)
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
            "INSERT INTO held_names (username, until) VALUES (lower($1), $2)"
            " ON CONFLICT (username) DO UPDATE SET until = excluded.until",
            { username.toUtf8(), num(heldUntil) });
        return sessions.ok() && tokens.ok() && uploads.ok() && account.ok()
            && account.changed() == 1 && hold.ok();
    });
    if (done)
        result = Result::Ok;
    else if (result == Result::Ok)
        result = Result::Failed;
    return result;
}

AccountStore::Result PostgresAccountStore::rename(const QString &uuid, const QString &newName)
{
    Lease db(*this);
    if (nameHeld(db, newName))
        return Result::Taken;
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

// Written at most a few times per idle period, not on every request.
void PostgresAccountStore::touchSession(
    pg_conn *db, const QByteArray &key, qint64 lastUsed, qint64 at)
{
    if (lastUsed < at - std::min<qint64>(60000, m_policy.idleMs / 4))
        Query(db, "UPDATE sessions SET last_used = $1 WHERE token = $2", { num(at), key });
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
    touchSession(db, key, select.number(0, 2), at);
    return Account { QString::fromUtf8(select.text(0, 0)), QString::fromUtf8(select.text(0, 1)) };
}

void PostgresAccountStore::deleteSession(const QByteArray &key)
{
    Lease db(*this);
    Query(db, "DELETE FROM sessions WHERE token = $1", { key });
}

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
        Query byAccount(db,
            "DELETE FROM launch_tokens WHERE token IN (SELECT token FROM launch_tokens"
            " WHERE uuid = $1 ORDER BY seq DESC OFFSET $2)",
            { uuid.toUtf8(), num(bounds.perAccount) });
        if (!expired.ok() || !insert.ok() || !bySession.ok() || !byAccount.ok())
            return false;
        Query count(db, "SELECT n FROM launch_token_count");
        full = count.rows() == 1 && count.number(0, 0) > bounds.total;
        if (full) {
            // Only at the bound is it worth dropping everyone's expired tokens.
            Query everyExpired(db, "DELETE FROM launch_tokens WHERE expires <= $1", { num(at) });
            Query recount(db, "SELECT n FROM launch_token_count");
            full = !everyExpired.ok() || recount.rows() != 1 || recount.number(0, 0) > bounds.total;
        }
        return count.rows() == 1 && !full;
    });
    if (full)
        return TokenResult::Full;
    return ok ? TokenResult::Ok : TokenResult::Failed;
}

std::optional<AccountStore::Account> PostgresAccountStore::findLaunchToken(
    const QByteArray &key, qint64 at)
{
    Lease db(*this);
    Query select(db,
        "SELECT a.uuid, a.username, s.token, s.last_used FROM launch_tokens t"
        " JOIN sessions s ON s.token = t.session JOIN accounts a ON a.uuid = s.uuid"
        " WHERE t.token = $1 AND t.expires > $2 AND s.created > $3 AND s.last_used > $4",
        { key, num(at), num(at - m_policy.lifetimeMs), num(at - m_policy.idleMs) });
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
    found.unchanged = select.isNull(0, 2);
    if (!found.unchanged)
        found.data = bytes(select.text(0, 2));
    return found;
}

int PostgresAccountStore::takeInUploads(QString *error)
{
    QList<EarlierUpload> files = earlierUploads();
    if (files.isEmpty())
        return 0;
    Lease db(*this);
    // Instances that start together take turns, so each file goes in once.
    Query lock(db, MIGRATION_LOCK);
    // One query for what is known already, whatever the number of uploads.
    QSet<QString> stored;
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
                taken += insert.changed();
            }
            return true;
        });
    }
    Query unlock(db, MIGRATION_UNLOCK);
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
    Query(db, "DELETE FROM launch_tokens WHERE expires <= $1", { num(at) });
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
