// The account page against whatever the server answers: upload failures with their "error" text
// and "reasons", and the skin and model the server holds for the account.
#include "fuzzenv.h"

#include "base/account/accountsession.h"
#include "base/account/authclient.h"
#include "base/settings/settings.h"
#include "gui/account/profilepage.h"
#include "testserver.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <cstddef>
#include <cstdint>

namespace {

// No 3xx code is listed, so below 300 means success and the rest are 4xx or 5xx failures; the
// checks split on that.
const int STATUSES[] = { 200, 201, 204, 400, 401, 403, 404, 409, 413, 415, 422, 500, 502, 503 };
const QString UUID = QStringLiteral("6a1d3c9e-0b7f-4d2a-9e55-3f1c8b2d7a10");

// Returns a preset path whatever the two arguments are, so the upload slots run through without a
// user.
class Page : public ProfilePage
{
public:
    using ProfilePage::ProfilePage;
    QString file;

protected:
    QString chooseFile(const QString &, const QString &) override { return file; }
};

// The session takes the address of auth, so auth must stay declared before it. The pointers are
// null until fixture() fills them.
struct Fixture
{
    TestServer server;
    AuthClient auth;
    AccountSession session { &auth };
    Page *page = nullptr;
    QNetworkAccessManager *network = nullptr;
    QLabel *skinStatus = nullptr;
    QLabel *modelStatus = nullptr;
};

// Waits until every request of the page has been answered and handled: a reply is deleted
// once its handler has run, and a handler's follow-up requests exist before that.
void waitForReplies(Fixture &f)
{
    // A reply released with deleteLater() stays a child of the network manager until its deferred
    // delete is delivered, so that is forced before the children are counted.
    const auto idle = [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return f.network->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly).isEmpty();
    };
    if (FuzzEnv::waitFor(idle, 10000))
        return;
    QStringList seen;
    for (const TestServer::Request &request : f.server.requests())
        seen << QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path;
    FuzzEnv::fail("every reply handled",
        __FILE__,
        __LINE__,
        QStringLiteral("requests: ") + seen.join(QStringLiteral(", ")));
}

Fixture &fixture()
{
    // Built once, on the first input, and never deleted. Label texts therefore carry over from one
    // input to the next.
    static Fixture *f = [] {
        auto *fx = new Fixture;
        FUZZ_CHECK(fx->server.listen());
        Settings::get().setServerUrl(fx->server.url().toString());
        fx->server.route("*",
            QStringLiteral("/skins/") + UUID + QStringLiteral(".png"),
            TestServer::Response::json("missing", 404));
        fx->server.route("*",
            QStringLiteral("/models/") + UUID + QStringLiteral(".json"),
            TestServer::Response::json("missing", 404));
        fx->page = new Page(&fx->session);
        // Just the PNG signature, used for skin and model uploads alike: the server's answer is
        // fixed by the routes and doesn't depend on the file.
        fx->page->file = FuzzEnv::dir("uploads") + QStringLiteral("/upload.png");
        QFile upload(fx->page->file);
        upload.open(QIODevice::WriteOnly);
        upload.write("\x89PNG\r\n\x1a\n");
        upload.close();
        fx->network = fx->page->findChild<QNetworkAccessManager *>();
        FUZZ_CHECK(fx->network);
        // Raising the client's signal directly logs the account in without a login request. UUID
        // has to be the one used in the routes.
        emit fx->auth.loginSucceeded(QStringLiteral("fuzz"), UUID, QStringLiteral("token"));
        waitForReplies(*fx);
        fx->skinStatus = fx->page->findChild<QLabel *>(QStringLiteral("skinStatus"));
        fx->modelStatus = fx->page->findChild<QLabel *>(QStringLiteral("modelStatus"));
        FUZZ_CHECK(fx->skinStatus && fx->modelStatus && fx->skinStatus != fx->modelStatus);
        return fx;
    }();
    return *f;
}

