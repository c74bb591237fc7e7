/*
 * Handles names, passwords and tokens above the database, and leaves the statements to virtual
 * functions that a concrete store supplies. open() picks the store from the database string, opens
 * it and then prepares hashing, without which no password call works. Public calls fold names with
 * Rules::nameKey and hash secrets before passing them down, so the virtual functions see keys and
 * hashes. Calls that check a password go through lookUp() and verdict() before they write
 * anything. The players' own changes also hand on the hash they checked, so the store can tell
 * whether it has changed since.
 */
#include "accountstore.h"

#include "postgresaccountstore.h"
#include "rules.h"
#include "sqliteaccountstore.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#include <tuple>

namespace {

// One counter per thread, so it needs no lock and other threads' statements do not disturb a
// check. It only grows: compare the values before and after.
thread_local qint64 t_queries = 0;

// Enough for the connection threads' short queries to rarely wait for each other.
constexpr int POSTGRES_CONNECTIONS = 4;

// The digest has no salt, so the same token gives the same key and can be found by it. Tokens must
// pass through here both when stored and when looked up, or they will not match.
QByteArray tokenKey(const QString &token)
{
    return QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex();
}

// The text has two characters per byte: randomHex(16) gives 32. The buffer may start uninitialised
// because every byte is overwritten.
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
    // The high half of byte 6 holds the UUID version, 4 for random: 0xa7 becomes 0x07, then 0x47.
    b[6] = (b[6] & 0x0f) | 0x40;
    // The top two bits of byte 8 are the variant and must be 10: 0xf5 becomes 0x35, then 0xb5.
    b[8] = (b[8] & 0x3f) | 0x80;
    const QString hex =
        QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(b), sizeof b).toHex());
    // Groups of 8, 4, 4, 4 and 12 digits: 32 digits and 4 hyphens make 36 characters.
    return hex.mid(0, 8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4)
        + QLatin1Char('-') + hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20, 12);
}

// Salt and cost are read from the hash string itself, so hashes made under another memory setting
// still verify.
bool verifyPassword(const QByteArray &hash, const QString &password)
{
    const QByteArray utf8 = password.toUtf8();
    return !hash.isEmpty()
        && crypto_pwhash_str_verify(
               hash.constData(), utf8.constData(), static_cast<unsigned long long>(utf8.size()))
        == 0;
}

}

// The dummy hash is not made here, since libsodium must be initialised first; initHashing() does
// both.
AccountStore::AccountStore()
    : m_hashMemory(crypto_pwhash_MEMLIMIT_INTERACTIVE)
{
}

// Empty when libsodium fails, usually for want of memory, so callers must test for that before
// storing the result. Each call draws a new salt: the same password hashed twice gives two
// different strings.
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
    // Copies up to the terminating zero, leaving out the padding of the fixed-size buffer.
    return QByteArray(out);
}

