#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

// Accounts, sessions, launch tokens, uploads and login failures, in SQLite (one machine) or
// PostgreSQL (several instances sharing one database). Passwords are kept as Argon2id
// hashes, session and launch tokens only as their SHA-256, so a copy of the data gives away
// none of them. Times are milliseconds since the epoch. Every member is safe to call from
// any thread.
class AccountStore
{
public:
    struct Account
    {
        QString uuid;
        QString username;
    };
    // Disabled: the password was right, but the account may not log in. MustChange: the
    // password was right and is a one-time password that must be replaced first.
    enum class Result { Ok, Taken, BadCredentials, Disabled, MustChange, Failed };

    struct SessionPolicy
    {
        qint64 idleMs = 30LL * 24 * 3600 * 1000;
        qint64 lifetimeMs = 365LL * 24 * 3600 * 1000;
        int maxPerAccount = 10;
    };

    // A stalled database must not hold requests, and the threads that serve them, for
    // long: a request waits at most `wait` for the store (and none at all while
    // `maxWaiting` others already wait), a statement runs at most `statement`; beyond
    // either the call fails as the store not answering.
    struct Limits
    {
        std::chrono::milliseconds wait { 1000 };
        std::chrono::milliseconds statement { 2000 };
        int maxWaiting = 64;
    };

    // `database` empty: SQLite in `dataFolder`; "postgresql://…": that database (the data
    // folder, which may be empty then, is only read for uploads an earlier build left there).
    static std::unique_ptr<AccountStore> open(
        const QString &database, const QString &dataFolder, QString *error);
    static std::unique_ptr<AccountStore> open(
        const QString &database, const QString &dataFolder, QString *error, const Limits &limits);
    static qint64 now();
    // Statements sent to the database from the calling thread so far, for checks that their
    // number does not grow with the data.
    static qint64 queriesOnThisThread();
    // Each store calls this for every statement it sends.
    static void countQuery();

    virtual ~AccountStore();
    AccountStore(const AccountStore &) = delete;
    AccountStore &operator=(const AccountStore &) = delete;

    void setSessionPolicy(const SessionPolicy &policy) { m_policy = policy; }
    // Memory for each new password hash (Argon2id); existing hashes keep their own.
    void setHashMemory(size_t bytes);
    SessionPolicy sessionPolicy() const { return m_policy; }

    // These hash: callers run them where hashing may take its time. Names are looked up
    // and kept unique by Rules::nameKey. Failed: the store did not answer.
    Result createAccount(const QString &username, const QString &password, Account *account);
    Result checkLogin(const QString &username, const QString &password, Account *account);
    Result rename(const QString &uuid, const QString &newName);

    // A fresh random bearer token for the account; its oldest sessions beyond the
    // policy's bound end.
    QString newSession(const QString &uuid);
    // The account of a live session; the session's idle time starts again. Without one,
    // `failed` (when given) tells a store that did not answer from a session that is over.
    std::optional<Account> sessionAccount(const QString &token, bool *failed = nullptr);
    void endSession(const QString &token);

    // Launch tokens: each answers the session check for the session it was issued to, until
    // it expires, is ended, or its session ends.
    struct LaunchTokenBounds
    {
        int perSession = 32;
        int perAccount = 64;
        qint64 total = 100000;
    };
    enum class TokenResult { Ok, Full, Failed };
    // Keeps `token` for the live session `sessionToken` of account `uuid` until `expires`.
    // The oldest of the session's and of the account's own tokens beyond their bounds end,
    // never another account's: at `total` tokens in all (expired ones dropped first) the
    // answer is Full and nothing is kept.
    TokenResult addLaunchToken(const QString &token,
        const QString &sessionToken,
        const QString &uuid,
        qint64 expires,
        const LaunchTokenBounds &bounds);
    // The account of a live launch token whose session still holds; the session's idle time
    // starts again. `failed` as for sessionAccount().
    std::optional<Account> launchTokenAccount(const QString &token, bool *failed = nullptr);
    void endLaunchToken(const QString &token);

