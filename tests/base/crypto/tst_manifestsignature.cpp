/*
 * Checks signed version lists at two levels: key parsing, the signature check and the signature's
 * address are called directly, while the refresh tests run a ManifestStore against a loopback
 * server. Those serve a manifest, put a cached copy in place where the case needs one, call
 * refreshManifest and wait for the store's signals, then compare the listed versions and, in most
 * cases, the bytes on disk. Settings outlives a single test, so the game directory is renewed
 * before each row and each refresh test sets its own manifest address. Trusted keys are set on the
 * store before it refreshes.
 */
#include "base/crypto/manifestsignature.h"
#include "base/settings/settings.h"
#include "base/versions/manifeststore.h"
#include "base/versions/versioninstaller.h"
#include "signingkey.h"
#include "testenv.h"
#include "testserver.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>

#include <memory>

namespace {

// The two lists differ in their one id, so the ids a store ends up with tell whether it took the
// served list or the cached one.
const QByteArray SERVED = R"({"versions":[{"id":"new","url":"new.jar"}]})";
const QByteArray CACHED = R"({"versions":[{"id":"cached","url":"cached.jar"}]})";

QStringList idsOf(const QList<GameVersion> &versions)
{
    QStringList ids;
    for (const GameVersion &v : versions)
        ids.append(v.id);
    return ids;
}

// Creates the parent directory first, since the tests fill the cache before a store has written
// anything there. The file closes on return, so the bytes are in place before the next refresh.
// False also means a short write.
bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// A file that is missing or cannot be opened reads as empty, just like an empty file. Where
// absence itself matters, the tests ask QFile::exists instead.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A manifest listing one version id, with serial as the member's text (none when empty).
QByteArray withSerial(const char *id, const QByteArray &serial)
{
    // The serial goes in unquoted, so the caller decides its JSON type: 100 gives
    // {"serial":100,"versions":[...]}, while "300" with its quotes gives a JSON string.
    return "{" + (serial.isEmpty() ? QByteArray() : "\"serial\":" + serial + ",")
        + "\"versions\":[{\"id\":\"" + id + "\",\"url\":\"" + id + ".jar\"}]}";
}

// Compared word for word with the message that comes with manifestRefused, so a change of wording
// in the store has to be made here too.
const QString OLDER =
    QStringLiteral("Offline - the version list is older than the one already seen");

// Changes the lowest bit of one byte, which always gives a different byte and keeps the length.
// The array is taken by value, so the caller's constant or signature stays as it was.
QByteArray flipped(QByteArray data, qsizetype at)
{
    data[at] = char(data.at(at) ^ 0x01);
    return data;
}

}

// Signed manifests: the signature check on its own, then the version list's fetch and cache
// against a loopback server with keys made here.
class TestManifestSignature : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this before every data row, not once per function, and skips the row's test if a
    // check in here fails.
    void init();

    void parseKeys_data();
    void parseKeys();
    void verifies_data();
    void verifies();
    void signatureUrl_data();
    void signatureUrl();

    void refresh_data();
    void refresh();
    void unsignedBuildFetchesNoSignature();
    void refreshSerial_data();
    void refreshSerial();
    void replayedManifestRefused();
    void oversizedSignatureNotRead();

private:
    // Replaced in init(), which deletes the previous directory, so no row finds a cache that
    // another one left.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Made once with the test object and shared by all rows. The data functions already sign with
    // these, before init() has run for their first row.
    SigningKey m_key;
    SigningKey m_otherKey;
};

void TestManifestSignature::init()
{
    QVERIFY(m_key.isValid());
    QVERIFY(m_otherKey.isValid());
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Has to come before a test builds its ManifestStore and asks for the cache paths, so that
    // they lie in this row's directory.
    Settings::get().setGameDir(m_dir->path() + QStringLiteral("/game"));
}

