/*
 * Runs the server binary as a child process to make keys, sign manifests and serve signatures,
 * then judges the results with ManifestSignature and, in one test, with a whole ManifestStore. The
 * tests share one temporary folder, which holds the content, the server's data and the keys. The
 * key pair made by the keygen test is the one the later signing tests use, so those tests first
 * check that m_publicKeys is filled and stop there if it is not.
 */
#include "base/crypto/manifestsignature.h"
#include "base/settings/settings.h"
#include "base/versions/manifeststore.h"
#include "base/versions/versioninstaller.h"
#include "serverprocess.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// Runs tarnwick-server with args to its end: exit code and standard output.
QPair<int, QByteArray> run(const QStringList &args)
{
    // A failed start, a crash and a run of over 30 seconds all give -1 with empty output. A normal
    // exit gives 0 to 255 on Unix, so -1 cannot be mistaken for one. A child still running at the
    // timeout is killed when process goes out of scope.
    QProcess process;
    // Errors go straight to the test's own error stream, so the returned bytes hold standard
    // output alone; keygen compares them with the public key as a whole.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(TARNWICK_SERVER_BIN), args);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return { -1, {} };
    return { process.exitCode(), process.readAllStandardOutput() };
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, just like an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int modeOf(const QString &path)
{
    struct stat info;
    // The mask drops the file type, so a regular file with mode 0100600 gives 0600. A failed stat
    // gives -1, which equals no mode. stat follows links, so a link gives its target's mode.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

}

// The reference server's manifest signing key: made by keygen, used by --signing-key and
// by sign, and checked by the launcher's own verifier.
class TestSigning : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test runs the slots in this order. keygen has to stay ahead of the tests that use m_key,
    // m_publicKeys or second.key.pub.
    void keygen();
    void servesVerifiableSignature();
    void launcherTakesSignedManifest();
    void unsignedServerHasNoSignature();
    void keyReadableByOthersRefused_data();
    void keyReadableByOthersRefused();
    void signsOffline();
    void signNeverWritesThroughALink();

private:
    QTemporaryDir m_dir;
    // Path of the secret key; its public half lies at the same path with .pub added.
    QString m_key;
    // Decoded public keys, 32 bytes each; empty until keygen has parsed the public file.
    QList<QByteArray> m_publicKeys;
};

void TestSigning::initTestCase()
{
    // A failure in this slot makes Qt Test skip all the tests, so none runs without its folder or
    // content.
    QVERIFY(m_dir.isValid());
    QVERIFY(ServerProcess::writeContent(m_dir.filePath(QStringLiteral("content"))));
    m_key = m_dir.filePath(QStringLiteral("manifest.key"));
}

void TestSigning::keygen()
{
    const auto [code, out] = run({ QStringLiteral("keygen"), m_key });
    QCOMPARE(code, 0);
    QCOMPARE(modeOf(m_key), 0600);
    const QByteArray publicText = readFile(m_key + QStringLiteral(".pub")).trimmed();
    // The command prints the same public text that it writes to the .pub file. Both sides are
    // trimmed, so a closing newline makes no difference.
    QCOMPARE(out.trimmed(), publicText);
    // The public file is what a build's TARNWICK_MANIFEST_KEYS takes.
    m_publicKeys = ManifestSignature::parseKeys(QString::fromLatin1(publicText));
    QCOMPARE(m_publicKeys.size(), 1);
    QCOMPARE(m_publicKeys.at(0).size(), 32);
    QVERIFY(!readFile(m_key).contains(publicText));

    // An existing key is never replaced.
    const QByteArray secret = readFile(m_key);
    // The exit code alone would not show that the files survived, so both halves are read again
    // and compared with their earlier contents.
    QVERIFY(run({ QStringLiteral("keygen"), m_key }).first != 0);
    QCOMPARE(readFile(m_key), secret);
    QCOMPARE(readFile(m_key + QStringLiteral(".pub")).trimmed(), publicText);

    // Two keys are two keys.
    const QString second = m_dir.filePath(QStringLiteral("second.key"));
    // This pair stays in the folder: servesVerifiableSignature uses its public half as the wrong
    // key.
    QCOMPARE(run({ QStringLiteral("keygen"), second }).first, 0);
    QVERIFY(readFile(second + QStringLiteral(".pub")).trimmed() != publicText);
}

