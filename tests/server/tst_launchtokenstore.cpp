/*
 * Checks launch tokens directly on the account store, without a server or HTTP. A LaunchTokens
 * object holds a policy, that is a lifetime and three bounds, and works on a store that holds the
 * tokens, so two objects with different policies can share one store. Tests of single sessions and
 * accounts use one common store with account names of their own. Tests of the bound on all tokens,
 * or of the work done, open a fresh store, because tokens left by other tests would count there.
 */
#include "accountstore.h"
#include "launchtokens.h"
#include "postgresinstance.h"
#include "sqliteaccountstore.h"
#include "testenv.h"

#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <memory>

// Launch tokens in the store (SQLite, or PostgreSQL with TARNWICK_SERVER_STORE=postgresql):
// lookups, expiry, revocation and their bounds.
class TestLaunchTokenStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void resolvesToItsAccount();
    void expired();
    void revoked();
    void endWithTheirSession_data();
    void endWithTheirSession();
    void boundPerSession();
    void boundPerAccount();
    void boundOverall();
    void nobodyPushesOutAnother();
    void expiredGiveWayAtTheBound();
    void workDoesNotGrow();

private:
    // A new account with one session: its id and session token.
    QPair<QString, QString> session(const QString &name);
    // A store of its own, whose count starts at nothing.
    std::unique_ptr<AccountStore> freshStore(const QString &name, const QString &folder);
    // Sets the three bounds and leaves the lifetime at its default.
    static LaunchTokens::Policy policy(int perSession, int perAccount, qint64 total);

    QTemporaryDir m_dir;
    // Null when the tests run on SQLite, which is how the helpers tell the two apart.
    std::unique_ptr<PostgresInstance> m_postgres;
    std::unique_ptr<AccountStore> m_store;
    // Stays empty with SQLite; the store then lives in the folder given to open().
    QString m_database;
};

void TestLaunchTokenStore::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString error;
    if (qgetenv("TARNWICK_SERVER_STORE") == "postgresql") {
        if (!PostgresInstance::available())
            QSKIP("PostgreSQL is not installed");
        m_postgres = std::make_unique<PostgresInstance>();
        QVERIFY2(m_postgres->start(&error), qPrintable(error));
        m_database = m_postgres->createDatabase(QStringLiteral("tokens"), &error);
        QVERIFY2(!m_database.isEmpty(), qPrintable(error));
    }
    // One call opens either kind of store: the database decides, and the folder is passed in both
    // cases.
    m_store = AccountStore::open(m_database, m_dir.path(), &error);
    QVERIFY2(m_store, qPrintable(error));
    m_store->setHashMemory(8 << 20);
}

void TestLaunchTokenStore::cleanupTestCase()
{
    // The store has to let go of its database before PostgreSQL is stopped.
    m_store.reset();
    if (m_postgres)
        m_postgres->stop();
}

QPair<QString, QString> TestLaunchTokenStore::session(const QString &name)
{
    AccountStore::Account account;
    // A name that is already taken ends here too and gives two empty strings, so each test has to
    // choose new names.
    if (m_store->createAccount(name, QStringLiteral("password1"), &account)
        != AccountStore::Result::Ok)
        return {};
    return { account.uuid, m_store->newSession(account.uuid) };
}

std::unique_ptr<AccountStore> TestLaunchTokenStore::freshStore(
    const QString &name, const QString &folder)
{
    QString error;
    // With PostgreSQL the name makes a new database, with SQLite the new folder makes a new file.
    // The caller must give both, and keep the folder for as long as the store.
    std::unique_ptr<AccountStore> store = AccountStore::open(
        m_postgres ? m_postgres->createDatabase(name, &error) : QString(), folder, &error);
    // Returns null after the warning; the callers check for it before they build a LaunchTokens on
    // the store.
    if (!store)
        qWarning("%s", qPrintable(error));
    else
        store->setHashMemory(8 << 20);
    return store;
}

