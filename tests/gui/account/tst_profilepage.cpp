/*
 * Runs the launcher's account page against a local HTTP server and checks what it shows, sends and
 * stores. Most tests set routes for one account's skin and model, build the page with makePage,
 * and wait until answers() has counted the replies they expect before they look at labels, preview
 * and session store. Routes come first, because a page built with a stored session fetches both at
 * once. Where a test must show that nothing was sent, it ends with roundTripProbe and then reads
 * the server's record. The last tests open the page inside a real main window instead.
 */
#include "base/account/accountsession.h"
#include "base/account/authclient.h"
#include "base/account/sessionstore.h"
#include "base/launcherservices.h"
#include "base/settings/settings.h"
#include "gui/account/profilepage.h"
#include "gui/preview/skinpreview3d.h"
#include "gui/theme/stylesheet.h"
#include "gui/window/mainwindow.h"
#include "testenv.h"
#include "testserver.h"
#include "widgetfinder.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStyleFactory>
#include <QTemporaryDir>

#include <memory>

using Response = TestServer::Response;

namespace {

// Two accounts, so that a look left over from one can be told from the look of the other. makePage
// stores the first; the second signs in later on the same page.
const QString UUID_A = QStringLiteral("6f2b9c1e-4a7d-4e0b-9d2f-1c3a5b7e9f01");
const QString UUID_B = QStringLiteral("0d4e8a2c-6b1f-4c3e-8a5d-7f9b1e3c5a02");
// The tokens differ because a validation verdict is matched by token: a rejection of the second
// one must leave a page signed in with the first alone.
const QString TOKEN_A = QStringLiteral("token-a-5e1f");
const QString TOKEN_B = QStringLiteral("token-b-9c2d");

// Both colours are matched exactly by countColour, so they must stay different from each other:
// red pixels mean the skin is drawn, grey ones that no image is.
const QColor SKIN_RED(220, 30, 30);
const QColor FLAT_GREY(90, 100, 120); // what the preview paints without any image

// A real PNG of the given size, one opaque colour.
QByteArray solidPng(const QColor &colour, int size = 64)
{
    // PNG is lossless, so the colour arrives in the preview unchanged. That matters for the tests
    // that count pixels of exactly this colour.
    QImage image(size, size, QImage::Format_RGBA8888);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// A 64 x 64 skin in the usual layout with a face, shirt, trousers and shoes, for the picture.
QByteArray painterlySkin()
{
    // Later rectangles paint over earlier ones, so the order of the calls is part of the picture:
    // the head comes before the face, and the hair goes on top of both.
    QImage image(64, 64, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.fillRect(0, 0, 32, 16, QColor(196, 142, 104)); // head
    p.fillRect(8, 8, 8, 8, QColor(206, 152, 114)); // face
    p.fillRect(9, 11, 2, 1, QColor(40, 60, 160)); // eyes
    p.fillRect(13, 11, 2, 1, QColor(40, 60, 160));
    // Covers rows 8 and 9 of the face. The eyes sit in row 11 and stay visible, although they were
    // painted before.
    p.fillRect(8, 8, 8, 2, QColor(70, 44, 24)); // hair
    p.fillRect(0, 8, 8, 2, QColor(70, 44, 24));
    p.fillRect(16, 8, 8, 2, QColor(70, 44, 24));
    p.fillRect(24, 8, 8, 3, QColor(70, 44, 24));
    // Spans x 16 to 55. The next call repaints x 44 to 55 from row 20 down, so the torso keeps the
    // shirt colour that pictureOfThePage looks for; a change of this colour has to be made there
    // too.
    p.fillRect(16, 16, 40, 16, QColor(38, 150, 120)); // torso and arms
    p.fillRect(44, 20, 12, 12, QColor(196, 142, 104)); // bare arms
    p.fillRect(0, 16, 16, 16, QColor(52, 62, 140)); // legs
    p.fillRect(0, 28, 16, 4, QColor(60, 60, 60)); // shoes
    // The lower half of the layout holds the second leg, with its shoe, and the second arm, in the
    // same colours as the first ones.
    p.fillRect(16, 48, 16, 16, QColor(52, 62, 140));
    p.fillRect(16, 60, 16, 4, QColor(60, 60, 60));
    p.fillRect(32, 48, 16, 16, QColor(196, 142, 104));
    // Finishes painting before the image is encoded, so that no painter is still active on it when
    // save reads it.
    p.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// A model file of `cubes` box-UV cubes, all drawn through one group of the outliner, each
// named there `drawn` times.
QByteArray modelWithCubes(int cubes, int drawn = 1)
{
    // Elements hold the cubes, while the outliner says what is drawn by naming their ids. The two
    // counts can therefore differ: modelWithCubes(2, 2049) has 2 elements but 2 * 2049 = 4098
    // drawn entries.
    QJsonArray elements;
    QJsonArray children;
    for (int i = 0; i < cubes; ++i) {
        const QString id = QStringLiteral("cube-%1").arg(i);
        // The cubes stand side by side along x, each 4 wide, 30 high and 4 deep: cube 0 runs from
        // -6 to -2, cube 1 from -2 to 2 and cube 2 from 2 to 6.
        elements.append(QJsonObject { { QStringLiteral("name"), id },
            { QStringLiteral("uuid"), id },
            { QStringLiteral("box_uv"), true },
            { QStringLiteral("from"), QJsonArray { -6 + 4 * i, 0, -2 } },
            { QStringLiteral("to"), QJsonArray { -2 + 4 * i, 30, 2 } },
            { QStringLiteral("uv_offset"), QJsonArray { 16, 16 } } });
        // Repeats the same id rather than making new elements, which raises the drawn count while
        // the number of cubes in the file stays as it is.
        for (int n = 0; n < drawn; ++n)
            children.append(id);
    }
    const QJsonArray outliner { QJsonObject { { QStringLiteral("name"), QStringLiteral("body") },
        { QStringLiteral("children"), children } } };
    // toJson indents by default, so the result contains line feeds. The model row of uploadSuccess
    // needs them, since it turns them into CR LF.
    return QJsonDocument(QJsonObject { { QStringLiteral("elements"), elements },
                             { QStringLiteral("outliner"), outliner } })
        .toJson();
}

// Counts the pixels that match the colour exactly. Shaded or blended pixels are not counted, so
// callers that look for a drawn colour ask for more than 200 pixels rather than for an area worked
// out beforehand. A null image gives 0.
int countColour(const QImage &image, const QColor &colour)
{
    // The cast below reads each row as 32-bit QRgb values, which holds for this format and would
    // not for one with another pixel size.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const QRgb wanted = colour.rgb();
    int n = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        // Goes row by row through constScanLine, which gives the start of a row without detaching
        // the image. The mask then drops the top byte, so a difference in alpha does not count.
        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            n += (line[x] & 0xffffff) == (wanted & 0xffffff);
    }
    return n;
}

// Without a type no Content-Type is added here. fetchOutcomes uses that for its skins, which must
// load from their bytes alone.
Response answer(int status, const QByteArray &body = {}, const QByteArray &type = {})
{
    Response r;
    r.status = status;
    r.body = body;
    if (!type.isEmpty())
        r.addHeader("Content-Type", type);
    return r;
}

Response pngAnswer(const QByteArray &png)
{
    return answer(200, png, "image/png");
}

// Puts the uuid in as it is, without percent-encoding. The result serves both as a route and as a
// key into the server's record, so uuidStaysOnePathSegment can pass characters that a URL would
// have to escape.
QString skinPath(const QString &uuid)
{
    return QStringLiteral("/skins/") + uuid + QStringLiteral(".png");
}

QString modelPath(const QString &uuid)
{
    return QStringLiteral("/models/") + uuid + QStringLiteral(".json");
}

// Reads the preview's state, which it keeps protected for views and tests built on it.
struct PreviewState : SkinPreview3D
{
    // Naming the member through PreviewState makes the protected access legal, while the pointer's
    // type is that of the class that declares it. It can therefore be applied to a plain
    // SkinPreview3D, with no cast and without ever creating a PreviewState.
    static bool hasSkinOf(const SkinPreview3D *preview)
    {
        return preview->*(&PreviewState::hasSkin);
    }
    // Serves as a fingerprint of the loaded model: different lengths prove different models, equal
    // lengths do not prove the same one. Models used in such comparisons must therefore differ in
    // length from the default character.
    static qsizetype floatsOf(const SkinPreview3D *preview)
    {
        return (preview->*(&PreviewState::model)).vertices.size();
    }
};

// Size of the default character's vertex list, taken from a preview of its own.
qsizetype defaultCharacterFloats()
{
    // An empty byte array selects the default character. Measuring it here, instead of writing
    // down a number, keeps the tests valid when that character is changed.
    SkinPreview3D reference;
    reference.setModel(QByteArray());
    return PreviewState::floatsOf(&reference);
}

// The page with its file dialog answered by the test.
class TestablePage : public ProfilePage
{
public:
    using ProfilePage::ProfilePage;

    // The path the next dialog returns. Empty stands for a cancelled dialog.
    QString nextFile;
    // Grows by one for each dialog the page opens, so an empty list shows that the page never got
    // as far as asking for a file.
    QStringList titles;
    QStringList filters;

protected:
    // Returns at once instead of running a dialog, so click() comes back only after the page has
    // dealt with the file. That is why tests can check a refusal, or the text of a started upload,
    // on the very next line.
    QString chooseFile(const QString &title, const QString &filter) override
    {
        titles.append(title);
        filters.append(filter);
        return nextFile;
    }
};

using WidgetFinder::findButton;

}

// Qt Test runs initTestCase once, then init and cleanup around every row of every test. A slot
// ending in _data supplies the rows of the slot with the same name before it, so renaming one
// means renaming both.
class TestProfilePage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startsEmptyWithoutSession();
    void storedSessionFillsPage();
    void fetchOutcomes_data();
    void fetchOutcomes();
    void endlessAppearance();
    void failedFetchChangesNothing_data();
    void failedFetchChangesNothing();
    void uuidStaysOnePathSegment();
    void uploadSuccess_data();
    void uploadSuccess();
    void uploadFailure_data();
    void uploadFailure();
    void uploadUnreadableFile();
    void uploadTooLarge_data();
    void uploadTooLarge();
    void actionsNeedSession_data();
    void actionsNeedSession();
    void cancelledDialogChangesNothing_data();
    void cancelledDialogChangesNothing();
    void renameSendsTrimmedName();
    void renameFailure_data();
    void renameFailure();
    void noRedirectFollowed_data();
    void noRedirectFollowed();
    void renameEmptyName();
    void renameAnswerAfterLogout();
    void logoutClearsAccount();
    void rejectedValidationClearsSession();
    void nextAccountShowsDefaultLook();
    void nextAccountWithFailingFetch();
    void lateAnswerOfPreviousAccount();
    void renameReachesSidebar();
    void builtWhenFirstShown();
    void pictureOfThePage();

private:
    // Stores a session and builds the page, which reads it at construction.
    ProfilePage *openAccountPage(MainWindow &window);
    TestablePage *makePage(bool signedIn);
    void signIn(const QString &name, const QString &uuid, const QString &token);
    QLabel *skinStatus() const;
    QLabel *modelStatus() const;
    QLabel *renameStatus() const;
    QLabel *uuidLabel() const;
    QLineEdit *nameField() const;
    SkinPreview3D *preview() const;
    // Counts the answers the page's requests got; wait on it to know a handler ran.
    QSignalSpy *answers() const { return m_answers.get(); }
    // Qt's error text for the same request, made independently of the page.
    QString qtErrorFor(const QByteArray &method, const QString &path);
    // A request sent from elsewhere; once it has arrived, anything sent before it has too.
    void roundTripProbe();
    QString writeFile(const QString &name, const QByteArray &data);
    void showPage();

    // Shared by all tests and listening from initTestCase on. Routes and recorded requests would
    // carry over from one row to the next if init did not clear them.
    TestServer m_server;
    // Replaced for every row, so a file written by an earlier row cannot be found by a later one.
    std::unique_ptr<QTemporaryDir> m_files;
    // Parent of the auth client, the session and the page. The three raw pointers below are
    // borrowed from it and dangle once it is reset, which is why cleanup sets them to null.
    std::unique_ptr<QWidget> m_host;
    AuthClient *m_auth = nullptr;
    AccountSession *m_session = nullptr;
    TestablePage *m_page = nullptr;
    // Exists only after makePage; tests that build a main window have no such spy and must wait on
    // labels instead.
    std::unique_ptr<QSignalSpy> m_answers;
};

// A failed check here ends the run before any test starts. The URL is read after listen() has
// succeeded, since before that there is no server for it to point to.
void TestProfilePage::initTestCase()
{
    QVERIFY(m_server.listen());
    Settings::get().setServerUrl(m_server.url().toString());
}

void TestProfilePage::init()
{
    // This also removes the probe route, so it has to be added again below before any test can
    // call roundTripProbe.
    m_server.clearRoutes();
    m_server.clearRequests();
    m_server.route("GET", QStringLiteral("/probe"), Response::json("{}"));
    Settings::get().setServerUrl(m_server.url().toString());
    // The store is shared by the whole process. makePage(false) does not clear it itself, so
    // without this line a session saved by an earlier test would sign its page in.
    SessionStore::get().clear();
    m_files = std::make_unique<QTemporaryDir>();
    QVERIFY(m_files->isValid());
}

void TestProfilePage::cleanup()
{
    // The spy watches a network manager that belongs to the page, so it goes before the host that
    // owns them. Both resets also work for rows that built no page.
    m_answers.reset();
    m_host.reset();
    m_page = nullptr;
    m_auth = nullptr;
    m_session = nullptr;
}

// Builds a fresh client, session and page under one host. With signedIn set, two fetches are under
// way when this returns, so the routes for both must already exist.
TestablePage *TestProfilePage::makePage(bool signedIn)
{
    if (signedIn)
        SessionStore::get().save(TOKEN_A, QStringLiteral("Alex"), UUID_A);
    // The session goes into the store before this point because the page takes it up in its
    // constructor; saved later, it would go unnoticed until a login signal.
    m_host = std::make_unique<QWidget>();
    m_auth = new AuthClient(m_host.get());
    m_session = new AccountSession(m_auth, m_host.get());
    m_page = new TestablePage(m_session, m_host.get());
    // Attached after the page has sent its first requests, yet it misses none: replies finish from
    // the event loop, which does not run before the caller starts to wait.
    m_answers = std::make_unique<QSignalSpy>(
        m_page->findChild<QNetworkAccessManager *>(), &QNetworkAccessManager::finished);
    return m_page;
}

// Stands in for a login without asking the auth server: it fills the store and then emits the
// client's signal itself. The store comes first, so whoever reacts to the signal finds the new
// session there.
void TestProfilePage::signIn(const QString &name, const QString &uuid, const QString &token)
{
    SessionStore::get().save(token, name, uuid);
    emit m_auth->loginSucceeded(name, uuid, token);
}

// Looked up by object name, so renaming the label in the page makes this return null.
// startsEmptyWithoutSession checks the four labels and the name field for that; later tests use
// them without a check.
QLabel *TestProfilePage::skinStatus() const
{
    return m_page->findChild<QLabel *>(QStringLiteral("skinStatus"));
}

QLabel *TestProfilePage::modelStatus() const
{
    return m_page->findChild<QLabel *>(QStringLiteral("modelStatus"));
}

QLabel *TestProfilePage::renameStatus() const
{
    return m_page->findChild<QLabel *>(QStringLiteral("renameStatus"));
}

QLabel *TestProfilePage::uuidLabel() const
{
    return m_page->findChild<QLabel *>(QStringLiteral("uuidLabel"));
}

// The field's object name is accountName, not the name of this helper.
QLineEdit *TestProfilePage::nameField() const
{
    return m_page->findChild<QLineEdit *>(QStringLiteral("accountName"));
}

SkinPreview3D *TestProfilePage::preview() const
{
    return m_page->findChild<SkinPreview3D *>();
}

// The route for the path must be set before the call. Method and path have to be the page's own,
// because Qt builds the text from the request as well as from the status. The extra request is
// recorded by the server but not counted by answers(), as it runs on a separate network manager.
QString TestProfilePage::qtErrorFor(const QByteArray &method, const QString &path)
{
    QNetworkAccessManager network;
    QNetworkRequest request(m_server.url(path));
    QNetworkReply *reply = network.sendCustomRequest(request, method, QByteArray("x"));
    QSignalSpy done(reply, &QNetworkReply::finished);
    // On a timeout the returned text matches nothing the page shows, so the caller's comparison
    // fails and says why. The reply is a child of the manager and goes with it.
    if (!done.wait(5000))
        return QStringLiteral("<no answer>");
    const QString text = reply->errorString();
    delete reply;
    return text;
}

// Uses its own network manager, so answers() does not change, but the server records one request.
// That is why callers that cleared the record beforehand expect exactly 1 afterwards, not 0.
void TestProfilePage::roundTripProbe()
{
    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(m_server.url(QStringLiteral("/probe"))));
    QSignalSpy done(reply, &QNetworkReply::finished);
    // A failed check in a helper is recorded as a failure of the test but returns only from the
    // helper; the calling test goes on to its next line.
    QVERIFY(done.wait(5000));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    delete reply;
}