    // Uploads of a kind ("skin", "model"), one per account, with their SHA-256 (hex) and
    // content type. SQLite keeps the bytes in the data folder, PostgreSQL in the database.
    struct Upload
    {
        QByteArray sha256;
        QString type;
        QByteArray data; // PostgreSQL
        QString file; // SQLite: the file to send
        bool unchanged = false; // its digest is one the client named: nothing to send
    };
    virtual bool saveUpload(
        const QString &uuid, const QString &kind, const QByteArray &data, const QString &type) = 0;
    // The upload, or nothing; `known` digests (hex, or "*" for any) are those the client
    // holds already.
    virtual std::optional<Upload> upload(
        const QString &uuid, const QString &kind, const QStringList &known) = 0;
    // Takes in the skins and models an earlier build left in the data folder, once: files
    // already known are left alone. The number taken in; -1 after setting `error`.
    virtual int takeInUploads(QString *error) = 0;
    // Where the data folder keeps an upload of this kind: "skins/<uuid>.png" and so on.
    static QString uploadPath(const QString &kind, const QString &uuid);

    // Administration: accounts by name or id, their state, and what ends with them.
    struct AccountInfo
    {
        Account account;
        bool disabled = false;
        bool mustChange = false;
    };
    // Accounts after `afterName` (case-insensitively) in name order, at most `limit`.
    virtual std::vector<AccountInfo> listAccounts(const QString &afterName, int limit) = 0;
    // Accounts whose name contains `text` in any letter case, or whose id is `text`.
    virtual std::vector<AccountInfo> findAccounts(const QString &text, int limit) = 0;
    // By id, or by name in any letter case.
    std::optional<AccountInfo> account(const QString &nameOrUuid);
    // Disabling, like a new password, ends the account's sessions and launch tokens; both
    // return how many sessions ended, -1 when the store failed.
    virtual int setDisabled(const QString &uuid, bool disabled) = 0;
    // `mustChange`: a one-time password the player replaces at the next login. Hashes.
    int setPassword(const QString &uuid, const QString &password, bool mustChange);
    // With its sessions, launch tokens and uploads.
    virtual bool deleteAccount(const QString &uuid) = 0;
    // The player's own change: the current password must be right. Hashes.
    Result changePassword(const QString &username,
        const QString &password,
        const QString &newPassword,
        Account *account);
    // Through the account's live session `sessionToken`: the current password must be right,
    // and must still be the same one when the new one is kept, so that of two changes at once
    // only one holds. Every other session and every launch token of the account end. Hashes.
    Result changeOwnPassword(const Account &account,
        const QString &sessionToken,
        const QString &password,
        const QString &newPassword);
    // Through the account's live session: removes it as deleteAccount does, and holds its name
    // for the cool-down, so nobody registers it at once. Hashes.
    Result deleteOwnAccount(const Account &account, const QString &password);
    // How long the name of an account its player deleted stays taken.
    void setNameCoolDown(qint64 ms) { m_nameCoolDownMs = ms; }

    // Attempts counted under a key (an account name, a client address) for the login
    // throttle: see LoginThrottle.
    struct Failures
    {
        int count = 0;
        qint64 blockedUntil = 0;
    };
    virtual Failures failures(const QString &key) = 0;
    struct LockRule
    {
        int freeAttempts = 5;
        qint64 firstLockMs = 15000;
        qint64 maxLockMs = 15 * 60 * 1000;
        qint64 forgetBefore = 0; // a count whose last attempt is older starts again at one
    };
    struct Count
    {
        enum class Outcome { Counted, Locked, Failed } outcome = Outcome::Failed;
        qint64 blockedUntil = 0;
    };
    // Counts one more attempt under `key` unless the key is locked at `at`, in one step
    // of the store's, so attempts made at once, on any instance, cannot pass a lock
    // together. A count beyond the free attempts locks the key from `at` at once, for
    // the first lock doubled with each further attempt, at most the longest.
    virtual Count countAttempt(const QString &key, qint64 at, const LockRule &rule) = 0;
    // Takes back one counted attempt, with the lock it set (`lockedUntil`, as counted) if
    // that is still the key's.
    virtual void uncountAttempt(const QString &key, qint64 lockedUntil) = 0;
    virtual void clearFailures(const QString &key) = 0;

