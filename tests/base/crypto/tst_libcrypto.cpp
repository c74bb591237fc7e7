#include "signingkey.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QByteArray MANIFEST = R"({"versions":[{"id":"1.0","url":"game.jar"}]})";

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}

// libcrypto opened on first use: the probe, linked like the launcher, hashes and checks a
// signature with the system's library and with a libcrypto.so.3 that is no use, put first on
// the library path.
class TestLibCrypto : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void firstUse_data();
    void firstUse();

private:
    QTemporaryDir m_dir;
    QString m_manifest;
    QByteArray m_key;
    QByteArray m_signature;
};

void TestLibCrypto::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_manifest = m_dir.filePath(QStringLiteral("versions.json"));
    QFile file(m_manifest);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(MANIFEST), MANIFEST.size());
    file.close();
    SigningKey key;
    QVERIFY(key.isValid());
    m_key = key.publicKey();
    m_signature = key.sign(MANIFEST);
    QCOMPARE(m_signature.size(), 64);
}

void TestLibCrypto::firstUse_data()
{
    // What the probe finds as libcrypto.so.3 first on its library path; none: the system's.
    QTest::addColumn<QByteArray>("replacement");

    QTest::newRow("system library") << QByteArray();
    QTest::newRow("not a library") << QByteArray("not a shared library\n");
    const QByteArray fake = readFile(QStringLiteral(FAKE_LIBCRYPTO));
    QVERIFY(!fake.isEmpty());
    QTest::newRow("without the finishing functions") << fake;
}

void TestLibCrypto::firstUse()
{
    QFETCH(QByteArray, replacement);
    const bool works = replacement.isEmpty();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QTemporaryDir libs;
    QVERIFY(libs.isValid());
    if (!works) {
        QFile library(libs.filePath(QStringLiteral("libcrypto.so.3")));
        QVERIFY(library.open(QIODevice::WriteOnly));
        QCOMPARE(library.write(replacement), replacement.size());
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), libs.path());
    }

    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral(CRYPTO_PROBE),
        { m_manifest,
            QString::fromLatin1(m_key.toHex()),
            QString::fromLatin1(m_signature.toHex()) });
    QVERIFY(probe.waitForFinished(30000));
    const QString errors = QString::fromLocal8Bit(probe.readAllStandardError());
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);

    const QString digest = works
        ? QString::fromLatin1(
            QCryptographicHash::hash(MANIFEST, QCryptographicHash::Sha256).toHex())
        : QString();
    const QStringList expected = {
        // Nothing in the base library may pull libcrypto in with the executable.
        QStringLiteral("loaded at start: no"),
        QStringLiteral("digest ") + digest,
        QStringLiteral("digest ") + digest,
        QStringLiteral("digest ") + digest,
        QStringLiteral("digest ") + digest,
        QStringLiteral("file digest ") + digest,
        works ? QStringLiteral("verifies yes") : QStringLiteral("verifies no"),
    };
    QCOMPARE(QString::fromLocal8Bit(probe.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts),
        expected);
    // Told once, however many digests fail.
    const QStringList warnings = errors.split(u'\n').filter(QStringLiteral("libcrypto.so.3"));
    QCOMPARE(warnings.size(), works ? 0 : 1);
}

QTEST_GUILESS_MAIN(TestLibCrypto)
#include "tst_libcrypto.moc"