// Returns an empty string when the file cannot be opened or is written only in part. To the page
// that would look like a cancelled dialog, which is why uploadSuccess checks the result first.
QString TestProfilePage::writeFile(const QString &name, const QByteArray &data)
{
    const QString path = m_files->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return QString();
    return path;
}

void TestProfilePage::showPage()
{
    // The host has no layout that would stretch the page, so both get the same size by hand.
    m_host->resize(900, 720);
    m_page->resize(900, 720);
    m_host->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_host.get()));
}

void TestProfilePage::startsEmptyWithoutSession()
{
    makePage(false);
    QVERIFY(nameField());
    QVERIFY(nameField()->text().isEmpty());
    // The null check comes before the text is read, so a label that was renamed in the page gives
    // a plain failure instead of a crash here or in a later test.
    for (QLabel *label : { uuidLabel(), skinStatus(), modelStatus(), renameStatus() }) {
        QVERIFY(label);
        QVERIFY2(label->text().isEmpty(), qPrintable(label->objectName()));
    }

    QPushButton *refresh = findButton(m_page, QStringLiteral("Refresh"));
    QVERIFY(refresh);
    QCOMPARE(
        refresh->toolTip(), QStringLiteral("Re-check what the auth server has for this account"));
    refresh->click();
    // A network manager is the parent of its replies, so a request still under way would be found
    // among the page's descendants. This catches one that has been started but has not reached the
    // server yet.
    QVERIFY(m_page->findChildren<QNetworkReply *>().isEmpty());

    roundTripProbe();
    const auto requests = m_server.requests();
    // The one recorded request is the probe itself; a fetch sent by the page or by the click would
    // have arrived before it.
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().path, QStringLiteral("/probe"));
    QCOMPARE(answers()->count(), 0);
    QVERIFY(skinStatus()->text().isEmpty());
    QVERIFY(modelStatus()->text().isEmpty());
}