void TestManifestSignature::parseKeys_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<QByteArray>>("keys");

    const QByteArray a(32, 'a');
    // 32 bytes alternating 00 and ff: a key need not be printable, and zero bytes must not cut it
    // short.
    const QByteArray b = QByteArray::fromHex("00ff").repeated(16);
    QTest::newRow("empty") << QString() << QList<QByteArray>();
    QTest::newRow("blanks only") << QStringLiteral(" ,; \n") << QList<QByteArray>();
    QTest::newRow("base64") << QString::fromLatin1(a.toBase64()) << QList<QByteArray> { a };
    // These 64 hex digits are also valid base64 characters, which would decode to 48 bytes. The
    // row therefore holds the parser to reading them as hex, and to accepting capitals.
    QTest::newRow("hex, upper case")
        << QString::fromLatin1(b.toHex().toUpper()) << QList<QByteArray> { b };
    // Each key has its own encoding, so the form is decided key by key and not once for the whole
    // text. The order of the list is kept.
    QTest::newRow("two, comma") << QString::fromLatin1(a.toBase64() + ',' + b.toHex())
                                << QList<QByteArray> { a, b };
    QTest::newRow("two, semicolon and spaces")
        << QString::fromLatin1(a.toBase64() + " ; " + b.toBase64()) << QList<QByteArray> { a, b };
    // A broken key stays in the list: the build asked for signatures and still gets the check.
    QTest::newRow("too short") << QStringLiteral("AAAA") << QList<QByteArray> { "AAAA" };
    // The text is kept as written. In the row above, likewise, AAAA stays four characters and does
    // not become the three zero bytes it would decode to.
    QTest::newRow("not base64") << QStringLiteral("not*a*key") << QList<QByteArray> { "not*a*key" };
}

void TestManifestSignature::parseKeys()
{
    QFETCH(QString, text);
    QFETCH(QList<QByteArray>, keys);
    QCOMPARE(ManifestSignature::parseKeys(text), keys);
}

void TestManifestSignature::verifies_data()
{
    QTest::addColumn<QList<QByteArray>>("keys");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<bool>("valid");

    // The private member keys stand for the key that signs and for an unrelated one; each row
    // picks which of them the check is told to trust.
    const QByteArray own = m_key.publicKey();
    const QByteArray other = m_otherKey.publicKey();
    const QByteArray signature = m_key.sign(SERVED);
    // The rows below cut and alter this signature on the assumption that it is 64 raw bytes.
    QCOMPARE(signature.size(), 64);

    QTest::newRow("raw") << QList<QByteArray> { own } << SERVED << signature << true;
    // The text form of the same signature: 88 base64 characters and a line end, which must not
    // count as part of it.
    QTest::newRow("base64 line") << QList<QByteArray> { own } << SERVED
                                 << signature.toBase64() + '\n'
                                 << true;
    // The signing key comes second, so a mismatch with the first key must not end the search.
    QTest::newRow("second trusted key")
        << QList<QByteArray> { other, own } << SERVED << signature << true;
    // The first and last bytes are both tried, to show that the signature covers the whole
    // manifest: here { turns into z, in the next row the closing } into |.
    QTest::newRow("tampered byte, start")
        << QList<QByteArray> { own } << flipped(SERVED, 0) << signature << false;
    QTest::newRow("tampered byte, end")
        << QList<QByteArray> { own } << flipped(SERVED, SERVED.size() - 1) << signature << false;
    // Even a trailing blank, which JSON ignores, breaks the signature: it is over the bytes, not
    // over their meaning.
    QTest::newRow("byte appended")
        << QList<QByteArray> { own } << SERVED + ' ' << signature << false;
    QTest::newRow("signature tampered")
        << QList<QByteArray> { own } << SERVED << flipped(signature, 10) << false;
    QTest::newRow("wrong key") << QList<QByteArray> { other } << SERVED << signature << false;
    QTest::newRow("no keys") << QList<QByteArray>() << SERVED << signature << false;
    // A key of the wrong length fails on its own and must not spoil the valid one after it.
    QTest::newRow("broken key beside")
        << QList<QByteArray> { "AAAA", own } << SERVED << signature << true;
    QTest::newRow("empty signature")
        << QList<QByteArray> { own } << SERVED << QByteArray() << false;
    // One byte short of the 64, the nearest miss in length.
    QTest::newRow("truncated") << QList<QByteArray> { own } << SERVED << signature.left(63)
                               << false;
    // This is well-formed base64, 84 characters, but it decodes to 63 bytes, so the length has to
    // be checked after decoding as well.
    QTest::newRow("base64 of a truncated one")
        << QList<QByteArray> { own } << SERVED << signature.left(63).toBase64() << false;
    QTest::newRow("html error page")
        << QList<QByteArray> { own } << SERVED << QByteArray("<html>Not found</html>") << false;
    // Bigger than any signature: refused here as the download refuses it, so a cached copy is
    // held to the same bound.
    QTest::newRow("base64 line padded past the bound")
        << QList<QByteArray> { own } << SERVED
        << signature.toBase64() + QByteArray(ManifestSignature::MAX_SIZE, '\n') << false;
}

