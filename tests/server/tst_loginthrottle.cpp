#include "accountstore.h"
#include "loginthrottle.h"
#include "testenv.h"

#include <QTemporaryDir>

#include <memory>

// The throttle's numbers, on a store in a temporary folder.
class TestLoginThrottle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void lockGrows_data();
    void lockGrows();
    void successClearsTheAccountOnly();
    void addressesCountApart();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<AccountStore> m_store;
};

void TestLoginThrottle::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString error;
    m_store = AccountStore::open({}, m_dir.path(), &error);
    QVERIFY2(m_store, qPrintable(error));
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

void TestLoginThrottle::lockGrows()
{
    QFETCH(int, failures);
    QFETCH(int, seconds);
    LoginThrottle throttle(*m_store, {});
    const QString name = QStringLiteral("grows_%1").arg(failures);
    const QString address = QStringLiteral("192.0.2.%1").arg(failures);
    for (int i = 0; i < failures; ++i)
        throttle.failed(name, address);
    const int wait = throttle.retryAfter(name, QStringLiteral("198.51.100.1"));
    QVERIFY2(wait <= seconds && wait >= seconds - 1, qPrintable(QString::number(wait)));
    // The same name in other letter case is the same account.
    QCOMPARE(throttle.retryAfter(name.toUpper(), QStringLiteral("198.51.100.1")), wait);
}

void TestLoginThrottle::successClearsTheAccountOnly()
{
    LoginThrottle::Policy policy;
    policy.addressFreeFailures = 8;
    LoginThrottle throttle(*m_store, policy);
    const QString address = QStringLiteral("203.0.113.7");
    for (int i = 0; i < 5; ++i)
        throttle.failed(QStringLiteral("clears"), address);
    throttle.succeeded(QStringLiteral("clears"));
    for (int i = 0; i < 5; ++i)
        throttle.failed(QStringLiteral("clears"), address);
    QCOMPARE(throttle.retryAfter(QStringLiteral("clears"), QStringLiteral("203.0.113.8")), 0);
    // Ten failures from the address: past its eight, whatever the success did.
    QVERIFY(throttle.retryAfter(QStringLiteral("someone_else"), address) >= 14);
}

void TestLoginThrottle::addressesCountApart()
{
    LoginThrottle::Policy policy;
    policy.addressFreeFailures = 2;
    LoginThrottle throttle(*m_store, policy);
    const QString guesser = QStringLiteral("203.0.113.20");
    for (const char *name : { "apart_a", "apart_b", "apart_c" })
        throttle.failed(QLatin1String(name), guesser);
    QVERIFY(throttle.retryAfter(QStringLiteral("apart_d"), guesser) >= 14);
    QCOMPARE(throttle.retryAfter(QStringLiteral("apart_d"), QStringLiteral("203.0.113.21")), 0);
    QCOMPARE(throttle.retryAfter(QStringLiteral("apart_a"), QStringLiteral("203.0.113.21")), 0);
}

TARNWICK_TEST_GUILESS_MAIN(TestLoginThrottle)
#include "tst_loginthrottle.moc"
