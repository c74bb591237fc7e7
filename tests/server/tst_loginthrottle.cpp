#include "accountstore.h"
#include "loginthrottle.h"
#include "testenv.h"

#include <QTemporaryDir>

#include <memory>

// The throttle's numbers, on a store in a temporary folder, with a clock of the test's own.
class TestLoginThrottle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void lockGrows_data();
    void lockGrows();
    void successClearsTheAccountOnly();
    void addressesCountApart();
    void attemptsAtOnceAreCounted();
    void uncheckedAttemptsAreGivenBack();
    void registrationsPerAddress();

private:
    // Makes one attempt that must be counted, once any lock it would meet is over.
    LoginThrottle::Attempt attempt(
        LoginThrottle &throttle, const QString &name, const QString &address);

    QTemporaryDir m_dir;
    std::unique_ptr<AccountStore> m_store;
    qint64 m_now = 0;
    qint64 m_lockedUntil = 0;
};

void TestLoginThrottle::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString error;
    m_store = AccountStore::open({}, m_dir.path(), &error);
    QVERIFY2(m_store, qPrintable(error));
    m_now = AccountStore::now();
}

LoginThrottle::Attempt TestLoginThrottle::attempt(
    LoginThrottle &throttle, const QString &name, const QString &address)
{
    m_now = std::max(m_now, m_lockedUntil);
    const LoginThrottle::Attempt counted = throttle.beginLogin(name, address);
    m_lockedUntil = std::max({ m_lockedUntil, counted.accountLock, counted.addressLock });
    return counted;
}

void TestLoginThrottle::lockGrows_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("seconds");
    QTest::newRow("free") << 5 << 0;
    QTest::newRow("first lock") << 6 << 15;
    QTest::newRow("doubled") << 7 << 30;
    QTest::newRow("doubled again") << 8 << 60;
    QTest::newRow("eight minutes") << 10 << 240;
    QTest::newRow("capped") << 12 << 900;
    QTest::newRow("stays capped") << 15 << 900;
}

// Failures one after the other, each once the lock before it has passed.
void TestLoginThrottle::lockGrows()
{
    QFETCH(int, failures);
    QFETCH(int, seconds);
    LoginThrottle throttle(*m_store, {}, [this] {
        return m_now;
    });
    const QString name = QStringLiteral("grows_%1").arg(failures);
    const QString address = QStringLiteral("192.0.2.%1").arg(failures);
    for (int i = 0; i < failures; ++i)
        QCOMPARE(attempt(throttle, name, address).retryAfter, 0);
    const int wait = throttle.retryAfter(name, QStringLiteral("198.51.100.1"));
    QVERIFY2(wait <= seconds && wait >= seconds - 1, qPrintable(QString::number(wait)));
    // The same name in other letter case is the same account.
    QCOMPARE(throttle.retryAfter(name.toUpper(), QStringLiteral("198.51.100.1")), wait);
    if (seconds > 0) {
        const LoginThrottle::Attempt locked = throttle.beginLogin(name.toUpper(), address);
        QCOMPARE(locked.retryAfter, wait);
    }
}

void TestLoginThrottle::successClearsTheAccountOnly()
{
    LoginThrottle::Policy policy;
    policy.addressFreeFailures = 8;
    LoginThrottle throttle(*m_store, policy, [this] {
        return m_now;
    });
    const QString address = QStringLiteral("203.0.113.7");
    for (int i = 0; i < 5; ++i)
        QCOMPARE(attempt(throttle, QStringLiteral("clears"), address).retryAfter, 0);
    throttle.succeeded(attempt(throttle, QStringLiteral("clears"), address));
    for (int i = 0; i < 5; ++i)
        QCOMPARE(attempt(throttle, QStringLiteral("clears"), address).retryAfter, 0);
    QCOMPARE(throttle.retryAfter(QStringLiteral("clears"), QStringLiteral("203.0.113.8")), 0);
    // Ten failures from the address: past its eight, whatever the success did.
    QVERIFY(throttle.retryAfter(QStringLiteral("someone_else"), address) >= 14);
}