void TestProfilePage::storedSessionFillsPage()
{
    m_server.route("GET", skinPath(UUID_A), pngAnswer(solidPng(SKIN_RED)));
    // 404 means that the account has uploaded nothing, which is a result like any other. Other
    // error codes count as failures, as failedFetchChangesNothing shows.
    m_server.route("GET", modelPath(UUID_A), answer(404));
    makePage(true);

    QCOMPARE(nameField()->text(), QStringLiteral("Alex"));
    QCOMPARE(uuidLabel()->text(), QStringLiteral("UUID: ") + UUID_A);
    // Two answers: one for the skin and one for the model.
    QTRY_COMPARE(answers()->count(), 2);
    QCOMPARE(skinStatus()->text(), QStringLiteral("Skin active."));
    QCOMPARE(modelStatus()->text(), QStringLiteral("No custom model (default character)."));
    QVERIFY(renameStatus()->text().isEmpty());

    // The fetches are plain GETs: the token never goes to the public appearance URLs.
    const auto skin = m_server.requests(skinPath(UUID_A));
    const auto model = m_server.requests(modelPath(UUID_A));
    QCOMPARE(skin.size(), 1);
    QCOMPARE(model.size(), 1);
    for (const auto &request : { skin.first(), model.first() }) {
        QCOMPARE(request.method, QByteArray("GET"));
        QVERIFY(request.header("authorization").isEmpty());
    }
    // The skin is loaded while the vertex list has the default character's length: the two parts
    // of the look are taken up independently of each other.
    QVERIFY(PreviewState::hasSkinOf(preview()));
    QCOMPARE(PreviewState::floatsOf(preview()), defaultCharacterFloats());
}

void TestProfilePage::fetchOutcomes_data()
{
    QTest::addColumn<int>("skinCode");
    QTest::addColumn<QByteArray>("skinBody");
    QTest::addColumn<int>("modelCode");
    QTest::addColumn<QByteArray>("modelBody");
    QTest::addColumn<QString>("skinText");
    QTest::addColumn<QString>("modelText");
    QTest::addColumn<bool>("skinLoaded");

    const QByteArray png = solidPng(SKIN_RED);
    // Skin and model have different outcomes in this row, so a mix-up of the two answers or of
    // their labels would show.
    QTest::newRow("no skin, three cubes")
        << 404 << QByteArray() << 200 << modelWithCubes(3) << "No skin uploaded (default look)."
        << "Custom model active (3 cubes)." << false;
    // The number in the status text comes from the elements array. When it is missing, is not an
    // array or the file is not JSON at all, the text says 0 cubes and the model still counts as
    // active.
    QTest::newRow("skin, model without elements")
        << 200 << png << 200 << QByteArray(R"({"name":"empty","outliner":[]})") << "Skin active."
        << "Custom model active (0 cubes)." << true;
    QTest::newRow("elements not an array")
        << 200 << png << 200 << QByteArray(R"({"elements":{"a":1}})") << "Skin active."
        << "Custom model active (0 cubes)." << true;
    QTest::newRow("model not JSON")
        << 200 << png << 200 << QByteArray("not a model") << "Skin active."
        << "Custom model active (0 cubes)." << true;
    // Both limits are passed here: 1100 pixels against 1024, and 2 cubes drawn 2049 times, 4098 in
    // all, against 4096. The limit is on drawn cubes, so two elements are enough to break it.
    QTest::newRow("skin larger than 1024 pixels a side, model drawing too many cubes")
        << 200 << solidPng(SKIN_RED, 1100) << 200 << modelWithCubes(2, 2049)
        << "The skin is larger than 1024x1024 pixels; showing the default look."
        << "The model draws more than 4096 cubes; showing the default character." << false;
    // Exactly at both limits, which are still allowed: 2 * 2048 = 4096 drawn cubes. The text says
    // 2 cubes because it counts elements and not how often they are drawn.
    QTest::newRow("skin of 1024 pixels a side, model drawing 4096 cubes")
        << 200 << solidPng(SKIN_RED, 1024) << 200 << modelWithCubes(2, 2048) << "Skin active."
        << "Custom model active (2 cubes)." << true;
    // The skin's 404 carries a body, which must not be taken for an image.
    QTest::newRow("neither uploaded")
        << 404 << QByteArray("missing") << 404 << QByteArray() << "No skin uploaded (default look)."
        << "No custom model (default character)." << false;
}

void TestProfilePage::fetchOutcomes()
{
    QFETCH(int, skinCode);
    QFETCH(QByteArray, skinBody);
    QFETCH(int, modelCode);
    QFETCH(QByteArray, modelBody);
    QFETCH(QString, skinText);
    QFETCH(QString, modelText);
    QFETCH(bool, skinLoaded);

    // The skin is sent without a Content-Type even where its bytes are a PNG, so the page has to
    // judge it by its content.
    m_server.route("GET", skinPath(UUID_A), answer(skinCode, skinBody));
    m_server.route("GET", modelPath(UUID_A), answer(modelCode, modelBody, "application/json"));
    makePage(true);
    QTRY_COMPARE(answers()->count(), 2);
    QCOMPARE(skinStatus()->text(), skinText);
    QCOMPARE(modelStatus()->text(), modelText);
    QCOMPARE(PreviewState::hasSkinOf(preview()), skinLoaded);
}

void TestProfilePage::endlessAppearance()
{
    Response endless = answer(200, "x");
    // These answers never finish by themselves, so the page has to give up on them once they pass
    // its own size limit. A page that waited for the end would hang here until the timeout.
    endless.endless = true;
    m_server.route("GET", skinPath(UUID_A), endless);
    m_server.route("GET", modelPath(UUID_A), endless);
    makePage(true);
    // The wait is longer than the usual one because the page first has to receive data up to its
    // limit, twice. A reply that is broken off still finishes, so the count reaches 2.
    QTRY_COMPARE_WITH_TIMEOUT(answers()->count(), 2, 30000);
    QCOMPARE(skinStatus()->text(),
        QStringLiteral("Skin download failed: the server's answer is too large"));
    QCOMPARE(modelStatus()->text(),
        QStringLiteral("Model download failed: the server's answer is too large"));
    QVERIFY(!PreviewState::hasSkinOf(preview()));
}

void TestProfilePage::failedFetchChangesNothing_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("dropConnection");
    // 403 and 410 stand beside the server error on purpose: of the error codes tested, 404 alone
    // means that nothing was uploaded, and a page that took every 4xx that way would drop a look
    // it should keep.
    QTest::newRow("server error") << 500 << false;
    QTest::newRow("forbidden") << 403 << false;
    QTest::newRow("gone") << 410 << false;
    QTest::newRow("connection dropped") << 200 << true;
}

// Loads a skin and a model first and then lets the refresh fail, so that there is something to
// lose.
void TestProfilePage::failedFetchChangesNothing()
{
    QFETCH(int, code);
    QFETCH(bool, dropConnection);

    m_server.route("GET", skinPath(UUID_A), pngAnswer(solidPng(SKIN_RED)));
    m_server.route("GET", modelPath(UUID_A), answer(200, modelWithCubes(3)));
    makePage(true);
    QTRY_COMPARE(answers()->count(), 2);
    const qsizetype customFloats = PreviewState::floatsOf(preview());
    // Guards the comparison at the end: if the custom model had as many values as the default
    // character, falling back to the default would go unnoticed.
    QVERIFY(customFloats != defaultCharacterFloats());

    Response failing = answer(code, "0123456789");
    // The connection closes after 3, short of the ten-byte body. The status line still says 200,
    // so the page must not go by the code alone.
    if (dropConnection)
        failing.closeAfter = 3;
    // Setting a route again replaces the answer for the same method and path; the refresh gets
    // this one.
    m_server.route("GET", skinPath(UUID_A), failing);
    m_server.route("GET", modelPath(UUID_A), failing);
    findButton(m_page, QStringLiteral("Refresh"))->click();
    // Two answers from the start and two from the refresh.
    QTRY_COMPARE(answers()->count(), 4);

    QCOMPARE(m_server.requests(skinPath(UUID_A)).size(), 2);
    QCOMPARE(skinStatus()->text(), QStringLiteral("Skin active."));
    QCOMPARE(modelStatus()->text(), QStringLiteral("Custom model active (3 cubes)."));
    QVERIFY(PreviewState::hasSkinOf(preview()));
    QCOMPARE(PreviewState::floatsOf(preview()), customFloats);
    // What is shown is still this account's look: no alarm over it.
    QVERIFY(m_page->findChild<QLabel *>(QStringLiteral("appearanceError"))->isHidden());
}