void TestManifestSignature::verifies()
{
    QFETCH(QList<QByteArray>, keys);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, signature);
    QFETCH(bool, valid);
    // Data is passed exactly as signed. The same call decides raw or base64 from the signature
    // alone, as no row says which form it uses.
    QCOMPARE(ManifestSignature(keys).verifies(data, signature), valid);
}

void TestManifestSignature::signatureUrl_data()
{
    QTest::addColumn<QString>("manifest");
    QTest::addColumn<QString>("signature");
    QTest::newRow("plain") << QStringLiteral("https://a.example/manifest.json")
                           << QStringLiteral("https://a.example/manifest.json.sig");
    // Appending to the whole address would give m.json?channel=beta.sig and ask for the manifest
    // again, with another query.
    QTest::newRow("query kept after the path")
        << QStringLiteral("https://a.example/v/m.json?channel=beta")
        << QStringLiteral("https://a.example/v/m.json.sig?channel=beta");
    QTest::newRow("encoded path") << QStringLiteral("http://127.0.0.1:9/a%20b.json")
                                  << QStringLiteral("http://127.0.0.1:9/a%20b.json.sig");
}

void TestManifestSignature::signatureUrl()
{
    QFETCH(QString, manifest);
    QFETCH(QString, signature);
    // The default form of toString() would turn %20 into a blank; the fully encoded one shows
    // whether the path's encoding survived.
    QCOMPARE(
        ManifestSignature::signatureUrl(QUrl(manifest)).toString(QUrl::FullyEncoded), signature);
}

void TestManifestSignature::refresh_data()
{
    QTest::addColumn<QString>("served"); // "signed", "tampered" or "unreachable"
    QTest::addColumn<QString>("signature"); // "raw", "base64", "other key" or "missing"
    QTest::addColumn<bool>("rotated"); // the build trusts another key first, then ours
    QTest::addColumn<QString>("cache"); // "none", "signed", "unsigned" or "other key"
    QTest::addColumn<QString>("outcome"); // "ready", "cache", "unverified" or "failed"
    QTest::addColumn<QStringList>("ids");

    const QStringList fresh { QStringLiteral("new") };
    const QStringList cached { QStringLiteral("cached") };
    // The plain literals land in QString columns because QtTest turns a const char * into a
    // QString.
    QTest::newRow("valid") << "signed"
                           << "raw" << false << "none"
                           << "ready" << fresh;
    QTest::newRow("valid, base64 text") << "signed"
                                        << "base64" << false << "none"
                                        << "ready" << fresh;
    QTest::newRow("second trusted key") << "signed"
                                        << "raw" << true << "none"
                                        << "ready" << fresh;
    QTest::newRow("valid replaces a signed cache") << "signed"
                                                   << "raw" << false << "signed"
                                                   << "ready" << fresh;
    // A served list that fails the check gives "unverified", unlike "failed", which is for having
    // nothing from the server and no usable copy.
    QTest::newRow("tampered byte") << "tampered"
                                   << "raw" << false << "none"
                                   << "unverified" << QStringList();
    QTest::newRow("wrong key") << "signed"
                               << "other key" << false << "none"
                               << "unverified" << QStringList();
    QTest::newRow("missing signature") << "signed"
                                       << "missing" << false << "none"
                                       << "unverified" << QStringList();
    // The refusal is still reported, but the copy that verifies fills the list.
    QTest::newRow("refused, cache signed") << "tampered"
                                           << "raw" << false << "signed"
                                           << "unverified" << cached;
    // With trusted keys set, a cached copy has to pass the same check as a download, so this one
    // is not used even as a fallback.
    QTest::newRow("refused, cache unsigned") << "signed"
                                             << "missing" << false << "unsigned"
                                             << "unverified" << QStringList();
    QTest::newRow("refused, cache signed by another key") << "signed"
                                                          << "other key" << false << "other key"
                                                          << "unverified" << QStringList();
    QTest::newRow("unreachable, cache signed") << "unreachable"
                                               << "raw" << false << "signed"
                                               << "cache" << cached;
    // The cached copy is checked against the whole list of trusted keys, not just the first.
    QTest::newRow("unreachable, cache signed by the second key") << "unreachable"
                                                                 << "raw" << true << "signed"
                                                                 << "cache" << cached;
    QTest::newRow("unreachable, cache unsigned") << "unreachable"
                                                 << "raw" << false << "unsigned"
                                                 << "failed" << QStringList();
    QTest::newRow("unreachable, cache signed by another key") << "unreachable"
                                                              << "raw" << false << "other key"
                                                              << "failed" << QStringList();
}