    // Drops expired sessions and launch tokens, and failure records that no longer count.
    virtual void purge(qint64 at, qint64 failuresBefore) = 0;
    // Whether the store answers a query now, within a short wait; takes the same time
    // however large the store.
    virtual bool healthy() = 0;

protected:
    AccountStore();

    bool initHashing(QString *error);
    struct StoredAccount
    {
        Account account;
        QByteArray hash;
        bool disabled = false;
        bool mustChange = false;
    };
    virtual Result insertAccount(
        const Account &account, const QString &nameKey, const QByteArray &hash) = 0;
    // nullopt with *failed false when no account has the key.
    virtual std::optional<StoredAccount> findAccount(const QString &nameKey, bool *failed) = 0;
    virtual Result updateName(
        const QString &uuid, const QString &newName, const QString &nameKey) = 0;
    virtual std::optional<AccountInfo> findAccountById(const QString &uuid) = 0;
    virtual int updatePassword(const QString &uuid, const QByteArray &hash, bool mustChange) = 0;
    virtual bool insertSession(const QByteArray &key, const QString &uuid, qint64 at) = 0;
    // nullopt with *failed false when the session is unknown or over.
    virtual std::optional<Account> findSession(const QByteArray &key, qint64 at, bool *failed) = 0;
    virtual void deleteSession(const QByteArray &key) = 0;
    virtual TokenResult insertLaunchToken(const QByteArray &key,
        const QByteArray &sessionKey,
        const QString &uuid,
        qint64 at,
        qint64 expires,
        const LaunchTokenBounds &bounds) = 0;
    virtual std::optional<Account> findLaunchToken(
        const QByteArray &key, qint64 at, bool *failed) = 0;
    virtual void deleteLaunchToken(const QByteArray &key) = 0;
    // Keeps `hash` only while the stored one is still `oldHash` (BadCredentials otherwise),
    // and ends the account's launch tokens and sessions but `keepSession`.
    virtual Result replacePassword(const QString &uuid,
        const QByteArray &oldHash,
        const QByteArray &hash,
        const QByteArray &keepSession) = 0;
    // Deletes the account, as deleteAccount, while its stored password is still `hash`, and
    // holds its name (as `nameKey`) until `heldUntil`, in one transaction.
    virtual Result removeAccount(
        const QString &uuid, const QString &nameKey, const QByteArray &hash, qint64 heldUntil) = 0;

    // A skin or model that an earlier build kept only as a file in the data folder.
    struct EarlierUpload
    {
        QString uuid;
        QString kind;
        QString type;
        QString path;
        qint64 modified = 0;
    };
    QList<EarlierUpload> earlierUploads() const;
    // Its bytes; null when it cannot be read or is larger than any upload may be.
    static QByteArray readEarlierUpload(const EarlierUpload &upload);
    static QByteArray sha256Hex(const QByteArray &data);
    // A LIKE pattern (escaped with \\) that finds `text` anywhere, its wildcards taken as they are.
    static QByteArray containsPattern(const QString &text);
    // A stored password's verdict: Ok, Disabled or MustChange when it matches.
    Result verdict(const std::optional<StoredAccount> &found, const QString &password) const;
    // The account under a name by its folded key; Failed when the store did not answer.
    Result lookUp(const QString &username, std::optional<StoredAccount> *found);

    SessionPolicy m_policy;
    Limits m_limits;
    QString m_dataFolder;
    qint64 m_nameCoolDownMs = 30LL * 24 * 3600 * 1000;

private:
    QByteArray hashPassword(const QString &password) const;

    QByteArray m_dummyHash;
    size_t m_hashMemory = 0;
};