void TestProfilePage::uuidStaysOnePathSegment()
{
    // Put into a URL without escaping, /skins/a/b?c#d.png would fall apart into the path
    // /skins/a/b, the query c and the fragment d.png. The page has to escape all three characters
    // for the route to match.
    const QString odd = QStringLiteral("a/b?c#d");
    m_server.route("GET", skinPath(odd), pngAnswer(solidPng(SKIN_RED)));
    m_server.route("GET", modelPath(odd), answer(200, modelWithCubes(1)));
    // Starts without a session because makePage(true) always stores the first account; signIn then
    // brings in the odd uuid.
    makePage(false);
    signIn(QStringLiteral("Odd"), odd, TOKEN_A);
    QTRY_COMPARE(answers()->count(), 2);
    QCOMPARE(skinStatus()->text(), QStringLiteral("Skin active."));
    QCOMPARE(modelStatus()->text(), QStringLiteral("Custom model active (1 cubes)."));
    const auto requests = m_server.requests(skinPath(odd));
    QCOMPARE(requests.size(), 1);
    QVERIFY(requests.first().query.isEmpty());
}

void TestProfilePage::uploadSuccess_data()
{
    QTest::addColumn<QString>("buttonText");
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("fetchPath");
    QTest::addColumn<QString>("statusName");
    QTest::addColumn<QString>("uploadedText");
    QTest::addColumn<QString>("activeText");

    // The skin is 128 pixels a side, a size that uploadFailure's sample error text names beside
    // 64.
    QTest::newRow("skin") << "Change skin..."
                          << "/skins/upload" << QByteArray("image/png") << "Select skin"
                          << "PNG images (*.png)" << solidPng(SKIN_RED, 128) << skinPath(UUID_A)
                          << "skinStatus"
                          << "Skin uploaded."
                          << "Skin active.";
    // Bytes a text conversion would change: CR LF, a NUL, a lone CR and a non-UTF-8 byte.
    QByteArray model = modelWithCubes(2);
    // The changed model is used only as the file to upload. It no longer parses as JSON with the
    // bytes appended below, so uploadSuccess serves a clean model for the fetch that follows.
    model.replace("\n", "\r\n");
    // The length is given because the text starts with a NUL, at which a constructor that measures
    // the string would stop.
    model.append(QByteArray("\0\r\xff", 3));
    QTest::newRow("model") << "Change model..."
                           << "/models/upload" << QByteArray("application/json") << "Select model"
                           << "BlockBench model (*.bbmodel *.json)" << model << modelPath(UUID_A)
                           << "modelStatus"
                           << "Model uploaded."
                           << "Custom model active (2 cubes).";
}

void TestProfilePage::uploadSuccess()
{
    QFETCH(QString, buttonText);
    QFETCH(QString, endpoint);
    QFETCH(QByteArray, contentType);
    QFETCH(QString, title);
    QFETCH(QString, filter);
    QFETCH(QByteArray, data);
    QFETCH(QString, fetchPath);
    QFETCH(QString, statusName);
    QFETCH(QString, uploadedText);
    QFETCH(QString, activeText);

    // Nothing is uploaded at first, so the text for an active skin or model can only come from the
    // fetch after the upload.
    m_server.route("GET", skinPath(UUID_A), answer(404));
    m_server.route("GET", modelPath(UUID_A), answer(404));
    makePage(true);
    QTRY_COMPARE(answers()->count(), 2);

    m_server.route("POST", endpoint, Response::json(R"({"ok":true})"));
    // The refresh answers late, so the upload's own text can be seen first.
    Response held = answer(200, data.startsWith("\x89PNG") ? data : modelWithCubes(2));
    held.delayMs = 600;
    // Replaces the 404 after the first fetches are done. For a skin the uploaded bytes come back,
    // recognised by the PNG signature; for a model a clean file with two cubes does.
    m_server.route("GET", fetchPath, held);

    m_page->nextFile = writeFile(QStringLiteral("upload.bin"), data);
    QVERIFY(!m_page->nextFile.isEmpty());
    auto *status = m_page->findChild<QLabel *>(statusName);
    findButton(m_page, buttonText)->click();
    // The click has read the file and sent the request, but no answer can be handled before the
    // event loop runs again, so this text is certain to be seen here.
    QCOMPARE(status->text(), QStringLiteral("Uploading..."));
    QCOMPARE(m_page->titles, QStringList { title });
    QCOMPARE(m_page->filters, QStringList { filter });

    // The two waits must stay in this order: the upload's own text comes first, and the refresh it
    // starts replaces that text.
    QTRY_COMPARE(status->text(), uploadedText);
    QTRY_COMPARE(status->text(), activeText);

    const auto uploads = m_server.requests(endpoint);
    QCOMPARE(uploads.size(), 1);
    QCOMPARE(uploads.first().method, QByteArray("POST"));
    // Compared byte for byte, so any conversion of line ends or of the encoding on the way would
    // fail here.
    QCOMPARE(uploads.first().body, data);
    QCOMPARE(uploads.first().header("content-type"), contentType);
    QCOMPARE(uploads.first().header("authorization"), QByteArray("Bearer ") + TOKEN_A.toUtf8());
    // One fetch when the page was built and one started by the upload.
    QCOMPARE(m_server.requests(fetchPath).size(), 2);
}

void TestProfilePage::uploadFailure_data()
{
    QTest::addColumn<QString>("buttonText");
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("statusName");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected"); // empty: Qt's own text for the reply

    const QString skin = QStringLiteral("Change skin...");
    const QString model = QStringLiteral("Change model...");
    const QString skinUpload = QStringLiteral("/skins/upload");
    const QString modelUpload = QStringLiteral("/models/upload");
    // The page joins such an answer as error, colon, then the reasons separated by semicolons.
    // With no reasons the error stands alone, without the colon.
    const QByteArray twoReasons =
        R"({"error":"Skin rejected","reasons":["width must be 64 or 128","not a PNG"]})";

    QTest::newRow("skin: error and two reasons")
        << skin << skinUpload << "skinStatus" << 400 << twoReasons
        << "Skin rejected: width must be 64 or 128; not a PNG";
    QTest::newRow("model: error and two reasons")
        << model << modelUpload << "modelStatus" << 400 << twoReasons
        << "Skin rejected: width must be 64 or 128; not a PNG";
    QTest::newRow("error only") << model << modelUpload << "modelStatus" << 422
                                << QByteArray(R"({"error":"Too many cubes"})") << "Too many cubes";
    QTest::newRow("empty reasons") << skin << skinUpload << "skinStatus" << 400
                                   << QByteArray(R"({"error":"Nope","reasons":[]})") << "Nope";
    // The number 7 turns into an empty text but keeps its place in the list, hence the separator
    // and space at the end of the expected text.
    QTest::newRow("reason not a string")
        << skin << skinUpload << "skinStatus" << 400
        << QByteArray(R"({"error":"Bad","reasons":["too dark",7]})") << "Bad: too dark; ";
    // This row and the next two give no usable error text: the body is empty, is not JSON or holds
    // an empty error. The page then shows Qt's own text, which the test asks for when expected is
    // empty.
    QTest::newRow("413 empty body")
        << skin << skinUpload << "skinStatus" << 413 << QByteArray() << QString();
    QTest::newRow("401 not JSON") << model << modelUpload << "modelStatus" << 401
                                  << QByteArray("<html>no</html>") << QString();
    QTest::newRow("empty error text")
        << skin << skinUpload << "skinStatus" << 400 << QByteArray(R"({"error":""})") << QString();
    QTest::newRow("markup in the texts")
        << model << modelUpload << "modelStatus" << 400
        << QByteArray(R"({"error":"<b>Rejected</b>","reasons":["<img src=x>"]})")
        << "<b>Rejected</b>: <img src=x>";
}

void TestProfilePage::uploadFailure()
{
    QFETCH(QString, buttonText);
    QFETCH(QString, endpoint);
    QFETCH(QString, statusName);
    QFETCH(int, code);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);

    m_server.route("GET", skinPath(UUID_A), answer(404));
    m_server.route("GET", modelPath(UUID_A), answer(404));
    makePage(true);
    QTRY_COMPARE(answers()->count(), 2);

    m_server.route("POST", endpoint, answer(code, body, "application/json"));
    // Asked after the route is set, so the request made here gets the same status and body as the
    // page's upload will.
    if (expected.isEmpty())
        expected = qtErrorFor("POST", endpoint);
    m_page->nextFile = writeFile(QStringLiteral("upload"), solidPng(SKIN_RED));
    findButton(m_page, buttonText)->click();
    // Two fetches and the upload.
    QTRY_COMPARE(answers()->count(), 3);

    auto *status = m_page->findChild<QLabel *>(statusName);
    QCOMPARE(status->text(), expected);
    // Rules out a match of two empty texts: a failed upload must say something.
    QVERIFY(!status->text().isEmpty());
    // Shown as the server wrote it, never as markup.
    QCOMPARE(status->textFormat(), Qt::PlainText);
    // A rejected upload is not followed by a refresh.
    roundTripProbe();
    // One request each, from when the page was built.
    QCOMPARE(m_server.requests(skinPath(UUID_A)).size(), 1);
    QCOMPARE(m_server.requests(modelPath(UUID_A)).size(), 1);
}