LaunchTokens::Policy TestLaunchTokenStore::policy(int perSession, int perAccount, qint64 total)
{
    LaunchTokens::Policy policy;
    policy.bounds.perSession = perSession;
    policy.bounds.perAccount = perAccount;
    policy.bounds.total = total;
    return policy;
}

void TestLaunchTokenStore::resolvesToItsAccount()
{
    // An empty policy means the default lifetime and bounds.
    LaunchTokens tokens(*m_store, {});
    const auto [uuidA, sessionA] = session(QStringLiteral("resolves_a"));
    const auto [uuidB, sessionB] = session(QStringLiteral("resolves_b"));
    QVERIFY(!sessionA.isEmpty() && !sessionB.isEmpty());
    const LaunchTokens::Issued a = tokens.issue(sessionA, uuidA);
    const LaunchTokens::Issued b = tokens.issue(sessionB, uuidB);
    QCOMPARE(a.outcome, LaunchTokens::Outcome::Issued);
    QCOMPARE(a.token.size(), 64);
    QVERIFY(a.token != b.token);
    QCOMPARE(tokens.account(a.token)->uuid, uuidA);
    QCOMPARE(tokens.account(a.token)->username, QStringLiteral("resolves_a"));
    QCOMPARE(tokens.account(b.token)->uuid, uuidB);
    // A session token is no launch token, nor is anything near one.
    QVERIFY(!tokens.account(sessionA));
    QVERIFY(!tokens.account(QString()));
    // Tokens are compared exactly: other case or a missing last character makes another token.
    QVERIFY(!tokens.account(a.token.toUpper()));
    QVERIFY(!tokens.account(a.token.chopped(1)));
}

void TestLaunchTokenStore::expired()
{
    LaunchTokens::Policy instant;
    // With no lifetime a token has expired at the moment it is issued. Issuing still succeeds, and
    // the very next lookup must refuse it, even within the same tick of the clock.
    instant.lifetime = std::chrono::seconds(0);
    LaunchTokens tokens(*m_store, instant);
    const auto [uuid, token] = session(QStringLiteral("expired"));
    const LaunchTokens::Issued issued = tokens.issue(token, uuid);
    QCOMPARE(issued.outcome, LaunchTokens::Outcome::Issued);
    QVERIFY(!tokens.account(issued.token));
    // Gone from the store with the next purge, not only refused.
    m_store->purge(AccountStore::now(), 0);
    // Asks the store itself, not the LaunchTokens object that has already refused the token above.
    QVERIFY(!m_store->launchTokenAccount(issued.token));
}

void TestLaunchTokenStore::revoked()
{
    LaunchTokens tokens(*m_store, {});
    const auto [uuid, token] = session(QStringLiteral("revoked"));
    const QString first = tokens.issue(token, uuid).token;
    const QString second = tokens.issue(token, uuid).token;
    tokens.revoke(first);
    QVERIFY(!tokens.account(first));
    QVERIFY(tokens.account(second));
    // Unknown, repeated and empty revocations change nothing.
    tokens.revoke(first);
    // Of the right length and form, but never issued.
    tokens.revoke(QString(64, QLatin1Char('0')));
    tokens.revoke(QString());
    tokens.revoke(token);
    QVERIFY(tokens.account(second));
    // The session token was passed to revoke() above. It must not end the session, nor the token
    // issued from it.
    QVERIFY(m_store->sessionAccount(token));
}

void TestLaunchTokenStore::endWithTheirSession_data()
{
    // The value selects the branch in the test below and is also part of the account names.
    QTest::addColumn<QString>("how");
    QTest::newRow("logout") << QStringLiteral("logout");
    QTest::newRow("disabled") << QStringLiteral("disable");
    QTest::newRow("password reset") << QStringLiteral("password");
    QTest::newRow("deleted") << QStringLiteral("delete");
    QTest::newRow("sessions beyond the bound") << QStringLiteral("bound");
}

