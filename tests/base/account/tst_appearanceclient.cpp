/*
 * Tests fetching and uploading an account's skin and model, and renaming the account, against
 * local HTTP servers. Each test gets a fresh chain: an AuthClient, an AccountSession on it and an
 * AppearanceClient on that, with a session already in the shared store. The tests call the
 * appearance client, wait for its signal and then compare what it reported with what the servers
 * logged. A second server is there as a redirect target and must stay unasked; roundTrip() flushes
 * out stray requests before the log is counted.
 */
#include "base/account/accountsession.h"
#include "base/account/appearanceclient.h"
#include "base/account/authclient.h"
#include "base/account/sessionstore.h"
#include "base/settings/settings.h"
#include "testenv.h"
#include "testserver.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

namespace {

using Kind = AppearanceClient::Kind;
using Outcome = AppearanceClient::Outcome;
using Upload = AppearanceClient::Upload;

const QString TOKEN = QStringLiteral("tok-look-1");
const QString NAME = QStringLiteral("ana");
const QString UUID = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");

// Where the looks are read from: the path carries the uuid of the stored session, and the
// extension depends on the kind.
QString fetchPath(Kind kind)
{
    return kind == Kind::Skin ? QStringLiteral("/skins/") + UUID + QStringLiteral(".png")
                              : QStringLiteral("/models/") + UUID + QStringLiteral(".json");
}

// Uploads name no account in the path; the bearer token in the header says whose look it is.
QString uploadPath(Kind kind)
{
    return kind == Kind::Skin ? QStringLiteral("/skins/upload") : QStringLiteral("/models/upload");
}

}

Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(Upload)

class TestAppearanceClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fetch_data();
    void fetch();
    void fetchNeedsAnAccount();
    void forgottenAnswersDropped();
    void uploadBounds_data();
    void uploadBounds();
    void renameTakenBySession_data();
    void renameTakenBySession();

private:
    // A request sent after everything else; once it is answered, all before it have arrived.
    void roundTrip();

    // The raw pointers run from m_client to m_session to m_auth, so these are built from the
    // bottom up in init() and released from the top down in cleanup().
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TestServer> m_elsewhere;
    std::unique_ptr<AuthClient> m_auth;
    std::unique_ptr<AccountSession> m_session;
    std::unique_ptr<AppearanceClient> m_client;
};

void TestAppearanceClient::initTestCase()
{
    // QSignalSpy stores signal arguments as QVariants and needs these enums registered at run time
    // to record them.
    qRegisterMetaType<Kind>();
    qRegisterMetaType<Outcome>();
    qRegisterMetaType<Upload>();
}

void TestAppearanceClient::init()
{
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QFile::remove(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/bus"));
    m_server = std::make_unique<TestServer>();
    m_elsewhere = std::make_unique<TestServer>();
    QVERIFY(m_server->listen());
    QVERIFY(m_elsewhere->listen());
    // Routed for every test, since roundTrip() may be called from any of them.
    m_server->route("GET", QStringLiteral("/probe"), TestServer::Response::json("{}"));
    Settings::get().setServerUrl(m_server->url().toString());
    // Saved before the session object is built, so each test starts signed in.
    SessionStore::get().save(TOKEN, NAME, UUID);
    m_auth = std::make_unique<AuthClient>();
    m_session = std::make_unique<AccountSession>(m_auth.get());
    m_client = std::make_unique<AppearanceClient>(m_session.get());
}

void TestAppearanceClient::cleanup()
{
    // User before used: each object holds a plain pointer to the next one, so the reverse order
    // would leave it dangling for a moment.
    m_client.reset();
    m_session.reset();
    m_auth.reset();
    SessionStore::get().clear();
    m_server.reset();
    m_elsewhere.reset();
}

void TestAppearanceClient::roundTrip()
{
    // A manager of its own, so the probe doesn't show up among the requests that a test counts on
    // the client's manager.
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> probe(network.get(QNetworkRequest(m_server->url("/probe"))));
    QSignalSpy done(probe.get(), &QNetworkReply::finished);
    QVERIFY(done.wait(5000));
}

void TestAppearanceClient::fetch_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("answer"); // "found", "missing", "failing" or "redirect"
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("error");
    // Taken from the client itself, so the row checks that this text is reported without repeating
    // its wording.
    const QString redirect = AuthClient::redirectText();
    // The same four answers for each kind. A 404 means the account has no such look, while a 503
    // says nothing about it, so the outcomes differ.
    for (Kind kind : { Kind::Skin, Kind::Model }) {
        const char *name = kind == Kind::Skin ? "skin" : "model";
        QTest::addRow("%s found", name) << kind << "found" << Outcome::Found << QString();
        QTest::addRow("%s missing", name) << kind << "missing" << Outcome::Missing << QString();
        // Nothing to show for a server failure: the page keeps what it has.
        QTest::addRow("%s, server failing", name)
            << kind << "failing" << Outcome::Failed << QString();
        QTest::addRow("%s, redirect", name) << kind << "redirect" << Outcome::Failed << redirect;
    }
}