void TestManifestSignature::refresh()
{
    QFETCH(QString, served);
    QFETCH(QString, signature);
    QFETCH(bool, rotated);
    QFETCH(QString, cache);
    QFETCH(QString, outcome);
    QFETCH(QStringList, ids);

    TestServer server;
    QVERIFY(server.listen());
    // Byte 20 is the n of the id, so the tampered list reads "oew". It is still valid JSON, and
    // only the signature can give it away.
    const QByteArray body = served == QLatin1String("tampered") ? flipped(SERVED, 20) : SERVED;
    server.route("GET", "/manifest.json", TestServer::Response::json(body));
    // Always signs the untouched list. In the tampered rows the signature is therefore genuine and
    // the body is what does not fit.
    QByteArray sig = (signature == QLatin1String("other key") ? m_otherKey : m_key).sign(SERVED);
    if (signature == QLatin1String("base64"))
        sig = sig.toBase64() + '\n';
    if (signature != QLatin1String("missing")) {
        TestServer::Response response;
        response.body = sig;
        server.route("GET", "/manifest.json.sig", response);
    }
    if (served == QLatin1String("unreachable")) {
        // Borrows a free port from the system. The listener closes at the end of this block, so a
        // connection to that port is refused at once and the test need not wait for a time-out.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        Settings::get().setManifestUrl(
            QStringLiteral("http://127.0.0.1:%1/manifest.json").arg(probe.serverPort()));
    } else {
        Settings::get().setManifestUrl(server.url("/manifest.json").toString());
    }

    ManifestStore store;
    // The signing key is placed last, as in a build that already trusts a new key but still meets
    // lists signed with the old one.
    if (rotated)
        store.setTrustedKeys({ m_otherKey.publicKey(), m_key.publicKey() });
    else
        store.setTrustedKeys({ m_key.publicKey() });
    QByteArray cachedSignature;
    if (cache != QLatin1String("none")) {
        QVERIFY(writeFile(store.manifestCachePath(), CACHED));
        if (cache == QLatin1String("signed"))
            cachedSignature = m_key.sign(CACHED);
        else if (cache == QLatin1String("other key"))
            cachedSignature = m_otherKey.sign(CACHED);
        // For an unsigned cache no signature file is written at all, rather than an empty one.
        if (!cachedSignature.isEmpty())
            QVERIFY(writeFile(store.manifestSignatureCachePath(), cachedSignature));
    }

    // The spies are connected before the refresh starts, so that no signal is missed.
    QSignalSpy ready(&store, &ManifestStore::manifestReady);
    QSignalSpy failed(&store, &ManifestStore::manifestFailed);
    QSignalSpy unverified(&store, &ManifestStore::manifestUnverified);
    store.refreshManifest();
    // Waits for the sum, so a wrong outcome ends the wait at once and fails in the checks below
    // instead of running into the time-out.
    QTRY_COMPARE_WITH_TIMEOUT(ready.size() + failed.size() + unverified.size(), 1, 10000);
    QCOMPARE(idsOf(store.versions()), ids);

    if (outcome == QLatin1String("ready")) {
        QCOMPARE(ready.size(), 1);
        // The signal's argument is true when the list came from the cache.
        QCOMPARE(ready.at(0).at(0).toBool(), false);
        // The cache and its signature are the server's bytes, so the copy verifies later.
        QCOMPARE(readFile(store.manifestCachePath()), SERVED);
        // Stored in the form it was served: a base64 signature stays base64, line end included.
        QCOMPARE(readFile(store.manifestSignatureCachePath()), sig);
        return;
    }
    if (outcome == QLatin1String("cache")) {
        QCOMPARE(ready.size(), 1);
        QCOMPARE(ready.at(0).at(0).toBool(), true);
    } else if (outcome == QLatin1String("unverified")) {
        QCOMPARE(unverified.size(), 1);
        // The argument tells whether a cached copy stands in, which here is the same as having ids
        // to expect.
        QCOMPARE(unverified.at(0).at(0).toBool(), !ids.isEmpty());
    } else {
        QCOMPARE(failed.size(), 1);
    }
    // A refused manifest leaves no trace on disk.
    if (cache == QLatin1String("none")) {
        QVERIFY(!QFile::exists(store.manifestCachePath()));
        QVERIFY(!QFile::exists(store.manifestSignatureCachePath()));
    } else {
        QCOMPARE(readFile(store.manifestCachePath()), CACHED);
        // For the unsigned cache both sides are empty, as readFile() gives nothing for a missing
        // file.
        QCOMPARE(readFile(store.manifestSignatureCachePath()), cachedSignature);
    }
}