void TestSigning::servesVerifiableSignature()
{
    QVERIFY(!m_publicKeys.isEmpty());
    ServerProcess server;
    QVERIFY(server.start(m_dir.filePath(QStringLiteral("data")),
        m_dir.filePath(QStringLiteral("content")),
        { QStringLiteral("--signing-key"), m_key }));
    const ServerProcess::Answer manifest = server.request("GET", QStringLiteral("/manifest.json"));
    const ServerProcess::Answer signature =
        server.request("GET", QStringLiteral("/manifest.json.sig"));
    // Both answers are already held in local variables, so the server can stop before they are
    // judged.
    QVERIFY(server.stop());
    QCOMPARE(manifest.status, 200);
    QCOMPARE(signature.status, 200);
    const ManifestSignature verifier(m_publicKeys);
    QVERIFY(verifier.verifies(manifest.body, signature.body));
    // A trailing space leaves the JSON meaning the same, yet verification has to fail: the
    // signature covers the exact bytes served, not the parsed content.
    QVERIFY(!verifier.verifies(manifest.body + ' ', signature.body));
    const QList<QByteArray> other = ManifestSignature::parseKeys(
        QString::fromLatin1(readFile(m_dir.filePath(QStringLiteral("second.key.pub")))));
    QVERIFY(!ManifestSignature(other).verifies(manifest.body, signature.body));
}

void TestSigning::launcherTakesSignedManifest()
{
    QVERIFY(!m_publicKeys.isEmpty());
    ServerProcess server;
    QVERIFY(server.start(m_dir.filePath(QStringLiteral("data")),
        m_dir.filePath(QStringLiteral("content")),
        { QStringLiteral("--signing-key"), m_key }));
    QTemporaryDir game;
    QVERIFY(game.isValid());
    Settings::get().setGameDir(game.path());
    Settings::get().setManifestUrl(server.base() + QStringLiteral("/manifest.json"));

    {
        // The block destroys the store before the server stops and before the game folder is
        // removed.
        ManifestStore store;
        store.setTrustedKeys(m_publicKeys);
        // The spy has to be connected before the refresh starts, or an early signal would go
        // unrecorded.
        QSignalSpy ready(&store, &ManifestStore::manifestReady);
        store.refreshManifest();
        QVERIFY(ready.wait(10000));
        QCOMPARE(ready.at(0).at(0).toBool(), false);
        QCOMPARE(store.versions().size(), 1);
        QVERIFY(QFile::exists(store.manifestSignatureCachePath()));
    }
    QVERIFY(server.stop());
}

void TestSigning::unsignedServerHasNoSignature()
{
    ServerProcess server;
    // These are the folders the signed runs used, so the 404 also shows that nothing from those
    // runs is served once the option is left out.
    QVERIFY(server.start(
        m_dir.filePath(QStringLiteral("data")), m_dir.filePath(QStringLiteral("content"))));
    QCOMPARE(server.request("GET", QStringLiteral("/manifest.json")).status, 200);
    QCOMPARE(server.request("GET", QStringLiteral("/manifest.json.sig")).status, 404);
    QVERIFY(server.stop());
}

void TestSigning::keyReadableByOthersRefused_data()
{
    QTest::addColumn<int>("mode");
    // Each row adds one read bit to 0600: 0640 for the group, 0604 for others. A check that looked
    // at just one of the two classes would fail a row.
    QTest::newRow("group") << 0640;
    QTest::newRow("others") << 0604;
}