void TestAppearanceClient::fetch()
{
    QFETCH(Kind, kind);
    QFETCH(QString, answer);
    QFETCH(Outcome, outcome);
    QFETCH(QString, error);
    // Neither body is a complete picture or model, and still the bytes are expected to be handed
    // on exactly as they came.
    const QByteArray body = kind == Kind::Skin ? QByteArray("\x89PNG look") : QByteArray("{}");
    const QString path = fetchPath(kind);
    TestServer::Response response = TestServer::Response::json(body, 200);
    if (answer == QLatin1String("missing"))
        response = TestServer::Response::json("{}", 404);
    else if (answer == QLatin1String("failing"))
        response = TestServer::Response::json("{}", 503);
    else if (answer == QLatin1String("redirect"))
        response = TestServer::Response::redirect(m_elsewhere->url(path));
    m_server->route("GET", path, response);
    // The other server would answer with a good look, so a followed redirect would show up as
    // Found instead of Failed.
    m_elsewhere->route("GET", path, TestServer::Response::json(body));

    QSignalSpy fetched(m_client.get(), &AppearanceClient::fetched);
    m_client->fetch(kind);
    QVERIFY(fetched.wait(5000));
    QCOMPARE(fetched.count(), 1);
    QCOMPARE(fetched.first().at(0).value<Kind>(), kind);
    QCOMPARE(fetched.first().at(1).toString(), UUID);
    QCOMPARE(fetched.first().at(2).value<Outcome>(), outcome);
    // Bytes come with Found only; the body of an error page must not be passed off as a look.
    QCOMPARE(fetched.first().at(3).toByteArray(), outcome == Outcome::Found ? body : QByteArray());
    QCOMPARE(fetched.first().at(4).toString(), error);

    // Only the one address asked, and the look is public: no bearer goes with it.
    const auto requests = m_server->requests(path);
    QCOMPARE(requests.size(), 1);
    QVERIFY(requests.first().header("authorization").isEmpty());
    QVERIFY(m_elsewhere->requests().isEmpty());
    // Counts all paths, so a second request to some other address would fail here as well.
    QCOMPARE(m_server->requests().size(), 1);
}

void TestAppearanceClient::fetchNeedsAnAccount()
{
    // Clears the store under the living session: the client has to notice at the time of the call
    // that there is no account.
    SessionStore::get().clear();
    QSignalSpy fetched(m_client.get(), &AppearanceClient::fetched);
    m_client->fetch(Kind::Skin);
    m_client->fetch(Kind::Model);
    roundTrip();
    // Just the probe from roundTrip(); neither fetch was sent.
    QCOMPARE(m_server->requests().size(), 1);
    QCOMPARE(fetched.count(), 0);
}

void TestAppearanceClient::forgottenAnswersDropped()
{
    // The skin's answer is held back so that forget() is called while it is still outstanding.
    TestServer::Response slow = TestServer::Response::json("{}", 404);
    slow.delayMs = 200;
    m_server->route("GET", fetchPath(Kind::Skin), slow);
    m_server->route("GET", fetchPath(Kind::Model), TestServer::Response::json("{}", 404));
    // A dropped answer gives no signal of the client, so the only way to know that it is over is
    // to watch the manager inside.
    auto *network = m_client->findChild<QNetworkAccessManager *>();
    QVERIFY(network);
    QSignalSpy finished(network, &QNetworkAccessManager::finished);
    QSignalSpy fetched(m_client.get(), &AppearanceClient::fetched);

    m_client->fetch(Kind::Skin);
    m_client->forget();
    m_client->fetch(Kind::Model);
    // Both requests must have ended before the count below means anything; earlier, the skin's
    // answer might merely be late.
    QTRY_COMPARE(finished.count(), 2);
    QCOMPARE(fetched.count(), 1);
    QCOMPARE(fetched.first().at(0).value<Kind>(), Kind::Model);
}