void TestProfilePage::uploadUnreadableFile()
{
    m_server.route("GET", skinPath(UUID_A), answer(404));
    m_server.route("GET", modelPath(UUID_A), answer(404));
    makePage(true);
    QTRY_COMPARE(answers()->count(), 2);
    m_server.route("POST", QStringLiteral("/skins/upload"), Response::json("{}"));
    m_server.route("POST", QStringLiteral("/models/upload"), Response::json("{}"));

    // The directory exists but this file was never written, so opening it fails.
    m_page->nextFile = m_files->filePath(QStringLiteral("vanished.png"));
    findButton(m_page, QStringLiteral("Change skin..."))->click();
    QCOMPARE(skinStatus()->text(), QStringLiteral("Cannot read file."));

    // A directory instead of a file: the path exists, yet it cannot be read as a model. Checking
    // for existence alone would not be enough.
    m_page->nextFile = m_files->path();
    findButton(m_page, QStringLiteral("Change model..."))->click();
    QCOMPARE(modelStatus()->text(), QStringLiteral("Cannot read file."));

    roundTripProbe();
    QVERIFY(m_server.requests(QStringLiteral("/skins/upload")).isEmpty());
    QVERIFY(m_server.requests(QStringLiteral("/models/upload")).isEmpty());
}

void TestProfilePage::uploadTooLarge_data()
{
    QTest::addColumn<QString>("buttonText");
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("statusName");
    QTest::addColumn<qint64>("size"); // -1: a device that never ends
    QTest::addColumn<QString>("refusal"); // empty: uploaded

    const QString skin = QStringLiteral("Change skin...");
    const QString model = QStringLiteral("Change model...");
    const QString skinUpload = QStringLiteral("/skins/upload");
    const QString modelUpload = QStringLiteral("/models/upload");
    const QString skinRefusal =
        QStringLiteral("The skin file is larger than 256 KiB, the most the server accepts.");
    const QString modelRefusal =
        QStringLiteral("The model file is larger than 512 KiB, the most the server accepts.");
    // The shift is done in 64 bits. 3 * 2^30 = 3221225472 does not fit a signed 32-bit int, so the
    // size also shows whether the page handles large files without wrapping.
    const qint64 threeGigabytes = qint64(3) << 30;
    QTest::newRow("skin of 3 GB") << skin << skinUpload << "skinStatus" << threeGigabytes
                                  << skinRefusal;
    QTest::newRow("model of 3 GB")
        << model << modelUpload << "modelStatus" << threeGigabytes << modelRefusal;
    // 256 * 1024 + 1 = 262145, the first size that is refused. The row with 262144 bytes below
    // shows that the limit itself is still accepted.
    QTest::newRow("skin a byte too large")
        << skin << skinUpload << "skinStatus" << qint64(256 * 1024 + 1) << skinRefusal;
    QTest::newRow("model a byte too large")
        << model << modelUpload << "modelStatus" << qint64(512 * 1024 + 1) << modelRefusal;
    QTest::newRow("skin from a device without end")
        << skin << skinUpload << "skinStatus" << qint64(-1) << skinRefusal;
    QTest::newRow("model from a device without end")
        << model << modelUpload << "modelStatus" << qint64(-1) << modelRefusal;
    QTest::newRow("skin of the largest size")
        << skin << skinUpload << "skinStatus" << qint64(256 * 1024) << QString();
    QTest::newRow("model of the largest size")
        << model << modelUpload << "modelStatus" << qint64(512 * 1024) << QString();
}

void TestProfilePage::uploadTooLarge()
{
    QFETCH(QString, buttonText);
    QFETCH(QString, endpoint);
    QFETCH(QString, statusName);
    QFETCH(qint64, size);
    QFETCH(QString, refusal);

    m_server.route("GET", skinPath(UUID_A), answer(404));
    m_server.route("GET", modelPath(UUID_A), answer(404));
    makePage(true);
    QTRY_COMPARE(answers()->count(), 2);
    m_server.route("POST", endpoint, Response::json("{}"));

    if (size < 0) {
        // Reports no useful size and never ends, so the page cannot rely on the file's size: it
        // has to stop reading once it passes the limit.
        m_page->nextFile = QStringLiteral("/dev/zero");
    } else {
        // Sparse: it takes no room on the disk, only reading it costs.
        m_page->nextFile = m_files->filePath(QStringLiteral("upload"));
        QFile file(m_page->nextFile);
        // The file is closed at the end of this block, before the click makes the page read it.
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(size));
    }
    auto *status = m_page->findChild<QLabel *>(statusName);
    findButton(m_page, buttonText)->click();
    // The size is accepted, so the whole file must arrive. The content is just zeros: here the
    // page checks the size and leaves judging the content to the server.
    if (refusal.isEmpty()) {
        QTRY_COMPARE(m_server.requests(endpoint).size(), 1);
        QCOMPARE(m_server.requests(endpoint).first().body.size(), size);
        return;
    }
    // Already set when click() returns, as the refusal involves no request.
    QCOMPARE(status->text(), refusal);
    roundTripProbe();
    QVERIFY(m_server.requests(endpoint).isEmpty());
}

void TestProfilePage::actionsNeedSession_data()
{
    QTest::addColumn<QString>("buttonText");
    QTest::addColumn<QString>("statusName");
    QTest::addColumn<bool>("afterLogout");
    // Three actions, each once without any login and once after a logout, make six rows.
    const struct
    {
        const char *name;
        const char *button;
        const char *status;
    } actions[] = { { "rename", "Change", "renameStatus" },
        { "skin", "Change skin...", "skinStatus" },
        { "model", "Change model...", "modelStatus" } };
    for (const auto &action : actions) {
        QTest::addRow("%s, never signed in", action.name)
            << action.button << action.status << false;
        QTest::addRow("%s, after logout", action.name) << action.button << action.status << true;
    }
}

void TestProfilePage::actionsNeedSession()
{
    QFETCH(QString, buttonText);
    QFETCH(QString, statusName);
    QFETCH(bool, afterLogout);

    m_server.route("GET", skinPath(UUID_A), answer(404));
    m_server.route("GET", modelPath(UUID_A), answer(404));
    m_server.route("POST", QStringLiteral("/auth/rename"), Response::json("{}"));
    m_server.route("POST", QStringLiteral("/skins/upload"), Response::json("{}"));
    m_server.route("POST", QStringLiteral("/models/upload"), Response::json("{}"));
    // The logout case needs an account first: the page is built signed in, finishes its fetches
    // and is then logged out.
    makePage(afterLogout);
    if (afterLogout) {
        QTRY_COMPARE(answers()->count(), 2);
        // A logout here takes the same two steps as elsewhere in these tests: the store is
        // emptied, then the client's signal tells the session and the page.
        SessionStore::get().clear();
        emit m_auth->loggedOut();
    }
    m_server.clearRequests();

    // A valid name and a readable file are at hand, so the missing session is the one thing that
    // can stop the action.
    nameField()->setText(QStringLiteral("Newname"));
    m_page->nextFile = writeFile(QStringLiteral("file.png"), solidPng(SKIN_RED));
    findButton(m_page, buttonText)->click();

    QCOMPARE(m_page->findChild<QLabel *>(statusName)->text(), QStringLiteral("Log in first."));
    // The session is checked before the dialog opens, so the user is not asked for a file that
    // could not be sent.
    QVERIFY(m_page->titles.isEmpty());
    roundTripProbe();
    QCOMPARE(m_server.requests().size(), 1);
}

void TestProfilePage::cancelledDialogChangesNothing_data()
{
    QTest::addColumn<QString>("buttonText");
    QTest::addColumn<QString>("title");
    QTest::newRow("skin") << "Change skin..."
                          << "Select skin";
    QTest::newRow("model") << "Change model..."
                           << "Select model";
}

void TestProfilePage::cancelledDialogChangesNothing()
{
    QFETCH(QString, buttonText);
    QFETCH(QString, title);

    m_server.route("GET", skinPath(UUID_A), pngAnswer(solidPng(SKIN_RED)));
    m_server.route("GET", modelPath(UUID_A), answer(200, modelWithCubes(1)));
    makePage(true);
    QTRY_COMPARE(answers()->count(), 2);
    m_server.clearRequests();

    // An empty path is what the page gets when the user cancels.
    m_page->nextFile.clear();
    findButton(m_page, buttonText)->click();
    QCOMPARE(m_page->titles, QStringList { title });
    // The texts from the first fetches must still stand: neither a started upload nor an error may
    // replace them.
    QCOMPARE(skinStatus()->text(), QStringLiteral("Skin active."));
    QCOMPARE(modelStatus()->text(), QStringLiteral("Custom model active (1 cubes)."));
    roundTripProbe();
    QCOMPARE(m_server.requests().size(), 1);
}