void TestSigning::keyReadableByOthersRefused()
{
    QFETCH(int, mode);
    const QString key = m_dir.filePath(QStringLiteral("open.key"));
    // Both rows use the same path and keygen refuses an existing key, so the pair from the row
    // before has to go. In the first row there is nothing to remove, and the result is ignored.
    QFile::remove(key);
    QFile::remove(key + QStringLiteral(".pub"));
    QCOMPARE(run({ QStringLiteral("keygen"), key }).first, 0);
    // keygen creates the key with 0600, so the mode is widened afterwards. chmod ignores the umask
    // and sets exactly the row's value.
    QCOMPARE(::chmod(QFile::encodeName(key).constData(), mode_t(mode)), 0);
    ServerProcess server;
    QVERIFY(!server.start(m_dir.filePath(QStringLiteral("data")),
        m_dir.filePath(QStringLiteral("content")),
        { QStringLiteral("--signing-key"), key }));
    // A start can fail for several reasons; the exit code shows that the process ended by itself
    // with 1.
    QCOMPARE(server.exitCode(), 1);
}

void TestSigning::signsOffline()
{
    QVERIFY(!m_publicKeys.isEmpty());
    // Another host's manifest, signed where the key lives, to be uploaded with its .sig.
    const QString manifest = m_dir.filePath(QStringLiteral("offline.json"));
    const QByteArray body = R"({"versions":[{"id":"9","url":"https://cdn.example/9.jar"}]})";
    QFile file(manifest);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(body), body.size());
    // Closing flushes the buffered bytes, which the child process has to find in the file.
    file.close();
    QCOMPARE(run({ QStringLiteral("sign"), m_key, manifest }).first, 0);
    const QByteArray signature = readFile(manifest + QStringLiteral(".sig"));
    QVERIFY(ManifestSignature(m_publicKeys).verifies(body, signature));
    QVERIFY(!ManifestSignature(m_publicKeys).verifies(body + '\n', signature));

    QVERIFY(
        run({ QStringLiteral("sign"), m_dir.filePath(QStringLiteral("no.key")), manifest }).first
        != 0);
}

// A link planted where the signature goes is replaced by the signature, and the file it
// names is left alone; replacing anything is said.
void TestSigning::signNeverWritesThroughALink()
{
    QVERIFY(!m_publicKeys.isEmpty());
    const QString manifest = m_dir.filePath(QStringLiteral("linked.json"));
    const QByteArray body = R"({"versions":[]})";
    QFile file(manifest);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(body), body.size());
    file.close();
    const QString victim = m_dir.filePath(QStringLiteral("victim.txt"));
    QFile victimFile(victim);
    QVERIFY(victimFile.open(QIODevice::WriteOnly));
    victimFile.write("keep me\n");
    victimFile.close();
    const QString signature = manifest + QStringLiteral(".sig");
    // The second argument is the link's name: the .sig path now points at victim.txt, so a plain
    // write to it would overwrite that file.
    QVERIFY(QFile::link(victim, signature));

    const auto [code, out] = run({ QStringLiteral("sign"), m_key, manifest });
    QCOMPARE(code, 0);
    QCOMPARE(readFile(victim), QByteArray("keep me\n"));
    // A missing file would pass this check too; reading and verifying the signature next rules
    // that out.
    QVERIFY(!QFileInfo(signature).isSymLink());
    QVERIFY(ManifestSignature(m_publicKeys).verifies(body, readFile(signature)));
    QVERIFY2(out.contains(QByteArray("Replaced the link " + QFile::encodeName(signature))),
        out.constData());

    // The path now holds a regular file, not a link, so the second run has to report the other
    // kind of replacement.
    const auto [again, replacedOut] = run({ QStringLiteral("sign"), m_key, manifest });
    QCOMPARE(again, 0);
    QVERIFY2(replacedOut.contains("Replaced the earlier signature"), replacedOut.constData());
    QCOMPARE(modeOf(signature), 0644);
    // Nothing is left beside it.
    QCOMPARE(QDir(m_dir.path()).entryList({ QStringLiteral("linked.json.sig.*") }), QStringList());
}

TARNWICK_TEST_GUILESS_MAIN(TestSigning)
#include "tst_signing.moc"
