// The account page on a display without OpenGL (set up by the test's environment).
#include "base/account/accountsession.h"
#include "base/account/authclient.h"
#include "base/account/sessionstore.h"
#include "base/launcherservices.h"
#include "base/settings/settings.h"
#include "gui/account/profilepage.h"
#include "gui/preview/skinpreview3d.h"
#include "gui/window/mainwindow.h"
#include "gui/window/windowplacement.h"
#include "testenv.h"
#include "testserver.h"
#include "widgetfinder.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>

// Checks that the account page works when the 3D skin preview is unavailable. The first test
// builds the page alone against a local server and waits for its status labels; the second opens
// the whole main window and measures where the replacement note lies. Both write to the
// process-wide settings, and Qt Test runs the slots in declaration order, so the second sets its
// own addresses before building anything.
class TestProfilePageNoGL : public QObject
{
    Q_OBJECT

private slots:
    void pageWorksWithoutPreview();
    void noteInSightAtFirstSize();
};

void TestProfilePageNoGL::pageWorksWithoutPreview()
{
    QVERIFY(!SkinPreview3D::isAvailable());
    TestServer server;
    QVERIFY(server.listen());
    const QString uuid = QStringLiteral("9a8b7c6d-0000-4000-8000-123456789abc");
    // The body is no image, yet the test expects "Skin active." below, so that text must not
    // depend on decoding the picture.
    server.route("GET",
        QStringLiteral("/skins/") + uuid + QStringLiteral(".png"),
        TestServer::Response::json("not a png"));
    // The two entries in "elements" give the "(2 cubes)" expected below.
    server.route("GET",
        QStringLiteral("/models/") + uuid + QStringLiteral(".json"),
        TestServer::Response::json(R"({"elements":[{},{}]})"));
    Settings::get().setServerUrl(server.url().toString());
    SessionStore::get().save(QStringLiteral("nogl-token"), QStringLiteral("Kim"), uuid);

    QWidget window;
    // The window is declared after the server, so it and its child page are destroyed while the
    // server still exists.
    auto *page = new ProfilePage(new AccountSession(new AuthClient(&window), &window), &window);
    window.resize(900, 720);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // No OpenGL widget may sit in the window; a note stands in its place.
    QVERIFY(page->findChildren<SkinPreview3D *>().isEmpty());
    QVERIFY(WidgetFinder::findByText<QLabel>(page, SkinPreview3D::unavailableText()));

    auto *skin = page->findChild<QLabel *>(QStringLiteral("skinStatus"));
    auto *model = page->findChild<QLabel *>(QStringLiteral("modelStatus"));
    // Replies arrive through the event loop, so both labels are polled instead of compared once.
    QTRY_COMPARE(skin->text(), QStringLiteral("Skin active."));
    QTRY_COMPARE(model->text(), QStringLiteral("Custom model active (2 cubes)."));
    QVERIFY(!window.grab().isNull());
}

void TestProfilePageNoGL::noteInSightAtFirstSize()
{
    const QString closed = TestEnv::closedAddress();
    Settings::get().setManifestUrl(closed + QStringLiteral("/manifest.json"));
    Settings::get().setServerUrl(closed);
    LauncherServices services;
    MainWindow window(&services);
    window.resize(WindowPlacement::DESIGN_SIZE);
    auto *pages = window.findChild<QStackedWidget *>();
    pages->setCurrentIndex(int(Page::Account));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Polled because the stack may not hold the real page at once; the cast is repeated below to
    // keep the pointer.
    QTRY_VERIFY(qobject_cast<ProfilePage *>(pages->currentWidget()));
    auto *page = qobject_cast<ProfilePage *>(pages->currentWidget());
    QCOMPARE(window.size(), WindowPlacement::DESIGN_SIZE);

    auto *note = WidgetFinder::findByText<QLabel>(page, SkinPreview3D::unavailableText());
    QVERIFY(note);
    auto *scroll = page->findChild<QScrollArea *>();
    QVERIFY(scroll);
    // Scrolling would shift the mapped position: scrolled by 60, a note at y 700 would map to 640
    // and could wrongly seem in sight.
    QCOMPARE(scroll->verticalScrollBar()->value(), 0);
    // The note's whole box lies in the part of the page that shows, without scrolling.
    QWidget *viewport = scroll->viewport();
    const QRect seen(note->mapTo(viewport, QPoint(0, 0)), note->size());
    QVERIFY2(viewport->rect().contains(seen),
        qPrintable(QStringLiteral("note at %1,%2 %3x%4, page shows %5x%6")
                       .arg(seen.x())
                       .arg(seen.y())
                       .arg(seen.width())
                       .arg(seen.height())
                       .arg(viewport->width())
                       .arg(viewport->height())));
    // Geometry alone would also pass for a hidden note.
    QVERIFY(note->isVisibleTo(&window));
}

TARNWICK_TEST_MAIN(TestProfilePageNoGL)
#include "tst_profilepagenogl.moc"