void TestProfilePage::renameSendsTrimmedName()
{
    m_server.route("GET", skinPath(UUID_A), answer(404));
    m_server.route("GET", modelPath(UUID_A), answer(404));
    m_server.route("POST", QStringLiteral("/auth/rename"), Response::json(R"({"ok":true})"));
    makePage(true);
    QTRY_COMPARE(answers()->count(), 2);

    QSignalSpy logins(m_session, &AccountSession::loggedIn);
    nameField()->setText(QStringLiteral(" \t Steve  "));
    findButton(m_page, QStringLiteral("Change"))->click();
    // No answer can have been handled yet, so this checks that a started rename shows no text of
    // its own.
    QVERIFY(renameStatus()->text().isEmpty());
    QTRY_COMPARE(renameStatus()->text(), QStringLiteral("Username updated."));

    const auto renames = m_server.requests(QStringLiteral("/auth/rename"));
    QCOMPARE(renames.size(), 1);
    QCOMPARE(renames.first().method, QByteArray("POST"));
    // The exact bytes: JSON indented by four spaces with a line feed at the end. The name is sent
    // without the blanks and the tab around it.
    QCOMPARE(renames.first().body, QByteArray("{\n    \"username\": \"Steve\"\n}\n"));
    QCOMPARE(renames.first().header("content-type"), QByteArray("application/json"));
    QCOMPARE(renames.first().header("authorization"), QByteArray("Bearer ") + TOKEN_A.toUtf8());

    // The new name is stored beside the old token and uuid. The server answered just ok, so the
    // page takes the name from what it sent.
    QCOMPARE(SessionStore::get().username(), QStringLiteral("Steve"));
    QCOMPARE(SessionStore::get().token(), TOKEN_A);
    QCOMPARE(SessionStore::get().uuid(), UUID_A);
    // A rename is announced as a login, with name and uuid; this is how other parts of the
    // launcher learn of it, as renameReachesSidebar checks.
    QCOMPARE(logins.count(), 1);
    QCOMPARE(logins.first(), (QVariantList { QStringLiteral("Steve"), UUID_A }));
    QCOMPARE(nameField()->text(), QStringLiteral("Steve"));
    QCOMPARE(uuidLabel()->text(), QStringLiteral("UUID: ") + UUID_A);
    // The page takes up its own login like any other: it fetches the appearance again.
    QTRY_COMPARE(m_server.requests(skinPath(UUID_A)).size(), 2);
}

void TestProfilePage::renameFailure_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected"); // empty: Qt's own text for the reply
    const QString taken = QStringLiteral("Taken");
    QTest::newRow("name taken") << taken << 409 << QByteArray(R"({"error":"That name is taken"})")
                                << "That name is taken";
    // Unlike a failed upload, a failed rename shows the error text alone and leaves out the
    // reasons.
    QTest::newRow("reasons are not shown")
        << taken << 400 << QByteArray(R"({"error":"Invalid name","reasons":["too short"]})")
        << "Invalid name";
    QTest::newRow("401 empty body") << taken << 401 << QByteArray() << QString();
    QTest::newRow("server error, HTML")
        << taken << 502 << QByteArray("<h1>Bad gateway</h1>") << QString();
    // The name goes onto the game's command line: one the server's rules refuse is not stored,
    // whatever the server answers.
    QTest::newRow("server takes a name of another form")
        << QStringLiteral("-XX:OnOutOfMemoryError=touch X") << 200 << QByteArray("{}")
        << "The server sent an invalid session.";
}

void TestProfilePage::renameFailure()
{
    QFETCH(QString, typed);
    QFETCH(int, code);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);

    m_server.route("GET", skinPath(UUID_A), answer(404));
    m_server.route("GET", modelPath(UUID_A), answer(404));
    m_server.route("POST", QStringLiteral("/auth/rename"), answer(code, body, "application/json"));
    // This runs before the page exists. The extra request has its own network manager, so the
    // count of 3 below still means two fetches and the rename.
    if (expected.isEmpty())
        expected = qtErrorFor("POST", QStringLiteral("/auth/rename"));
    makePage(true);
    QTRY_COMPARE(answers()->count(), 2);

    QSignalSpy logins(m_session, &AccountSession::loggedIn);
    nameField()->setText(typed);
    findButton(m_page, QStringLiteral("Change"))->click();
    QTRY_COMPARE(answers()->count(), 3);

    QCOMPARE(renameStatus()->text(), expected);
    QVERIFY(!expected.isEmpty());
    // The typed text stays, so the user can correct it, while the store keeps the old name and no
    // login is announced.
    QCOMPARE(nameField()->text(), typed);
    QCOMPARE(SessionStore::get().username(), QStringLiteral("Alex"));
    QCOMPARE(SessionStore::get().token(), TOKEN_A);
    QCOMPARE(SessionStore::get().uuid(), UUID_A);
    QCOMPARE(logins.count(), 0);
}

void TestProfilePage::noRedirectFollowed_data()
{
    // The value "fetch" needs no click, since building the page already sends both fetches.
    QTest::addColumn<QString>("action"); // "fetch", "rename" or the upload button's text
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("statusName");
    QTest::newRow("skin fetch") << "fetch" << skinPath(UUID_A) << "skinStatus";
    QTest::newRow("model fetch") << "fetch" << modelPath(UUID_A) << "modelStatus";
    QTest::newRow("rename") << "rename" << QStringLiteral("/auth/rename") << "renameStatus";
    QTest::newRow("skin upload") << "Change skin..." << QStringLiteral("/skins/upload")
                                 << "skinStatus";
    QTest::newRow("model upload") << "Change model..." << QStringLiteral("/models/upload")
                                  << "modelStatus";
}

// Answered with a redirect to another port, no account request goes there, with its bearer or
// without, and nothing it would have answered is taken.
void TestProfilePage::noRedirectFollowed()
{
    QFETCH(QString, action);
    QFETCH(QString, path);
    QFETCH(QString, statusName);
    TestServer elsewhere;
    QVERIFY(elsewhere.listen());
    // The other server would answer any method with a valid skin. Following the redirect would
    // thus show up twice: in its record and as a skin in the preview.
    elsewhere.route("*", path, pngAnswer(solidPng(SKIN_RED)));
    m_server.route("GET", skinPath(UUID_A), answer(404));
    m_server.route("GET", modelPath(UUID_A), answer(404));
    const bool fetch = action == QLatin1String("fetch");
    // Must come after the two 404 routes: in the fetch rows it replaces one of them, while the
    // other part of the look is still answered normally.
    m_server.route(fetch ? "GET" : "POST", path, Response::redirect(elsewhere.url(path)));
    makePage(true);
    QTRY_COMPARE(answers()->count(), 2);

    QSignalSpy logins(m_session, &AccountSession::loggedIn);
    if (action == QLatin1String("rename")) {
        nameField()->setText(QStringLiteral("Steve"));
        findButton(m_page, QStringLiteral("Change"))->click();
    } else if (!fetch) {
        m_page->nextFile = writeFile(QStringLiteral("upload"), solidPng(SKIN_RED));
        findButton(m_page, action)->click();
    }
    // A redirected fetch is already among the first two answers; a rename or an upload adds a
    // third.
    if (!fetch)
        QTRY_COMPARE(answers()->count(), 3);

    QCOMPARE(m_page->findChild<QLabel *>(statusName)->text(),
        QStringLiteral(
            "Request failed: the server answered with a redirect, which is not followed"));
    QCOMPARE(m_server.requests(path).size(), 1);
    QVERIFY(elsewhere.requests().isEmpty());
    QCOMPARE(SessionStore::get().username(), QStringLiteral("Alex"));
    QCOMPARE(logins.count(), 0);
    QVERIFY(!PreviewState::hasSkinOf(preview()));
}

void TestProfilePage::renameEmptyName()
{
    m_server.route("GET", skinPath(UUID_A), answer(404));
    m_server.route("GET", modelPath(UUID_A), answer(404));
    m_server.route("POST", QStringLiteral("/auth/rename"), Response::json("{}"));
    makePage(true);
    QTRY_COMPARE(answers()->count(), 2);

    // Blanks and a tab only, so nothing is left after trimming. The page refuses it without asking
    // the server.
    nameField()->setText(QStringLiteral(" \t  "));
    findButton(m_page, QStringLiteral("Change"))->click();
    QCOMPARE(renameStatus()->text(), QStringLiteral("Enter a username."));
    roundTripProbe();
    QVERIFY(m_server.requests(QStringLiteral("/auth/rename")).isEmpty());
}