void TestLaunchTokenStore::endWithTheirSession()
{
    QFETCH(QString, how);
    LaunchTokens tokens(*m_store, {});
    // Each row gets its own pair, such as ends_logout and stays_logout, since all rows share one
    // store.
    const auto [uuid, token] = session(QStringLiteral("ends_") + how);
    const auto [otherUuid, otherToken] = session(QStringLiteral("stays_") + how);
    const QString first = tokens.issue(token, uuid).token;
    const QString second = tokens.issue(token, uuid).token;
    const QString other = tokens.issue(otherToken, otherUuid).token;
    // Both must be valid first, or the checks at the end would pass for tokens that never worked.
    QVERIFY(tokens.account(first) && tokens.account(other));
    if (how == QLatin1String("logout"))
        m_store->endSession(token);
    else if (how == QLatin1String("disable"))
        QCOMPARE(m_store->setDisabled(uuid, true), 1);
    else if (how == QLatin1String("password"))
        QCOMPARE(m_store->setPassword(uuid, QStringLiteral("another-one"), true), 1);
    else if (how == QLatin1String("delete"))
        QVERIFY(m_store->deleteAccount(uuid));
    // Runs for the "bound" row only. With the session that already exists, maxPerAccount new ones
    // make one too many, so the oldest is dropped, and that is the one the two tokens came from.
    for (int i = 0; how == QLatin1String("bound") && i < m_store->sessionPolicy().maxPerAccount;
         ++i)
        QVERIFY(!m_store->newSession(uuid).isEmpty());
    QVERIFY(!tokens.account(first));
    QVERIFY(!tokens.account(second));
    // The other account's token must outlast each of these events.
    QVERIFY(tokens.account(other));
}

void TestLaunchTokenStore::boundPerSession()
{
    LaunchTokens tokens(*m_store, {});
    const auto [uuid, token] = session(QStringLiteral("per_session"));
    // A second session of the same account, to show that each session has its own count.
    const QString otherSession = m_store->newSession(uuid);
    QStringList issued;
    // The <= issues one token more than the bound, so exactly the first has to go.
    for (int i = 0; i <= AccountStore::LaunchTokenBounds().perSession; ++i)
        issued << tokens.issue(token, uuid).token;
    const QString other = tokens.issue(otherSession, uuid).token;
    QVERIFY(!tokens.account(issued.constFirst()));
    for (int i = 1; i < issued.size(); ++i)
        QVERIFY2(tokens.account(issued.at(i)), qPrintable(QString::number(i)));
    // The account now holds perSession + 1 live tokens, so the default bound for an account must
    // be at least that high for this test to pass.
    QVERIFY(tokens.account(other));
}

void TestLaunchTokenStore::boundPerAccount()
{
    // Small bounds of 3 for a session and 4 for an account, with a total too high to matter.
    LaunchTokens tokens(*m_store, policy(3, 4, 100000));
    const auto [uuid, token] = session(QStringLiteral("per_account"));
    const QString second = m_store->newSession(uuid);
    QStringList issued;
    // Fills the first session to its bound without passing it, so nothing has been dropped yet.
    for (int i = 0; i < 3; ++i)
        issued << tokens.issue(token, uuid).token;
    // The second session holds only two, below its own bound of 3. What is exceeded is the
    // account's bound, with five tokens against four.
    issued << tokens.issue(second, uuid).token << tokens.issue(second, uuid).token;
    // Five for the account: its oldest went, whichever session it came from.
    QVERIFY(!tokens.account(issued.at(0)));
    for (int i = 1; i < issued.size(); ++i)
        QVERIFY2(tokens.account(issued.at(i)), qPrintable(QString::number(i)));
}

