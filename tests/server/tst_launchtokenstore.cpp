#include "launchtokens.h"
#include "testenv.h"

#include <QSet>

// The server's launch token store on its own: lookups, expiry, revocation and its bounds.
class TestLaunchTokenStore : public QObject
{
    Q_OBJECT

private slots:
    void resolvesToItsSession();
    void expired();
    void revokedWithItsSession();
    void boundPerSession();
    void boundOverall();
};

void TestLaunchTokenStore::resolvesToItsSession()
{
    LaunchTokens tokens;
    const QString a = tokens.issue(QStringLiteral("session-a"));
    const QString b = tokens.issue(QStringLiteral("session-b"));
    QCOMPARE(a.size(), 64);
    QVERIFY(a != b);
    QCOMPARE(tokens.session(a), std::optional<QString>(QStringLiteral("session-a")));
    QCOMPARE(tokens.session(b), std::optional<QString>(QStringLiteral("session-b")));
    QVERIFY(!tokens.session(QStringLiteral("session-a")));
    QVERIFY(!tokens.session(QString()));
    QVERIFY(!tokens.session(a.toUpper()));
}

void TestLaunchTokenStore::expired()
{
    LaunchTokens tokens(std::chrono::seconds(0));
    QVERIFY(!tokens.session(tokens.issue(QStringLiteral("s"))));
}

void TestLaunchTokenStore::revokedWithItsSession()
{
    LaunchTokens tokens;
    const QString first = tokens.issue(QStringLiteral("s"));
    const QString second = tokens.issue(QStringLiteral("s"));
    const QString other = tokens.issue(QStringLiteral("t"));
    tokens.revokeSession(QStringLiteral("s"));
    QVERIFY(!tokens.session(first));
    QVERIFY(!tokens.session(second));
    QVERIFY(tokens.session(other));
}

void TestLaunchTokenStore::boundPerSession()
{
    LaunchTokens tokens;
    QStringList issued;
    for (int i = 0; i <= LaunchTokens::MAX_PER_SESSION; ++i)
        issued << tokens.issue(QStringLiteral("s"));
    const QString other = tokens.issue(QStringLiteral("t"));
    QVERIFY(!tokens.session(issued.constFirst()));
    for (int i = 1; i < issued.size(); ++i)
        QVERIFY2(tokens.session(issued.at(i)), qPrintable(QString::number(i)));
    QVERIFY(tokens.session(other));
}

void TestLaunchTokenStore::boundOverall()
{
    LaunchTokens tokens(std::chrono::hours(1), 3);
    QStringList issued;
    for (const char *session : { "a", "b", "c", "d", "e" })
        issued << tokens.issue(QString::fromLatin1(session));
    QVERIFY(!tokens.session(issued.at(0)));
    QVERIFY(!tokens.session(issued.at(1)));
    for (int i = 2; i < issued.size(); ++i)
        QVERIFY2(tokens.session(issued.at(i)), qPrintable(QString::number(i)));
}

TARNWICK_TEST_GUILESS_MAIN(TestLaunchTokenStore)
#include "tst_launchtokenstore.moc"