void TestManifestSignature::unsignedBuildFetchesNoSignature()
{
    TestServer server;
    QVERIFY(server.listen());
    server.route("GET", "/manifest.json", TestServer::Response::json(SERVED));
    Settings::get().setManifestUrl(server.url("/manifest.json").toString());

    ManifestStore store;
    // No keys are set on this store, so the test depends on being built without any; otherwise the
    // rest would check something else.
    QVERIFY(store.trustedKeys().isEmpty());
    // A copy without a signature, as the versions before signing left it.
    QVERIFY(writeFile(store.manifestCachePath(), CACHED));
    QSignalSpy ready(&store, &ManifestStore::manifestReady);
    store.refreshManifest();
    // wait() counts only signals that arrive after it is called, so this relies on the refresh
    // answering through the event loop and not inside refreshManifest().
    QVERIFY(ready.wait(10000));
    QCOMPARE(ready.at(0).at(0).toBool(), false);
    QCOMPARE(idsOf(store.versions()), QStringList { QStringLiteral("new") });
    // Asks the server what was requested, as a signature fetch that failed quietly would not show
    // in the list.
    QCOMPARE(server.requests("/manifest.json.sig").size(), 0);
    QVERIFY(!QFile::exists(store.manifestSignatureCachePath()));

    // Unreachable: the unsigned copy is used as before.
    server.route("GET", "/manifest.json", TestServer::Response::json("down", 503));
    // Written again so that the fallback shows an id of its own, whatever the first refresh left
    // in the cache.
    QVERIFY(writeFile(store.manifestCachePath(), CACHED));
    store.refreshManifest();
    QVERIFY(ready.wait(10000));
    // The spy still holds the first refresh at index 0.
    QCOMPARE(ready.at(1).at(0).toBool(), true);
    QCOMPARE(idsOf(store.versions()), QStringList { QStringLiteral("cached") });
}