void TestLoginThrottle::addressesCountApart()
{
    LoginThrottle::Policy policy;
    policy.addressFreeFailures = 2;
    LoginThrottle throttle(*m_store, policy, [this] {
        return m_now;
    });
    const QString guesser = QStringLiteral("203.0.113.20");
    for (const char *name : { "apart_a", "apart_b", "apart_c" })
        QCOMPARE(throttle.beginLogin(QLatin1String(name), guesser).retryAfter, 0);
    QVERIFY(throttle.retryAfter(QStringLiteral("apart_d"), guesser) >= 14);
    QCOMPARE(throttle.retryAfter(QStringLiteral("apart_d"), QStringLiteral("203.0.113.21")), 0);
    QCOMPARE(throttle.retryAfter(QStringLiteral("apart_a"), QStringLiteral("203.0.113.21")), 0);
    // A locked address is not counted against the account it names.
    QVERIFY(throttle.beginLogin(QStringLiteral("apart_e"), guesser).retryAfter >= 14);
    QCOMPARE(m_store->failures(QStringLiteral("account:apart_e")).count, 0);
}

// Attempts whose passwords are all still waiting to be checked: only the free ones and the
// one that locks go ahead.
void TestLoginThrottle::attemptsAtOnceAreCounted()
{
    LoginThrottle throttle(*m_store, {}, [this] {
        return m_now;
    });
    int ahead = 0;
    for (int i = 0; i < 18; ++i) {
        const LoginThrottle::Attempt burst =
            throttle.beginLogin(QStringLiteral("burst"), QStringLiteral("192.0.2.200"));
        QVERIFY(!burst.failed);
        if (burst.retryAfter == 0)
            ++ahead;
        else
            QCOMPARE(burst.retryAfter, 15);
    }
    QCOMPARE(ahead, 6);
}

// A password the server never checked (its hashing was full) costs no attempt.
void TestLoginThrottle::uncheckedAttemptsAreGivenBack()
{
    LoginThrottle throttle(*m_store, {}, [this] {
        return m_now;
    });
    const QString address = QStringLiteral("192.0.2.201");
    for (int i = 0; i < 10; ++i) {
        const LoginThrottle::Attempt busy = throttle.beginLogin(QStringLiteral("busy"), address);
        QCOMPARE(busy.retryAfter, 0);
        throttle.unchecked(busy);
    }
    QCOMPARE(throttle.retryAfter(QStringLiteral("busy"), address), 0);
    QCOMPARE(m_store->failures(QStringLiteral("account:busy")).count, 0);
    QCOMPARE(m_store->failures(QStringLiteral("address:") + address).count, 0);
}

// Making accounts is counted per address: after the free ones, each further one waits.
void TestLoginThrottle::registrationsPerAddress()
{
    LoginThrottle::Policy policy;
    policy.addressRegistrations = 3;
    LoginThrottle throttle(*m_store, policy, [this] {
        return m_now;
    });
    const QString maker = QStringLiteral("192.0.2.202");
    for (int i = 0; i < 4; ++i)
        QCOMPARE(throttle.beginRegistration(maker).retryAfter, 0);
    QCOMPARE(throttle.beginRegistration(maker).retryAfter, 15);
    QCOMPARE(throttle.beginRegistration(QStringLiteral("192.0.2.203")).retryAfter, 0);
    // Logins from there are another count.
    QCOMPARE(throttle.beginLogin(QStringLiteral("maker"), maker).retryAfter, 0);
    m_now += 15000;
    const LoginThrottle::Attempt later = throttle.beginRegistration(maker);
    QCOMPARE(later.retryAfter, 0);
    QCOMPARE(throttle.beginRegistration(maker).retryAfter, 30);
}

TARNWICK_TEST_GUILESS_MAIN(TestLoginThrottle)
#include "tst_loginthrottle.moc"