void TestProfilePage::renameAnswerAfterLogout()
{
    m_server.route("GET", skinPath(UUID_A), answer(404));
    m_server.route("GET", modelPath(UUID_A), answer(404));
    Response slow = Response::json("{}");
    // Long enough for the logout below to come between the request and its answer.
    slow.delayMs = 300;
    m_server.route("POST", QStringLiteral("/auth/rename"), slow);
    makePage(true);
    QTRY_COMPARE(answers()->count(), 2);

    QSignalSpy logins(m_session, &AccountSession::loggedIn);
    nameField()->setText(QStringLiteral("Steve"));
    findButton(m_page, QStringLiteral("Change"))->click();
    // The rename has been sent by now, so the logout cannot take it back; the answer still arrives
    // and is counted as the third.
    SessionStore::get().clear();
    emit m_auth->loggedOut();
    QTRY_COMPARE(answers()->count(), 3);

    QCOMPARE(m_server.requests(QStringLiteral("/auth/rename")).size(), 1);
    // The text reports what the server did, and it did rename the account. What must not follow is
    // a stored session, a login signal or a name in the field.
    QCOMPARE(renameStatus()->text(), QStringLiteral("Username updated."));
    // The late answer must not sign the user back in.
    QVERIFY(SessionStore::get().token().isEmpty());
    QVERIFY(SessionStore::get().username().isEmpty());
    QCOMPARE(logins.count(), 0);
    QVERIFY(nameField()->text().isEmpty());
}

void TestProfilePage::logoutClearsAccount()
{
    m_server.route("GET", skinPath(UUID_A), pngAnswer(solidPng(SKIN_RED)));
    m_server.route("GET", modelPath(UUID_A), answer(200, modelWithCubes(3)));
    makePage(true);
    QTRY_COMPARE(answers()->count(), 2);
    // An empty name puts a text into the rename label without a request, so the checks below can
    // show that a logout leaves that label alone.
    nameField()->setText(QString());
    findButton(m_page, QStringLiteral("Change"))->click();
    QCOMPARE(renameStatus()->text(), QStringLiteral("Enter a username."));
    const qsizetype customFloats = PreviewState::floatsOf(preview());

    SessionStore::get().clear();
    emit m_auth->loggedOut();
    QVERIFY(nameField()->text().isEmpty());
    QVERIFY(uuidLabel()->text().isEmpty());
    QVERIFY(skinStatus()->text().isEmpty());
    QVERIFY(modelStatus()->text().isEmpty());
    QCOMPARE(renameStatus()->text(), QStringLiteral("Enter a username."));
    // The logout clears the texts but keeps skin and model in the preview. They go when another
    // account signs in, which nextAccountShowsDefaultLook checks.
    QVERIFY(PreviewState::hasSkinOf(preview()));
    QCOMPARE(PreviewState::floatsOf(preview()), customFloats);

    m_server.clearRequests();
    findButton(m_page, QStringLiteral("Refresh"))->click();
    roundTripProbe();
    QCOMPARE(m_server.requests().size(), 1);
}

void TestProfilePage::rejectedValidationClearsSession()
{
    m_server.route("GET", skinPath(UUID_A), pngAnswer(solidPng(SKIN_RED)));
    m_server.route("GET", modelPath(UUID_A), answer(404));
    m_server.route("POST", QStringLiteral("/auth/rename"), Response::json("{}"));
    makePage(true);
    QTRY_COMPARE(answers()->count(), 2);

    // A positive verdict on the page's own token must change nothing: the uuid stays, and the
    // refresh below still fetches both parts.
    emit m_auth->validationResult(true, TOKEN_A);
    QCOMPARE(uuidLabel()->text(), QStringLiteral("UUID: ") + UUID_A);
    findButton(m_page, QStringLiteral("Refresh"))->click();
    QTRY_COMPARE(answers()->count(), 4);

    // A verdict on a session that is no longer the page's says nothing about this one.
    emit m_auth->validationResult(false, TOKEN_B);
    QCOMPARE(uuidLabel()->text(), QStringLiteral("UUID: ") + UUID_A);

    emit m_auth->validationResult(false, TOKEN_A);
    // Rejection ends the session on the page but, unlike a logout, leaves the name and the
    // appearance texts in place.
    QVERIFY(uuidLabel()->text().isEmpty());
    QCOMPARE(nameField()->text(), QStringLiteral("Alex"));
    QCOMPARE(skinStatus()->text(), QStringLiteral("Skin active."));

    m_server.clearRequests();
    findButton(m_page, QStringLiteral("Change"))->click();
    // The name field still holds Alex, so this text shows that it is the session that is missing
    // and not the name.
    QCOMPARE(renameStatus()->text(), QStringLiteral("Log in first."));
    findButton(m_page, QStringLiteral("Refresh"))->click();
    roundTripProbe();
    QCOMPARE(m_server.requests().size(), 1);
}

void TestProfilePage::nextAccountShowsDefaultLook()
{
    m_server.route("GET", skinPath(UUID_A), pngAnswer(solidPng(SKIN_RED)));
    m_server.route("GET", modelPath(UUID_A), answer(200, modelWithCubes(3)));
    m_server.route("GET", skinPath(UUID_B), answer(404));
    m_server.route("GET", modelPath(UUID_B), answer(404));
    makePage(true);
    // Without a usable OpenGL the state checks still run; the window is shown and pixels are
    // counted only when the preview can draw.
    const bool drawn = SkinPreview3D::isAvailable();
    if (drawn)
        showPage();
    QTRY_COMPARE(answers()->count(), 2);
    QVERIFY(PreviewState::floatsOf(preview()) != defaultCharacterFloats());
    // The red must have been on screen before the account changes. Otherwise its absence at the
    // end would prove nothing.
    if (drawn)
        QTRY_VERIFY(countColour(preview()->grabFramebuffer(), SKIN_RED) > 200);

    SessionStore::get().clear();
    emit m_auth->loggedOut();
    signIn(QStringLiteral("Blair"), UUID_B, TOKEN_B);
    QTRY_COMPARE(answers()->count(), 4);

    QCOMPARE(skinStatus()->text(), QStringLiteral("No skin uploaded (default look)."));
    QCOMPARE(modelStatus()->text(), QStringLiteral("No custom model (default character)."));
    QCOMPARE(uuidLabel()->text(), QStringLiteral("UUID: ") + UUID_B);
    QCOMPARE(nameField()->text(), QStringLiteral("Blair"));
    QVERIFY(!PreviewState::hasSkinOf(preview()));
    QCOMPARE(PreviewState::floatsOf(preview()), defaultCharacterFloats());
    // Skipping ends the test at this point, so it has to come after all the checks that need no
    // picture.
    if (!drawn)
        QSKIP("no OpenGL 3.3 on this display: the preview's state was checked, not its picture");
    // Waits for the grey of a preview without an image first. Only then does a count of zero red
    // pixels mean that the old skin is gone, rather than that nothing has been drawn yet.
    QTRY_VERIFY(countColour(preview()->grabFramebuffer(), FLAT_GREY) > 200);
    QCOMPARE(countColour(preview()->grabFramebuffer(), SKIN_RED), 0);
}

void TestProfilePage::nextAccountWithFailingFetch()
{
    m_server.route("GET", skinPath(UUID_A), pngAnswer(solidPng(SKIN_RED)));
    m_server.route("GET", modelPath(UUID_A), answer(200, modelWithCubes(3)));
    // With 503 the page learns nothing about the second account's look, unlike with 404, which
    // would tell it that there is none.
    m_server.route("GET", skinPath(UUID_B), answer(503));
    m_server.route("GET", modelPath(UUID_B), answer(503));
    makePage(true);
    QTRY_COMPARE(answers()->count(), 2);
    // Makes sure there was a skin of the first account that could wrongly remain.
    QVERIFY(PreviewState::hasSkinOf(preview()));

    SessionStore::get().clear();
    emit m_auth->loggedOut();
    signIn(QStringLiteral("Blair"), UUID_B, TOKEN_B);
    QTRY_COMPARE(answers()->count(), 4);

    // Nothing is known about the new account's look, but it is not the previous account's.
    QVERIFY(!PreviewState::hasSkinOf(preview()));
    QCOMPARE(PreviewState::floatsOf(preview()), defaultCharacterFloats());
    QVERIFY(skinStatus()->text().isEmpty());
    QVERIFY(modelStatus()->text().isEmpty());
    // ... and the page says why nothing is shown.
    auto *error = m_page->findChild<QLabel *>(QStringLiteral("appearanceError"));
    QVERIFY(!error->isHidden());
    QCOMPARE(error->text(), QStringLiteral("Can't reach the server - appearance not loaded"));

    // A later refresh that gets through takes the note away.
    m_server.route("GET", skinPath(UUID_B), answer(404));
    m_server.route("GET", modelPath(UUID_B), answer(404));
    findButton(m_page, QStringLiteral("Refresh"))->click();
    // Four answers so far and two from this refresh. Both are 404, which still counts as having
    // reached the server.
    QTRY_COMPARE(answers()->count(), 6);
    QVERIFY(error->isHidden());
}