void TestLaunchTokenStore::boundOverall()
{
    QTemporaryDir dir;
    // The total counts the tokens of all accounts, so the store has to begin empty.
    const std::unique_ptr<AccountStore> store = freshStore(QStringLiteral("overall"), dir.path());
    QVERIFY(store);
    // One token for each account stays far below 32 and 64; only the total of 3 can be reached.
    LaunchTokens tokens(*store, policy(32, 64, 3));
    QList<LaunchTokens::Issued> issued;
    for (const char *name : { "all_a", "all_b", "all_c", "all_d", "all_e" }) {
        AccountStore::Account account;
        QCOMPARE(store->createAccount(QLatin1String(name), QStringLiteral("password1"), &account),
            AccountStore::Result::Ok);
        issued << tokens.issue(store->newSession(account.uuid), account.uuid);
    }
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(issued.at(i).outcome, LaunchTokens::Outcome::Issued);
        QVERIFY2(tokens.account(issued.at(i).token), qPrintable(QString::number(i)));
    }
    // The fourth and fifth are refused with an empty token. At the total bound a new token does
    // not push out another account's live one, unlike at the bounds for a session or an account.
    for (int i = 3; i < 5; ++i) {
        QCOMPARE(issued.at(i).outcome, LaunchTokens::Outcome::Full);
        QVERIFY(issued.at(i).token.isEmpty());
    }
    // A revoked one makes room.
    tokens.revoke(issued.at(0).token);
    AccountStore::Account late;
    QCOMPARE(store->createAccount(QStringLiteral("all_f"), QStringLiteral("password1"), &late),
        AccountStore::Result::Ok);
    // Two tokens were left after the revocation, so this one is the third and fits.
    QCOMPARE(tokens.issue(store->newSession(late.uuid), late.uuid).outcome,
        LaunchTokens::Outcome::Issued);
}

// One player who logs in again and again never ends anyone else's tokens, even with room for
// only a few in all.
void TestLaunchTokenStore::nobodyPushesOutAnother()
{
    QTemporaryDir dir;
    const std::unique_ptr<AccountStore> store = freshStore(QStringLiteral("pushing"), dir.path());
    QVERIFY(store);
    // At most 32 for a session, 8 for an account and 20 in all.
    LaunchTokens tokens(*store, policy(32, 8, 20));
    AccountStore::Account victim;
    AccountStore::Account flooder;
    QCOMPARE(store->createAccount(QStringLiteral("victim"), QStringLiteral("password1"), &victim),
        AccountStore::Result::Ok);
    QCOMPARE(store->createAccount(QStringLiteral("flooder"), QStringLiteral("password1"), &flooder),
        AccountStore::Result::Ok);
    const LaunchTokens::Issued kept = tokens.issue(store->newSession(victim.uuid), victim.uuid);
    QString session;
    for (int i = 0; i < 300; ++i) {
        // A new session at 0, 32, 64 and so on up to 288, ten in all, as repeated logins would
        // make.
        if (i % 32 == 0)
            session = store->newSession(flooder.uuid);
        // Each one succeeds because the account's own oldest token makes room. The flooder stays
        // at 8, which with the victim's one makes 9 of 20, so the total is never reached.
        QCOMPARE(tokens.issue(session, flooder.uuid).outcome, LaunchTokens::Outcome::Issued);
    }
    QVERIFY(tokens.account(kept.token));
}

void TestLaunchTokenStore::expiredGiveWayAtTheBound()
{
    QTemporaryDir dir;
    const std::unique_ptr<AccountStore> store = freshStore(QStringLiteral("expiring"), dir.path());
    QVERIFY(store);
    LaunchTokens::Policy instant = policy(32, 64, 2);
    instant.lifetime = std::chrono::seconds(0);
    LaunchTokens expiring(*store, instant);
    // Same store and same bounds, but the default lifetime. The first object fills the store with
    // expired tokens and this one then has to find room.
    LaunchTokens tokens(*store, policy(32, 64, 2));
    QList<QPair<QString, QString>> accounts;
    for (const char *name : { "exp_a", "exp_b", "exp_c" }) {
        AccountStore::Account account;
        QCOMPARE(store->createAccount(QLatin1String(name), QStringLiteral("password1"), &account),
            AccountStore::Result::Ok);
        accounts << qMakePair(account.uuid, store->newSession(account.uuid));
    }
    // Two tokens from two accounts reach the total of 2, and both have expired on arrival.
    QCOMPARE(expiring.issue(accounts[0].second, accounts[0].first).outcome,
        LaunchTokens::Outcome::Issued);
    QCOMPARE(expiring.issue(accounts[1].second, accounts[1].first).outcome,
        LaunchTokens::Outcome::Issued);
    // The store is at its bound, with two expired tokens that give way to a live one.
    const LaunchTokens::Issued live = tokens.issue(accounts[2].second, accounts[2].first);
    // If expired tokens still counted, this would be Full.
    QCOMPARE(live.outcome, LaunchTokens::Outcome::Issued);
    QVERIFY(tokens.account(live.token));
}

