#include "accountstore.h"

#include "postgresaccountstore.h"
#include "rules.h"
#include "sqliteaccountstore.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>

#include <sodium.h>

namespace {

// Enough for the connection threads' short queries to rarely wait for each other.
constexpr int POSTGRES_CONNECTIONS = 4;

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

bool verifyPassword(const QByteArray &hash, const QString &password)
{
    const QByteArray utf8 = password.toUtf8();
    return !hash.isEmpty()
        && crypto_pwhash_str_verify(
               hash.constData(), utf8.constData(), static_cast<unsigned long long>(utf8.size()))
        == 0;
}

}

AccountStore::AccountStore()
    : m_hashMemory(crypto_pwhash_MEMLIMIT_INTERACTIVE)
{
}

QByteArray AccountStore::hashPassword(const QString &password) const
{
    const QByteArray utf8 = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out,
            utf8.constData(),
            static_cast<unsigned long long>(utf8.size()),
            crypto_pwhash_OPSLIMIT_INTERACTIVE,
            m_hashMemory)
        != 0)
        return {};
    return QByteArray(out);
}

void AccountStore::setHashMemory(size_t bytes)
{
    m_hashMemory = bytes;
    // The dummy costs what a real check costs.
    m_dummyHash = hashPassword(randomHex(16));
}
AccountStore::~AccountStore() = default;

std::unique_ptr<AccountStore> AccountStore::open(
    const QString &database, const QString &dataFolder, QString *error)
{
    return open(database, dataFolder, error, Limits());
}

std::unique_ptr<AccountStore> AccountStore::open(
    const QString &database, const QString &dataFolder, QString *error, const Limits &limits)
{
    std::unique_ptr<AccountStore> store;
    if (database.startsWith(QLatin1String("postgresql://"))
        || database.startsWith(QLatin1String("postgres://"))) {
        auto postgres = std::make_unique<PostgresAccountStore>();
        postgres->m_limits = limits;
        if (postgres->open(database, POSTGRES_CONNECTIONS, error))
            store = std::move(postgres);
    } else if (database.isEmpty()) {
        auto sqlite = std::make_unique<SqliteAccountStore>();
        sqlite->m_limits = limits;
        if (sqlite->open(QDir(dataFolder).filePath(QStringLiteral("accounts.db")), error))
            store = std::move(sqlite);
    } else {
        *error = QStringLiteral("--database takes a postgresql:// address");
    }
    if (store && !store->initHashing(error))
        store.reset();
    return store;
}

qint64 AccountStore::now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

bool AccountStore::initHashing(QString *error)
{
    if (sodium_init() < 0) {
        *error = QStringLiteral("libsodium could not be initialised");
        return false;
    }
    // Unknown names still pay for one hash check, so timing tells nothing.
    m_dummyHash = hashPassword(randomHex(16));
    return true;
}

AccountStore::Result AccountStore::createAccount(
    const QString &username, const QString &password, Account *account)
{
    const QByteArray hash = hashPassword(password);
    if (hash.isEmpty())
        return Result::Failed;
    const Account created { randomUuid(), username };
    const Result result = insertAccount(created, Rules::nameKey(username), hash);
    if (result == Result::Ok)
        *account = created;
    return result;
}

AccountStore::Result AccountStore::checkLogin(
    const QString &username, const QString &password, Account *account)
{
    const QString key = Rules::nameKey(username);
    if (key.isEmpty())
        return Result::BadCredentials;
    bool failed = false;
    const std::optional<StoredAccount> found = findAccount(key, &failed);
    if (failed)
        return Result::Failed;
    if (!found) {
        verifyPassword(m_dummyHash, password);
        return Result::BadCredentials;
    }
    if (!verifyPassword(found->hash, password))
        return Result::BadCredentials;
    *account = found->account;
    return Result::Ok;
}

QString AccountStore::newSession(const QString &uuid)
{
    const QString token = randomHex(32);
    return insertSession(tokenKey(token), uuid, now()) ? token : QString();
}

AccountStore::Result AccountStore::rename(const QString &uuid, const QString &newName)
{
    return updateName(uuid, newName, Rules::nameKey(newName));
}

std::optional<AccountStore::Account> AccountStore::sessionAccount(
    const QString &token, bool *failed)
{
    bool storeFailed = false;
    const std::optional<Account> account =
        token.isEmpty() ? std::nullopt : findSession(tokenKey(token), now(), &storeFailed);
    if (failed)
        *failed = storeFailed;
    return account;
}

void AccountStore::endSession(const QString &token)
{
    deleteSession(tokenKey(token));
}