void TestProfilePage::lateAnswerOfPreviousAccount()
{
    Response slowSkin = pngAnswer(solidPng(SKIN_RED));
    // The second account's answers come without delay, so the first account's arrive last and
    // would overwrite them if the page did not check whose they are.
    slowSkin.delayMs = 400;
    Response slowModel = answer(200, modelWithCubes(3));
    slowModel.delayMs = 400;
    m_server.route("GET", skinPath(UUID_A), slowSkin);
    m_server.route("GET", modelPath(UUID_A), slowModel);
    m_server.route("GET", skinPath(UUID_B), answer(404));
    m_server.route("GET", modelPath(UUID_B), answer(404));
    makePage(true);

    SessionStore::get().clear();
    emit m_auth->loggedOut();
    signIn(QStringLiteral("Blair"), UUID_B, TOKEN_B);
    // Waits for all four, including the late pair. Stopping at two would end the test before the
    // case it is about.
    QTRY_COMPARE(answers()->count(), 4);

    QCOMPARE(m_server.requests(skinPath(UUID_A)).size(), 1);
    QCOMPARE(skinStatus()->text(), QStringLiteral("No skin uploaded (default look)."));
    QCOMPARE(modelStatus()->text(), QStringLiteral("No custom model (default character)."));
    QVERIFY(!PreviewState::hasSkinOf(preview()));
    QCOMPARE(PreviewState::floatsOf(preview()), defaultCharacterFloats());
}

// Shows the window on its account page, which is built then, and returns the page.
ProfilePage *TestProfilePage::openAccountPage(MainWindow &window)
{
    auto *pages = window.findChild<QStackedWidget *>();
    // The account page's place in the stack is index 4. A placeholder sits there until the page is
    // first shown, which is why the wait below tests the type of the widget and not just its
    // presence.
    pages->setCurrentIndex(4);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return nullptr;
    const bool built = QTest::qWaitFor(
        [pages] {
            return qobject_cast<ProfilePage *>(pages->widget(4)) != nullptr;
        },
        5000);
    // Gives null when the window never appears or the page is not built within 5 seconds; callers
    // must check for that before using it.
    return built ? qobject_cast<ProfilePage *>(pages->widget(4)) : nullptr;
}

void TestProfilePage::builtWhenFirstShown()
{
    LauncherServices windowServices;
    MainWindow window(&windowServices);
    auto *pages = window.findChild<QStackedWidget *>();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The first paint had no account page and no OpenGL preview to wait for.
    QVERIFY(!window.findChild<ProfilePage *>());
    QVERIFY(!window.findChild<SkinPreview3D *>());
    // The count is 6 both before and after the page is built: it takes the placeholder's place, so
    // the indexes of the other pages do not move.
    QCOMPARE(pages->count(), 6);

    QSignalSpy changed(pages, &QStackedWidget::currentChanged);
    pages->setCurrentIndex(4);
    QTRY_VERIFY(qobject_cast<ProfilePage *>(pages->widget(4)));
    QCOMPARE(pages->count(), 6);
    QCOMPARE(pages->currentIndex(), 4);
    QCOMPARE(pages->currentWidget(), pages->widget(4));
    QCOMPARE(window.findChildren<ProfilePage *>().size(), 1);
    // Built once: leaving and coming back keeps the same page.
    QWidget *built = pages->widget(4);
    pages->setCurrentIndex(0);
    pages->setCurrentIndex(4);
    QCOMPARE(pages->widget(4), built);
    QCOMPARE(window.findChildren<ProfilePage *>().size(), 1);
}

void TestProfilePage::renameReachesSidebar()
{
    m_server.route("GET", skinPath(UUID_A), answer(404));
    m_server.route("GET", modelPath(UUID_A), answer(404));
    // A whole window runs here and asks the server for more than the page does. The manifest
    // address is pointed at the test server too, so the one in the settings is not used.
    m_server.route("GET", QStringLiteral("/auth/validate"), Response::json("{}"));
    m_server.route("POST", QStringLiteral("/auth/rename"), Response::json("{}"));
    Settings::get().setManifestUrl(m_server.url(QStringLiteral("/manifest.json")).toString());
    // Saved before services and window are built, since the sidebar is expected to start out with
    // this name.
    SessionStore::get().save(TOKEN_A, QStringLiteral("Alex"), UUID_A);

    // Declared before the window, which holds a pointer to it: locals are destroyed in reverse
    // order, so the window goes first.
    LauncherServices windowServices;
    MainWindow window(&windowServices);
    ProfilePage *page = openAccountPage(window);
    QVERIFY(page);
    auto *sidebar = window.findChild<QWidget *>(QStringLiteral("sidebar"));
    QVERIFY(sidebar);
    // Found by its present text, markup included. The pointer is kept, so the checks below show
    // that this same label changes.
    QLabel *account =
        WidgetFinder::findByText<QLabel>(sidebar, QStringLiteral("Playing as <b>Alex</b>"));
    QVERIFY(account);
    // The bottom bar's status line; labels on the pages may share its style name.
    QLabel *status = nullptr;
    auto *pages = window.findChild<QStackedWidget *>();
    for (QLabel *label : window.findChildren<QLabel *>(QStringLiteral("status"))) {
        if (!pages->isAncestorOf(label))
            status = label;
    }
    QVERIFY(status);

    // What the window shows the moment the rename is taken up, before any later answer
    // (the manifest's, say) writes its own status.
    QString statusAtLogin;
    QString accountAtLogin;
    // Ends the connection when it is destroyed. It is declared after the two strings that the
    // lambda writes to, so it goes before them and no later signal can reach them.
    QObject context;
    // Slots run in the order they were connected. The window made its own connections when it was
    // built, so its labels are already up to date when this lambda reads them.
    connect(windowServices.session(),
        &AccountSession::loggedIn,
        &context,
        [&statusAtLogin, &accountAtLogin, status, account] {
            statusAtLogin = status->text();
            accountAtLogin = account->text();
        });

    page->findChild<QLineEdit *>(QStringLiteral("accountName"))
        ->setText(QStringLiteral(" Steve  "));
    findButton(page, QStringLiteral("Change"))->click();
    QTRY_COMPARE(page->findChild<QLabel *>(QStringLiteral("renameStatus"))->text(),
        QStringLiteral("Username updated."));

    QCOMPARE(accountAtLogin, QStringLiteral("Playing as <b>Steve</b>"));
    QCOMPARE(statusAtLogin, QStringLiteral("Logged in as Steve"));
    // Checked again after the rename is complete, to show that nothing set the label back in the
    // meantime.
    QCOMPARE(account->text(), QStringLiteral("Playing as <b>Steve</b>"));
    QCOMPARE(SessionStore::get().username(), QStringLiteral("Steve"));
    QCOMPARE(SessionStore::get().token(), TOKEN_A);
    const auto renames = m_server.requests(QStringLiteral("/auth/rename"));
    QCOMPARE(renames.size(), 1);
    QCOMPARE(renames.first().body, QByteArray("{\n    \"username\": \"Steve\"\n}\n"));
}

void TestProfilePage::pictureOfThePage()
{
    if (!SkinPreview3D::isAvailable())
        QSKIP("no OpenGL 3.3 on this display: no picture of the preview");
    m_server.route("GET", skinPath(UUID_A), pngAnswer(painterlySkin()));
    m_server.route("GET", modelPath(UUID_A), answer(404));
    m_server.route("GET", QStringLiteral("/auth/validate"), Response::json("{}"));
    Settings::get().setManifestUrl(m_server.url(QStringLiteral("/manifest.json")).toString());
    SessionStore::get().save(TOKEN_A, QStringLiteral("Alex"), UUID_A);

    // The look the launcher starts with.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    qApp->setStyleSheet(styleSheet());

    LauncherServices windowServices;
    MainWindow window(&windowServices);
    ProfilePage *page = openAccountPage(window);
    QVERIFY(page);

    auto *status = page->findChild<QLabel *>(QStringLiteral("skinStatus"));
    QTRY_COMPARE(status->text(), QStringLiteral("Skin active."));
    auto *view = page->findChild<SkinPreview3D *>();
    QVERIFY(view);
    // The torso colour from painterlySkin. It counts as present only where it is drawn without
    // shading.
    const QColor shirt(38, 150, 120);
    // The status text can be set before the preview has drawn the skin, so the picture is taken
    // only once the colour is really in the framebuffer.
    QTRY_VERIFY(countColour(view->grabFramebuffer(), shirt) > 200);

    const QImage picture = window.grab().toImage();
    // The directory is fixed when the tests are built and is created if it does not exist. A
    // picture from an earlier run is overwritten.
    const QString dir = QStringLiteral(TARNWICK_SCREENSHOT_DIR);
    QVERIFY(QDir().mkpath(dir));
    const QString path = dir + QStringLiteral("/account-page.png");
    QVERIFY(picture.save(path, "PNG"));

    // Reads the file back, so the checks below cover what was saved and not the image still in
    // memory.
    const QImage written(path);
    // grab() works in device pixels: with a ratio of 2 the picture is twice as wide and twice as
    // high as the window's size says.
    QCOMPARE(written.size(), window.size() * window.devicePixelRatio());
    // The preview's picture made it into the capture, not just the widgets around it.
    QVERIFY(countColour(written, shirt) > 200);
    qInfo("picture of the account page: %s", qPrintable(path));
    // The style sheet applies to the whole application, so it is taken off again for whatever runs
    // afterwards.
    qApp->setStyleSheet(QString());
}

TARNWICK_TEST_MAIN(TestProfilePage)
#include "tst_profilepage.moc"
