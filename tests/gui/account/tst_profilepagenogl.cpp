// The account page on a display without OpenGL (set up by the test's environment).
#include "base/account/authclient.h"
#include "gui/account/profilepage.h"
#include "base/settings/settings.h"
#include "gui/preview/skinpreview3d.h"
#include "testenv.h"
#include "testserver.h"
#include "widgetfinder.h"

#include <QLabel>

class TestProfilePageNoGL : public QObject
{
    Q_OBJECT

private slots:
    void pageWorksWithoutPreview();
};

void TestProfilePageNoGL::pageWorksWithoutPreview()
{
    QVERIFY(!SkinPreview3D::isAvailable());
    TestServer server;
    QVERIFY(server.listen());
    const QString uuid = QStringLiteral("9a8b7c6d-0000-4000-8000-123456789abc");
    server.route("GET",
        QStringLiteral("/skins/") + uuid + QStringLiteral(".png"),
        TestServer::Response::json("not a png"));
    server.route("GET",
        QStringLiteral("/models/") + uuid + QStringLiteral(".json"),
        TestServer::Response::json(R"({"elements":[{},{}]})"));
    Settings::get().setServerUrl(server.url().toString());
    Settings::get().setAuth(QStringLiteral("nogl-token"), QStringLiteral("Kim"), uuid);

    QWidget window;
    auto *page = new ProfilePage(new AuthClient(&window), &window);
    window.resize(900, 720);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // No OpenGL widget may sit in the window; a note stands in its place.
    QVERIFY(page->findChildren<SkinPreview3D *>().isEmpty());
    QVERIFY(WidgetFinder::findByText<QLabel>(page, SkinPreview3D::unavailableText()));

    auto *skin = page->findChild<QLabel *>(QStringLiteral("skinStatus"));
    auto *model = page->findChild<QLabel *>(QStringLiteral("modelStatus"));
    QTRY_COMPARE(skin->text(), QStringLiteral("Skin active."));
    QTRY_COMPARE(model->text(), QStringLiteral("Custom model active (2 cubes)."));
    QVERIFY(!window.grab().isNull());
}

TARNWICK_TEST_MAIN(TestProfilePageNoGL)
#include "tst_profilepagenogl.moc"