void AccountStore::setHashMemory(size_t bytes)
{
    // Must be set before the next step, because hashPassword() reads it.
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

// `error` must not be null. A null return means that nothing was opened.
std::unique_ptr<AccountStore> AccountStore::open(
    const QString &database, const QString &dataFolder, QString *error, const Limits &limits)
{
    std::unique_ptr<AccountStore> store;
    if (database.isEmpty() && dataFolder.isEmpty()) {
        *error = QStringLiteral("Give a data folder or a --database");
        return nullptr;
    }
    // A database address wins over the data folder: with both given, PostgreSQL is used and the
    // folder is only remembered.
    if (database.startsWith(QLatin1String("postgresql://"))
        || database.startsWith(QLatin1String("postgres://"))) {
        auto postgres = std::make_unique<PostgresAccountStore>();
        // The limits go in before open(), so they already hold while the store is being opened.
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
    // Made absolute so that a later change of working directory does not move it. Without a folder
    // it stays empty, which earlierUploads() takes as nothing to find.
    if (store && !dataFolder.isEmpty())
        store->m_dataFolder = QDir(dataFolder).absolutePath();
    if (store && !store->initHashing(error))
        store.reset();
    return store;
}

qint64 AccountStore::now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

qint64 AccountStore::queriesOnThisThread()
{
    return t_queries;
}

void AccountStore::countQuery()
{
    ++t_queries;
}

bool AccountStore::initHashing(QString *error)
{
    // Only a negative value is a failure: libsodium returns 1 when it is already initialised, as
    // for a second store in the process.
    if (sodium_init() < 0) {
        *error = QStringLiteral("libsodium could not be initialised");
        return false;
    }
    // Unknown names still pay for one hash check, so timing tells nothing.
    m_dummyHash = hashPassword(randomHex(16));
    return true;
}

// Hashes first, so a failed hash leaves no account behind. `account` is written only on Ok.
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

// Disabled is tested before mustChange, so an account with both set answers Disabled.
AccountStore::Result AccountStore::verdict(
    const std::optional<StoredAccount> &found, const QString &password) const
{
    if (!found) {
        // The answer is dropped on purpose: the check is there for its duration, and even a match
        // must not log anyone in.
        verifyPassword(m_dummyHash, password);
        return Result::BadCredentials;
    }
    // The account's state shows only to someone who knows its password.
    if (!verifyPassword(found->hash, password))
        return Result::BadCredentials;
    if (found->disabled)
        return Result::Disabled;
    return found->mustChange ? Result::MustChange : Result::Ok;
}

// The account under a name; Failed when the store did not answer.
AccountStore::Result AccountStore::lookUp(
    const QString &username, std::optional<StoredAccount> *found)
{
    // A name that folds to nothing sends no statement and counts as not found, not as a failure;
    // verdict() then answers BadCredentials.
    const QString key = Rules::nameKey(username);
    bool failed = false;
    *found = key.isEmpty() ? std::nullopt : findAccount(key, &failed);
    return failed ? Result::Failed : Result::Ok;
}

AccountStore::Result AccountStore::checkLogin(
    const QString &username, const QString &password, Account *account)
{
    std::optional<StoredAccount> found;
    if (lookUp(username, &found) == Result::Failed)
        return Result::Failed;
    const Result result = verdict(found, password);
    // `found` holds a value here, since verdict() answers BadCredentials without one. The account
    // is filled in for Disabled and MustChange too, so callers must go by the result.
    if (result != Result::BadCredentials)
        *account = found->account;
    return result;
}

AccountStore::Result AccountStore::changePassword(
    const QString &username, const QString &password, const QString &newPassword, Account *account)
{
    std::optional<StoredAccount> found;
    if (lookUp(username, &found) == Result::Failed)
        return Result::Failed;
    const Result result = verdict(found, password);
    // MustChange passes, because this is the call that replaces a one-time password; the new one
    // is stored with the flag off.
    if (result != Result::Ok && result != Result::MustChange)
        return result;
    const QByteArray hash = hashPassword(newPassword);
    // Zero is a success with no session to end; only a negative count is a failure.
    if (hash.isEmpty() || updatePassword(found->account.uuid, hash, false) < 0)
        return Result::Failed;
    *account = found->account;
    return Result::Ok;
}

AccountStore::Result AccountStore::changeOwnPassword(const Account &account,
    const QString &sessionToken,
    const QString &password,
    const QString &newPassword)
{
    std::optional<StoredAccount> found;
    if (lookUp(account.username, &found) == Result::Failed)
        return Result::Failed;
    const Result result = verdict(found, password);
    // Unlike changePassword(), this turns MustChange away as well.
    if (result != Result::Ok)
        return result;
    // The lookup goes by name, and a name can pass to another account after the session was
    // checked. Comparing ids keeps the change off that other account.
    if (found->account.uuid != account.uuid)
        return Result::Failed;
    const QByteArray hash = hashPassword(newPassword);
    if (hash.isEmpty())
        return Result::Failed;
    // Passes on the very hash that was checked. If two changes both checked hash A and one has
    // stored B, the other still brings A and no longer matches.
    return replacePassword(account.uuid, found->hash, hash, tokenKey(sessionToken));
}

AccountStore::Result AccountStore::deleteOwnAccount(const Account &account, const QString &password)
{
    std::optional<StoredAccount> found;
    if (lookUp(account.username, &found) == Result::Failed)
        return Result::Failed;
    const Result result = verdict(found, password);
    if (result != Result::Ok)
        return result;
    if (found->account.uuid != account.uuid)
        return Result::Failed;
    // The default cool-down of 30 days is 2,592,000,000 ms, more than a 32-bit int holds, so these
    // times stay qint64.
    return removeAccount(account.uuid,
        Rules::nameKey(found->account.username),
        found->hash,
        now() + m_nameCoolDownMs);
}

// The answer is -1 both when hashing fails and when the store does.
int AccountStore::setPassword(const QString &uuid, const QString &password, bool mustChange)
{
    const QByteArray hash = hashPassword(password);
    return hash.isEmpty() ? -1 : updatePassword(uuid, hash, mustChange);
}

std::optional<AccountStore::AccountInfo> AccountStore::account(const QString &nameOrUuid)
{
    // Text that passes as an id is looked up as an id only, with no second try as a name.
    if (Rules::isUuid(nameOrUuid))
        return findAccountById(nameOrUuid);
    std::optional<StoredAccount> found;
    // The result is not kept, so nullopt stands for an unknown name and for a store that did not
    // answer.
    lookUp(nameOrUuid, &found);
    if (!found)
        return std::nullopt;
    return AccountInfo { found->account, found->disabled, found->mustChange };
}

// The plain token exists only in the return value, as 64 hex digits; the store gets its digest. An
// empty string means no session was made.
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
    // The store gets a valid pointer even when the caller passed none. An empty token sends no
    // statement and leaves this false.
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

AccountStore::TokenResult AccountStore::addLaunchToken(const QString &token,
    const QString &sessionToken,
    const QString &uuid,
    qint64 expires,
    const LaunchTokenBounds &bounds)
{
    // The session token is hashed just as newSession() did, so the store can match it to the
    // session's key.
    return insertLaunchToken(tokenKey(token), tokenKey(sessionToken), uuid, now(), expires, bounds);
}

std::optional<AccountStore::Account> AccountStore::launchTokenAccount(
    const QString &token, bool *failed)
{
    bool storeFailed = false;
    const std::optional<Account> account =
        token.isEmpty() ? std::nullopt : findLaunchToken(tokenKey(token), now(), &storeFailed);
    if (failed)
        *failed = storeFailed;
    return account;
}

void AccountStore::endLaunchToken(const QString &token)
{
    if (!token.isEmpty())
        deleteLaunchToken(tokenKey(token));
}

// Relative to the data folder. Any kind other than "skin" gets the models path.
QString AccountStore::uploadPath(const QString &kind, const QString &uuid)
{
    return kind == QLatin1String("skin") ? QStringLiteral("skins/%1.png").arg(uuid)
                                         : QStringLiteral("models/%1.json").arg(uuid);
}

QList<AccountStore::EarlierUpload> AccountStore::earlierUploads() const
{
    QList<EarlierUpload> uploads;
    // An empty path would make QDir read the current directory.
    if (m_dataFolder.isEmpty())
        return uploads;
    const QDir data(m_dataFolder);
    // Folders and suffixes here must agree with uploadPath().
    for (const auto &[folder, kind, suffix, type] : {
             std::tuple { "skins", "skin", ".png", "image/png" },
             std::tuple { "models", "model", ".json", "application/json" },
         }) {
        const QFileInfoList files =
            QDir(data.filePath(QLatin1String(folder))).entryInfoList(QDir::Files);
        for (const QFileInfo &file : files) {
            const QString uuid = file.fileName().chopped(static_cast<int>(qstrlen(suffix)));
            // Only server-made ids ever named a stored file.
            if (file.fileName().endsWith(QLatin1String(suffix)) && Rules::isUuid(uuid))
                uploads.append({ uuid,
                    QLatin1String(kind),
                    QLatin1String(type),
                    file.absoluteFilePath(),
                    file.lastModified().toMSecsSinceEpoch() });
        }
    }
    return uploads;
}

QByteArray AccountStore::readEarlierUpload(const EarlierUpload &upload)
{
    // The larger of the two bounds serves both kinds, so a file is not held to its own kind's
    // limit here.
    const qint64 bound = std::max(Rules::SKIN_MAX_BYTES, Rules::MODEL_MAX_BYTES);
    QFile file(upload.path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > bound)
        return {};
    // Asks for one byte more than allowed, so a file that grew after the size check is noticed and
    // refused.
    QByteArray data = file.read(bound + 1);
    if (data.size() > bound || file.error() != QFileDevice::NoError)
        return {};
    // Null means unreadable to the caller, so an empty file must come back empty but not null.
    if (data.isNull())
        data = QByteArray("");
    return data;
}

QByteArray AccountStore::containsPattern(const QString &text)
{
    QString escaped = text;
    // Backslashes go first; otherwise those added for the wildcards would be doubled and the
    // wildcards would work again. For example 5%_a becomes 5\%\_a, and the result is %5\%\_a%.
    // Empty text gives %%, which matches everything.
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('%'), QLatin1String("\\%"))
        .replace(QLatin1Char('_'), QLatin1String("\\_"));
    return (QLatin1Char('%') + escaped + QLatin1Char('%')).toUtf8();
}

QByteArray AccountStore::sha256Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}