void TestManifestSignature::refreshSerial_data()
{
    QTest::addColumn<QString>("cache"); // "signed", "other key" or "none"
    QTest::addColumn<QByteArray>("cachedSerial"); // the member's text; empty: no member
    QTest::addColumn<QByteArray>("servedSerial");
    QTest::addColumn<bool>("taken");

    QTest::newRow("older") << "signed" << QByteArray("200") << QByteArray("100") << false;
    // The two differ by one and lie far above 4294967295, so a serial squeezed into 32 bits could
    // not be relied on to order them.
    QTest::newRow("older, past 32 bits")
        << "signed" << QByteArray("1700000000000") << QByteArray("1699999999999") << false;
    // Once a serial has been seen, leaving it out is no way around the floor: a list without one
    // counts as older.
    QTest::newRow("none after one") << "signed" << QByteArray("200") << QByteArray() << false;
    // A number inside quotes is not taken as a serial, although 300 would be newer than 200.
    QTest::newRow("text after one")
        << "signed" << QByteArray("200") << QByteArray("\"300\"") << false;
    // Zero is a serial like any other and sets a floor, which -1 does not reach.
    QTest::newRow("negative after one") << "signed" << QByteArray("0") << QByteArray("-1") << false;
    // The same serial is accepted, so fetching an unchanged list again is not an error.
    QTest::newRow("equal") << "signed" << QByteArray("200") << QByteArray("200") << true;
    QTest::newRow("newer") << "signed" << QByteArray("200") << QByteArray("201") << true;
    // A cached list without a serial sets no floor, so serials can be introduced at any time.
    QTest::newRow("first one") << "signed" << QByteArray() << QByteArray("100") << true;
    QTest::newRow("none ever") << "signed" << QByteArray() << QByteArray() << true;
    QTest::newRow("none, no cache") << "none" << QByteArray() << QByteArray() << true;
    // A copy the launcher cannot verify is not one it took: it sets no floor.
    QTest::newRow("older than a copy signed by another key")
        << "other key" << QByteArray("200") << QByteArray("100") << true;
}

void TestManifestSignature::refreshSerial()
{
    QFETCH(QString, cache);
    QFETCH(QByteArray, cachedSerial);
    QFETCH(QByteArray, servedSerial);
    QFETCH(bool, taken);

    TestServer server;
    QVERIFY(server.listen());
    const QByteArray served = withSerial("new", servedSerial);
    server.route("GET", "/manifest.json", TestServer::Response::json(served));
    TestServer::Response signature;
    // The served list is properly signed in every row, which leaves the serial as the only reason
    // to refuse it.
    signature.body = m_key.sign(served);
    server.route("GET", "/manifest.json.sig", signature);
    Settings::get().setManifestUrl(server.url("/manifest.json").toString());

    ManifestStore store;
    store.setTrustedKeys({ m_key.publicKey() });
    const QByteArray cached = withSerial("cached", cachedSerial);
    if (cache != QLatin1String("none")) {
        QVERIFY(writeFile(store.manifestCachePath(), cached));
        // Signed by the other key, the cached copy fails verification, and its serial 200 must not
        // hold back the served 100.
        const SigningKey &signer = cache == QLatin1String("signed") ? m_key : m_otherKey;
        QVERIFY(writeFile(store.manifestSignatureCachePath(), signer.sign(cached)));
    }

    QSignalSpy ready(&store, &ManifestStore::manifestReady);
    QSignalSpy refused(&store, &ManifestStore::manifestRefused);
    QSignalSpy failed(&store, &ManifestStore::manifestFailed);
    QSignalSpy unverified(&store, &ManifestStore::manifestUnverified);
    store.refreshManifest();
    // All four outcomes are counted, so an unexpected one stops the wait and shows up in the
    // checks that follow.
    QTRY_COMPARE_WITH_TIMEOUT(
        ready.size() + refused.size() + failed.size() + unverified.size(), 1, 10000);
    if (taken) {
        QCOMPARE(ready.size(), 1);
        QCOMPARE(ready.at(0).at(0).toBool(), false);
        QCOMPARE(idsOf(store.versions()), QStringList { QStringLiteral("new") });
        QCOMPARE(readFile(store.manifestCachePath()), served);
        return;
    }
    // Refused as a forged list is: the cached copy is used, and kept as it was.
    QCOMPARE(refused.size(), 1);
    QCOMPARE(refused.at(0).at(0).toString(), OLDER);
    // True says that the cached copy is in use. Every refused row has one signed by the trusted
    // key.
    QCOMPARE(refused.at(0).at(1).toBool(), true);
    QCOMPARE(idsOf(store.versions()), QStringList { QStringLiteral("cached") });
    QCOMPARE(readFile(store.manifestCachePath()), cached);
    // Signing the same bytes again gives the same signature, since Ed25519 is deterministic, so
    // this can stand for the file's earlier content.
    QCOMPARE(readFile(store.manifestSignatureCachePath()), m_key.sign(cached));
}