// Issuing and checking a token costs the same with twenty thousand of other players' tokens
// in the store as with a hundred.
void TestLaunchTokenStore::workDoesNotGrow()
{
    // The count comes from SqliteAccountStore and says nothing about PostgreSQL.
    if (m_postgres)
        QSKIP("counted with SQLite's statement steps");
    QTemporaryDir dir;
    const std::unique_ptr<AccountStore> store = freshStore(QStringLiteral("work"), dir.path());
    QVERIFY(store);
    LaunchTokens tokens(*store, {});
    AccountStore::Account player;
    QCOMPARE(store->createAccount(QStringLiteral("player"), QStringLiteral("password1"), &player),
        AccountStore::Result::Ok);
    const QString playerSession = store->newSession(player.uuid);
    // Measures one round of issue, lookup and revoke in statement steps, which do not depend on
    // the speed of the machine. The revoke leaves the player without a token, so both rounds start
    // from the same state. A token that does not validate gives -1, which the check that few is
    // positive catches.
    const auto work = [&] {
        const qint64 before = SqliteAccountStore::stepsOnThisThread();
        const QString token = tokens.issue(playerSession, player.uuid).token;
        const bool valid = bool(tokens.account(token));
        tokens.revoke(token);
        return valid ? SqliteAccountStore::stepsOnThisThread() - before : -1;
    };
    // Other players' tokens, written straight into the file: issuing them one by one
    // would only make the test slow.
    sqlite3 *db = nullptr;
    // A second connection to the file the store has open.
    QCOMPARE(sqlite3_open(
                 QFile::encodeName(dir.filePath(QStringLiteral("accounts.db"))).constData(), &db),
        SQLITE_OK);
    // Waits up to 5 s for a lock the store may hold; without it the insert would fail at once as
    // busy.
    sqlite3_busy_timeout(db, 5000);
    const auto crowd = [db](int count) {
        // The recursive part counts from 1 and stops at count, so crowd(100) adds 100 rows. Tokens
        // and sessions are random, 64 lowercase hex digits like real ones, and they expire later
        // than now, so they can't be cleared away as expired.
        const QByteArray sql = "INSERT INTO launch_tokens (token, session, uuid, expires)"
                               " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
                               " WHERE i < "
            + QByteArray::number(count)
            + ") SELECT lower(hex(randomblob(32))), lower(hex(randomblob(32))), 'crowd-' || i, "
            + QByteArray::number(AccountStore::now() + 3600000) + " FROM n";
        return sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    };
    QVERIFY(crowd(100));
    const qint64 few = work();
    // Comes on top of the first hundred, so the second round runs among 20100 tokens of other
    // players.
    QVERIFY(crowd(20000));
    const qint64 many = work();
    sqlite3_close(db);
    QVERIFY(few > 0);
    // Up to double is allowed, since a lookup in a larger index may take a little more work.
    // Reading through all the rows would take many times as much.
    QVERIFY2(many < few * 2, qPrintable(QStringLiteral("%1 then %2").arg(few).arg(many)));
}

TARNWICK_TEST_GUILESS_MAIN(TestLaunchTokenStore)
#include "tst_launchtokenstore.moc"