// A server's text must reach the user as it stands, never read as markup.
void checkShownAsIs(const QLabel *label)
{
    // Qt::mightBeRichText is the test an AutoText label applies itself, so a text with a bold tag
    // in it passes only if the label is set to PlainText.
    FUZZ_CHECK(
        label->textFormat() == Qt::PlainText || !Qt::mightBeRichText(label->text()), label->text());
}

}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzEnv::init(FuzzEnv::App::Widgets);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    if (size < 1)
        return 0;
    Fixture &f = fixture();
    // One byte picks both: 20 gives action 20 % 3 = 2, the appearance refresh, and STATUSES[20 / 3
    // = 6], which is 404. Bytes 0 to 41 reach each of the 3 * 14 pairs once.
    const int action = bytes[0] % 3;
    const int status = STATUSES[(bytes[0] / 3) % std::size(STATUSES)];
    const QByteArray body(reinterpret_cast<const char *>(bytes + 1), qsizetype(size - 1));
    const TestServer::Response answer =
        TestServer::Response::json(status == 204 ? QByteArray() : body, status);
    const TestServer::Response missing = TestServer::Response::json("missing", 404);
    f.server.clearRequests();
    const bool appearance = action == 2;
    f.server.route("*", "/skins/upload", answer);
    f.server.route("*", "/models/upload", answer);
    // After an upload the page looks up skin and model again; answering those with 404 gives that
    // refresh one known outcome, whatever the input holds.
    f.server.route("*",
        QStringLiteral("/skins/") + UUID + QStringLiteral(".png"),
        appearance ? answer : missing);
    f.server.route("*",
        QStringLiteral("/models/") + UUID + QStringLiteral(".json"),
        appearance ? answer : missing);

    if (appearance) {
        const QString skinBefore = f.skinStatus->text();
        const QString modelBefore = f.modelStatus->text();
        // The wait that follows relies on the slot having sent its requests by the time this
        // returns; with no reply pending it would end at once.
        QMetaObject::invokeMethod(f.page, "refreshAppearance");
        waitForReplies(f);
        if (status < 300) {
            FUZZ_CHECK(
                f.skinStatus->text() == QStringLiteral("Skin active."), f.skinStatus->text());
            // A body that is not a JSON object, or has no elements array, counts as 0 cubes.
            // {"elements":[1,2]} counts as 2, since entries are counted whatever their type.
            const int cubes = int(QJsonDocument::fromJson(status == 204 ? QByteArray() : body)
                                      .object()
                                      .value(QLatin1String("elements"))
                                      .toArray()
                                      .size());
            FUZZ_CHECK(f.modelStatus->text()
                    == QStringLiteral("Custom model active (%1 cubes).").arg(cubes),
                f.modelStatus->text());
        } else if (status == 404) {
            // A 404 is a definite answer, that nothing is held, so unlike the other failures it
            // replaces the old texts.
            FUZZ_CHECK(f.skinStatus->text() == QStringLiteral("No skin uploaded (default look)."));
            FUZZ_CHECK(
                f.modelStatus->text() == QStringLiteral("No custom model (default character)."));
        } else {
            // An outage says nothing about what the account holds: the page keeps what it showed.
            FUZZ_CHECK(f.skinStatus->text() == skinBefore, f.skinStatus->text());
            FUZZ_CHECK(f.modelStatus->text() == modelBefore, f.modelStatus->text());
        }
        return 0;
    }

    const bool skin = action == 0;
    QLabel *label = skin ? f.skinStatus : f.modelStatus;
    QMetaObject::invokeMethod(f.page, skin ? "onUploadSkin" : "onUploadModel");
    FUZZ_CHECK(label->text() == QStringLiteral("Uploading..."), label->text());
    waitForReplies(f);
    // Three requests are expected: the upload, then the skin and the model lookup. Both lookups
    // answer 404 here, so the label ends on the default text although the upload succeeded.
    if (status < 300) {
        // A successful upload is followed by a fresh look at what the server holds.
        FUZZ_CHECK(f.server.requests().size() == 3, QString::number(f.server.requests().size()));
        FUZZ_CHECK(label->text()
                == (skin ? QStringLiteral("No skin uploaded (default look).")
                         : QStringLiteral("No custom model (default character).")),
            label->text());
        return 0;
    }
    FUZZ_CHECK(!label->text().isEmpty());
    FUZZ_CHECK(label->text() != QStringLiteral("Uploading..."));
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    // A missing or non-string error reads as empty and skips the check. With {"error":"Too
    // big","reasons":["64x64 only"]} the label must start with "Too big" and also contain "64x64
    // only".
    const QString error = object.value(QLatin1String("error")).toString();
    if (!error.isEmpty())
        FUZZ_CHECK(label->text().startsWith(error), label->text());
    const QJsonArray reasons = object.value(QLatin1String("reasons")).toArray();
    if (!reasons.isEmpty() && !reasons.first().toString().isEmpty())
        FUZZ_CHECK(label->text().contains(reasons.first().toString()), label->text());
    checkShownAsIs(label);
    return 0;
}