void TestManifestSignature::replayedManifestRefused()
{
    TestServer server;
    QVERIFY(server.listen());
    Settings::get().setManifestUrl(server.url("/manifest.json").toString());
    // Replaces both routes together. A manifest left beside the signature of another would be
    // refused as unverified and never reach the check of its serial.
    const auto serve = [&](const QByteArray &manifest) {
        server.route("GET", "/manifest.json", TestServer::Response::json(manifest));
        TestServer::Response signature;
        signature.body = m_key.sign(manifest);
        server.route("GET", "/manifest.json.sig", signature);
    };

    ManifestStore store;
    store.setTrustedKeys({ m_key.publicKey() });
    QSignalSpy ready(&store, &ManifestStore::manifestReady);
    QSignalSpy refused(&store, &ManifestStore::manifestRefused);

    const QByteArray current = withSerial("current", "300");
    serve(current);
    store.refreshManifest();
    QVERIFY(ready.wait(10000));

    // Both genuine, both signed, both sent again after the current one.
    const QList<QByteArray> replays { withSerial("withdrawn", "100"),
        withSerial("unnumbered", {}) };
    // One store lives through the whole sequence. The floor must stay at 300 after each refusal:
    // the first replay must not lower it for the second, which has no serial at all.
    for (const QByteArray &replay : replays) {
        serve(replay);
        store.refreshManifest();
        QVERIFY(refused.wait(10000));
        QCOMPARE(refused.last().at(0).toString(), OLDER);
        QCOMPARE(idsOf(store.versions()), QStringList { QStringLiteral("current") });
        // Had a replay been written here, the next start would take its serial as the floor and
        // let older lists in.
        QCOMPARE(readFile(store.manifestCachePath()), current);
    }

    // Just one above the floor: after two refusals the store still takes a newer list.
    const QByteArray next = withSerial("next", "301");
    serve(next);
    store.refreshManifest();
    QVERIFY(ready.wait(10000));
    // Exact totals show that no refresh gave a second signal: 300 and 301 were taken, the two
    // replays refused.
    QCOMPARE(ready.size(), 2);
    QCOMPARE(refused.size(), 2);
    QCOMPARE(idsOf(store.versions()), QStringList { QStringLiteral("next") });
    QCOMPARE(readFile(store.manifestCachePath()), next);
}

void TestManifestSignature::oversizedSignatureNotRead()
{
    TestServer server;
    QVERIFY(server.listen());
    server.route("GET", "/manifest.json", TestServer::Response::json(SERVED));
    // A valid signature in front of more than a signature's worth, then silence: only a read
    // that stops at the bound ends before the transfer time-out.
    TestServer::Response huge;
    huge.body = m_key.sign(SERVED).toBase64() + QByteArray(8 << 20, ' ');
    // The server goes quiet a little past the bound, so a reader that wants the whole 8 MiB is
    // left hanging.
    huge.stallAfter = ManifestSignature::MAX_SIZE + 100;
    server.route("GET", "/manifest.json.sig", huge);
    Settings::get().setManifestUrl(server.url("/manifest.json").toString());

    ManifestStore store;
    VersionInstaller installer(nullptr, &store);
    // Six times the wait below, so a transfer time-out cannot end the fetch first and pass for the
    // bound.
    store.setTransferTimeout(60000);
    installer.setTransferTimeout(60000);
    store.setTrustedKeys({ m_key.publicKey() });
    QSignalSpy unverified(&store, &ManifestStore::manifestUnverified);
    QSignalSpy ready(&store, &ManifestStore::manifestReady);
    store.refreshManifest();
    QVERIFY(unverified.wait(10000));
    // The part that did arrive begins with a genuine signature, and must not be accepted on the
    // strength of it.
    QCOMPARE(ready.size(), 0);
    QVERIFY(store.versions().isEmpty());
}

TARNWICK_TEST_GUILESS_MAIN(TestManifestSignature)
#include "tst_manifestsignature.moc"