void TestAppearanceClient::uploadBounds_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<qint64>("size"); // -1: no such file, -2: a device that never ends
    QTest::addColumn<Upload>("result");
    for (Kind kind : { Kind::Skin, Kind::Model }) {
        const char *name = kind == Kind::Skin ? "skin" : "model";
        // The bound itself is allowed. For a skin that is 262144 bytes, so 262144 is sent and
        // 262145 is refused.
        const qint64 most = AppearanceClient::maxUpload(kind);
        QTest::addRow("%s at the bound", name) << kind << most << Upload::Done;
        QTest::addRow("%s a byte over", name) << kind << most + 1 << Upload::TooLarge;
        QTest::addRow("%s, no file", name) << kind << qint64(-1) << Upload::Unreadable;
        // Its size says 0; only the bounded read finds out.
        QTest::addRow("%s, endless device", name) << kind << qint64(-2) << Upload::TooLarge;
    }
}

void TestAppearanceClient::uploadBounds()
{
    QFETCH(Kind, kind);
    QFETCH(qint64, size);
    QFETCH(Upload, result);
    // Pins the two limits as numbers; the rows take them from maxUpload() and would follow any
    // change unnoticed.
    QCOMPARE(AppearanceClient::maxUpload(Kind::Skin), 256 * 1024);
    QCOMPARE(AppearanceClient::maxUpload(Kind::Model), 512 * 1024);
    m_server->route("POST", uploadPath(kind), TestServer::Response::json("{}"));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // For -1 the path lies in the new temporary directory but no file is created there; /dev/zero
    // delivers bytes without end.
    const QString path =
        size == -2 ? QStringLiteral("/dev/zero") : dir.filePath(QStringLiteral("upload"));
    const QByteArray data(size < 0 ? 0 : int(size), 'x');
    if (size >= 0) {
        // The inner scope closes the file, so its bytes are written out before the client reads
        // it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(data), size);
    }

    QSignalSpy uploaded(m_client.get(), &AppearanceClient::uploaded);
    m_client->upload(kind, path);
    // A refusal may already have been signalled inside upload(). wait() looks only for a new
    // emission and would then time out.
    if (uploaded.isEmpty())
        QVERIFY(uploaded.wait(5000));
    QCOMPARE(uploaded.count(), 1);
    QCOMPARE(uploaded.first().at(0).value<Kind>(), kind);
    QCOMPARE(uploaded.first().at(1).value<Upload>(), result);
    QVERIFY(uploaded.first().at(2).toString().isEmpty());

    // Gives a request that should not have been sent the time to arrive before the log is read.
    roundTrip();
    const auto sent = m_server->requests(uploadPath(kind));
    QCOMPARE(sent.size(), result == Upload::Done ? 1 : 0);
    if (result == Upload::Done) {
        QCOMPARE(sent.first().body, data);
        QCOMPARE(sent.first().header("authorization"), QByteArray("Bearer ") + TOKEN.toUtf8());
        QCOMPARE(sent.first().header("content-type"),
            kind == Kind::Skin ? QByteArray("image/png") : QByteArray("application/json"));
    }
}

void TestAppearanceClient::renameTakenBySession_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("signedOutMeanwhile");
    QTest::addColumn<QString>("name");
    QTest::newRow("taken") << 200 << false << "Steve";
    QTest::newRow("refused") << 409 << false << NAME;
    QTest::newRow("taken after a logout") << 200 << true << QString();
}

// The error body is served with every status, so the 200 rows also show that it is ignored on
// success.
void TestAppearanceClient::renameTakenBySession()
{
    QFETCH(int, status);
    QFETCH(bool, signedOutMeanwhile);
    QFETCH(QString, name);
    m_server->route("POST",
        QStringLiteral("/auth/rename"),
        TestServer::Response::json(R"({"error":"That name is taken"})", status));
    QSignalSpy renamed(m_client.get(), &AppearanceClient::renamed);
    QSignalSpy loggedIn(m_session.get(), &AccountSession::loggedIn);

    // The request is made with the token of this moment. Clearing the store before the event loop
    // runs again means the answer finds the session gone.
    m_client->rename(QStringLiteral("Steve"));
    if (signedOutMeanwhile)
        SessionStore::get().clear();
    QVERIFY(renamed.wait(5000));
    QCOMPARE(renamed.first().at(0).toString(),
        status == 200 ? QString() : QStringLiteral("That name is taken"));
    QCOMPARE(m_session->username(), name);
    QCOMPARE(m_session->token(), signedOutMeanwhile ? QString() : TOKEN);
    // Only a rename that reached the session announces it; after a logout the server's yes must
    // not bring the account back.
    QCOMPARE(loggedIn.count(), name == QLatin1String("Steve") ? 1 : 0);
    const auto sent = m_server->requests(QStringLiteral("/auth/rename"));
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().header("authorization"), QByteArray("Bearer ") + TOKEN.toUtf8());
}

TARNWICK_TEST_GUILESS_MAIN(TestAppearanceClient)
#include "tst_appearanceclient.moc"
