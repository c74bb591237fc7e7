// Whatever the auth server answers, with any status: each request ends in exactly one of its
// signals, a failure always carries a text to show, and a session comes only from a success.
#include "fuzzenv.h"

#include "base/account/authclient.h"
#include "base/settings/settings.h"
#include "testserver.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

namespace {

const int STATUSES[] = { 200, 201, 204, 400, 401, 403, 404, 409, 413, 422, 500, 502, 503 };

// Filled by the signal handlers of one input. count rises with each signal of whatever kind, so a
// request that ends twice shows even if both signals agree.
struct Outcome
{
    int count = 0;
    bool succeeded = false;
    bool failed = false;
    QString error;
    QString username, uuid, token;
    // Stays -1 until validationResult arrives, so a missing answer differs from false (0) and true
    // (1).
    int valid = -1;
    bool unavailable = false;
    bool loggedOut = false;
};

}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzEnv::init(FuzzEnv::App::Core);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    if (size < 1)
        return 0;
    // Server and client are made on the first input and kept for the whole run; the address is set
    // before the client exists.
    static TestServer *server = [] {
        auto *s = new TestServer;
        FUZZ_CHECK(s->listen());
        Settings::get().setServerUrl(s->url().toString());
        return s;
    }();
    static AuthClient *client = new AuthClient;

    // The low two bits pick the request and the rest the status: 42 is binary 101010, so op 2
    // (validate) and STATUSES[10], which is 500. The expected signal is then
    // validationUnavailable.
    const int op = bytes[0] & 3;
    const int status = STATUSES[(bytes[0] >> 2) % std::size(STATUSES)];
    const QByteArray body(reinterpret_cast<const char *>(bytes + 1), qsizetype(size - 1));
    // A 204 answer carries no body: what the client is judged on is what was sent.
    const QByteArray sent = status == 204 ? QByteArray() : body;
    TestServer::Response answer = TestServer::Response::json(sent, status);
    // All four paths get the same answer, so the routes need not follow op.
    server->clearRoutes();
    server->clearRequests();
    server->route("*", "/auth/login", answer);
    server->route("*", "/auth/register", answer);
    server->route("*", "/auth/validate", answer);
    server->route("*", "/auth/logout", answer);

    Outcome out;
    // The client outlives this call, and the handlers capture out by reference. Destroying context
    // disconnects them, and as it is declared after out it goes first, so no later signal can
    // write to a dead out.
    QObject context;
    QObject::connect(client,
        &AuthClient::loginSucceeded,
        &context,
        [&](const QString &username, const QString &uuid, const QString &token) {
            ++out.count;
            out.succeeded = true;
            out.username = username;
            out.uuid = uuid;
            out.token = token;
        });
    QObject::connect(client, &AuthClient::loginFailed, &context, [&](const QString &error) {
        ++out.count;
        out.failed = true;
        out.error = error;
    });
    QObject::connect(client, &AuthClient::validationResult, &context, [&](bool valid) {
        ++out.count;
        out.valid = valid;
    });
    QObject::connect(
        client, &AuthClient::validationUnavailable, &context, [&](const QString &error) {
            ++out.count;
            out.unavailable = true;
            out.error = error;
        });
    QObject::connect(client, &AuthClient::loggedOut, &context, [&] {
        ++out.count;
        out.loggedOut = true;
    });

    switch (op) {
    case 0:
        client->login(QStringLiteral("fuzz"), QStringLiteral("secret"));
        break;
    case 1:
        // Registration reports through the same signals as login, so both share the checks for op
        // <= 1.
        client->registerAccount(QStringLiteral("fuzz"), QStringLiteral("secret"));
        break;
    case 2:
        client->validate(QStringLiteral("token"));
        break;
    default:
        client->logout(QStringLiteral("token"));
        break;
    }
    FUZZ_CHECK(FuzzEnv::waitFor(
        [&] {
            return out.count > 0;
        },
        10000));
    // A second signal for the same request would arrive on the next turns of the loop.
    QCoreApplication::processEvents();
    FUZZ_CHECK(out.count == 1, QString::number(out.count));

    const bool success = status < 300;
    // Parsed from sent, not body: under 204 the fields read as empty, matching what the client
    // received.
    const QJsonObject object = QJsonDocument::fromJson(sent).object();
    if (op <= 1) {
        // No session, or one not of the server's own form, is a failed login, never stored.
        const QString sentName = object.value(QLatin1String("username")).toString();
        const QString sentUuid = object.value(QLatin1String("uuid")).toString();
        const QString sentToken = object.value(QLatin1String("token")).toString();
        const bool wellFormed = SessionFields::isSession(sentName, sentUuid, sentToken);
        // Both halves are needed: a well-formed session under 401 still has to fail, and so does a
        // malformed one under 200.
        FUZZ_CHECK(out.succeeded == (success && wellFormed), QString::number(status));
        if (out.succeeded)
            FUZZ_CHECK(out.token.toUtf8().size() <= AuthClient::MAX_TOKEN_BYTES);
        // The fixed text is demanded only when a token came; with an empty token any non-empty
        // error passes.
        if (success && !sentToken.isEmpty() && !wellFormed)
            FUZZ_CHECK(out.error == QLatin1String("the server sent an invalid session"), out.error);
        if (out.succeeded) {
            FUZZ_CHECK(out.username == sentName, out.username);
            FUZZ_CHECK(out.uuid == sentUuid, out.uuid);
        }
        if (out.failed) {
            FUZZ_CHECK(!out.error.isEmpty());
            const QString serverText = object.value(QLatin1String("error")).toString();
            // The server's error text must arrive unchanged, but only with a failure status; in a
            // 200 answer the field is not compared.
            if (!success && !serverText.isEmpty())
                FUZZ_CHECK(out.error == serverText, out.error);
        }
        if (out.succeeded)
            FUZZ_CHECK(out.token == object.value(QLatin1String("token")).toString(), out.token);
    } else if (op == 2) {
        // Only the server's own refusal ends a session.
        if (success)
            FUZZ_CHECK(out.valid == 1);
        else if (status >= 400 && status < 500)
            FUZZ_CHECK(out.valid == 0);
        else if (status >= 500)
            FUZZ_CHECK(out.unavailable && !out.error.isEmpty());
    } else {
        // A logout has to end in loggedOut at every status, 500 included.
        FUZZ_CHECK(out.loggedOut);
    }
    return 0;
}
