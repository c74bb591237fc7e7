#include "accountstore.h"

#include <QCryptographicHash>

#include <sodium.h>
#include <sqlite3.h>

namespace {

QByteArray tokenKey(const QString &token)
{
    return QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex();
}

QString randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    randombytes_buf(raw.data(), static_cast<size_t>(raw.size()));
    return QString::fromLatin1(raw.toHex());
}

QString randomUuid()
{
    unsigned char b[16];
    randombytes_buf(b, sizeof b);
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    const QString hex =
        QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(b), sizeof b).toHex());
    return hex.mid(0, 8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4)
        + QLatin1Char('-') + hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20, 12);
}

QByteArray hashPassword(const QString &password)
{
    const QByteArray utf8 = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out,
            utf8.constData(),
            static_cast<unsigned long long>(utf8.size()),
            crypto_pwhash_OPSLIMIT_INTERACTIVE,
            crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
        return {};
    return QByteArray(out);
}

bool verifyPassword(const QByteArray &hash, const QString &password)
{
    const QByteArray utf8 = password.toUtf8();
    return !hash.isEmpty()
        && crypto_pwhash_str_verify(
               hash.constData(), utf8.constData(), static_cast<unsigned long long>(utf8.size()))
        == 0;
}

// A prepared statement that finalizes itself.
class Statement
{
public:
    Statement(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr); }
    ~Statement() { sqlite3_finalize(m_stmt); }
    bool ok() const { return m_stmt != nullptr; }
    void bind(int index, const QByteArray &text)
    {
        sqlite3_bind_text(m_stmt, index, text.constData(), text.size(), SQLITE_TRANSIENT);
    }
    void bind(int index, const QString &text) { bind(index, text.toUtf8()); }
    int step() { return sqlite3_step(m_stmt); }
    QByteArray column(int index) const
    {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, index));
        return text ? QByteArray(text, sqlite3_column_bytes(m_stmt, index)) : QByteArray();
    }

private:
    sqlite3_stmt *m_stmt = nullptr;
};

}

AccountStore::~AccountStore()
{
    sqlite3_close(m_db);
}

bool AccountStore::open(const QString &path, QString *error)
{
    if (sodium_init() < 0) {
        *error = QStringLiteral("libsodium could not be initialised");
        return false;
    }
    if (sqlite3_open(path.toUtf8().constData(), &m_db) != SQLITE_OK) {
        *error =
            QStringLiteral("Cannot open %1: %2").arg(path, QString::fromUtf8(sqlite3_errmsg(m_db)));
        return false;
    }
    sqlite3_busy_timeout(m_db, 5000);
    const bool ok = exec("PRAGMA journal_mode=WAL")
        && exec("CREATE TABLE IF NOT EXISTS accounts ("
                " uuid TEXT PRIMARY KEY,"
                " username TEXT NOT NULL UNIQUE COLLATE NOCASE,"
                " password TEXT NOT NULL)")
        && exec("CREATE TABLE IF NOT EXISTS sessions ("
                " token TEXT PRIMARY KEY,"
                " uuid TEXT NOT NULL REFERENCES accounts(uuid),"
                " created INTEGER NOT NULL DEFAULT (strftime('%s','now')))");
    if (!ok) {
        *error = QString::fromUtf8(sqlite3_errmsg(m_db));
        return false;
    }
    // Unknown names still pay for one hash check, so timing tells nothing.
    m_dummyHash = hashPassword(randomHex(16));
    return true;
}

bool AccountStore::exec(const char *sql)
{
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

AccountStore::Result AccountStore::createAccount(
    const QString &username, const QString &password, Account *account)
{
    const QByteArray hash = hashPassword(password);
    if (hash.isEmpty())
        return Result::Failed;
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement insert(m_db, "INSERT INTO accounts (uuid, username, password) VALUES (?, ?, ?)");
    const QString uuid = randomUuid();
    insert.bind(1, uuid);
    insert.bind(2, username);
    insert.bind(3, hash);
    const int rc = insert.step();
    if (rc == SQLITE_CONSTRAINT)
        return Result::Taken;
    if (rc != SQLITE_DONE)
        return Result::Failed;
    *account = { uuid, username };
    return Result::Ok;
}

AccountStore::Result AccountStore::checkLogin(
    const QString &username, const QString &password, Account *account)
{
    QByteArray hash;
    Account found;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Statement select(m_db, "SELECT uuid, username, password FROM accounts WHERE username = ?");
        select.bind(1, username);
        if (select.step() == SQLITE_ROW) {
            found = { QString::fromUtf8(select.column(0)), QString::fromUtf8(select.column(1)) };
            hash = select.column(2);
        }
    }
    if (hash.isEmpty()) {
        verifyPassword(m_dummyHash, password);
        return Result::BadCredentials;
    }
    if (!verifyPassword(hash, password))
        return Result::BadCredentials;
    *account = found;
    return Result::Ok;
}

AccountStore::Result AccountStore::rename(const QString &uuid, const QString &newName)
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

QString AccountStore::newSession(const QString &uuid)
{
    const QString token = randomHex(32);
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement insert(m_db, "INSERT INTO sessions (token, uuid) VALUES (?, ?)");
    insert.bind(1, tokenKey(token));
    insert.bind(2, uuid);
    return insert.step() == SQLITE_DONE ? token : QString();
}

std::optional<AccountStore::Account> AccountStore::sessionAccount(const QString &token)
{
    if (token.isEmpty())
        return std::nullopt;
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement select(m_db,
        "SELECT a.uuid, a.username FROM sessions s JOIN accounts a ON a.uuid = s.uuid"
        " WHERE s.token = ?");
    select.bind(1, tokenKey(token));
    if (select.step() != SQLITE_ROW)
        return std::nullopt;
    return Account { QString::fromUtf8(select.column(0)), QString::fromUtf8(select.column(1)) };
}

void AccountStore::endSession(const QString &token)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement remove(m_db, "DELETE FROM sessions WHERE token = ?");
    remove.bind(1, tokenKey(token));
    remove.step();
}
