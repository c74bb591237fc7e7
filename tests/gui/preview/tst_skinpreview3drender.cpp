/*
 * Draws the 3D preview on a real OpenGL context and compares pixels of the grabbed frame with
 * known colours. The helpers build skins and Blockbench models whose areas have telling colours,
 * and project() works out, apart from the widget's own drawing, which pixel a point of the
 * character must land on. A test typically makes a probe, hands it a skin and a model, waits in
 * ready() for window and context, then grabs a frame. The camera values must be set before that
 * grab and passed unchanged to project(), or the test looks at the wrong spot.
 */
#include "previewprobe.h"
#include "testenv.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMatrix4x4>
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QPainter>
#include <QSurfaceFormat>
#include <QVector3D>

#include <cmath>
#include <memory>

namespace {

// Expected wherever nothing is drawn; countNot() against it tells whether a frame shows anything
// at all.
const QColor BACKGROUND(11, 13, 20);
// Expected on a model that has neither a skin nor a texture of its own. It differs from the
// colours of the test images by more than closeTo() allows, so a missing image can't pass for one
// of them.
const QColor FLAT(90, 100, 120);

// Default leaves the widget's format alone. Core asks for 3.3 without the legacy functions, where
// drawing needs a vertex array object.
enum class Profile { Default, Core };

// Region colours of the test skin, by body part.
const QColor HEAD(230, 40, 40);
const QColor TORSO(40, 200, 60);
// Arms and legs have a colour per side, so a character drawn mirrored fails
// skinOnDefaultCharacter().
const QColor ARM_PLUS_X(40, 80, 230);
const QColor ARM_MINUS_X(240, 220, 30);
const QColor LEG_PLUS_X(220, 40, 220);
const QColor LEG_MINUS_X(30, 210, 220);

// A skin whose base-layer areas are solid colours per body part; the outer layer stays fully
// transparent, so only the base layer can show. scale 2 gives the 128 x 128 layout.
QByteArray testSkin(int scale)
{
    QImage image(64 * scale, 64 * scale, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels; without this fill the unpainted areas would be
    // random instead of see-through.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Takes coordinates of the 64 x 64 layout. With scale 2 the torso's area (16, 16, 24, 16)
    // becomes 48 x 32 pixels from (32, 32).
    const auto area = [&](int x, int y, int w, int h, const QColor &c) {
        painter.fillRect(x * scale, y * scale, w * scale, h * scale, c);
    };
    area(0, 0, 32, 16, HEAD);
    area(16, 16, 24, 16, TORSO);
    area(40, 16, 16, 16, ARM_PLUS_X);
    area(32, 48, 16, 16, ARM_MINUS_X);
    area(0, 16, 16, 16, LEG_PLUS_X);
    area(16, 48, 16, 16, LEG_MINUS_X);
    // The painter has to let go of the image before it is encoded.
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// The head's six image areas (8 x 8 x 8 at (0, 0)), each split so that a mirrored or turned
// face shows: the sides in a left and a right half, the top and bottom in quarters.
struct HeadArea
{
    const char *name;
    QRect texels; // in the 64 x 64 layout
    QColor colour;
};
// Any two colours here are further apart than closeTo() allows, so a pixel tells which area it
// came from. The names are keys: facesReadFromOutside_data() lists them and headColour() looks
// them up, so the spellings must agree.
const HeadArea HEAD_AREAS[] = {
    { "top, image top left", { 8, 0, 4, 4 }, QColor(250, 0, 0) },
    { "top, image top right", { 12, 0, 4, 4 }, QColor(0, 250, 0) },
    { "top, image bottom left", { 8, 4, 4, 4 }, QColor(0, 0, 250) },
    { "top, image bottom right", { 12, 4, 4, 4 }, QColor(250, 250, 0) },
    { "bottom, image top left", { 16, 0, 4, 4 }, QColor(250, 120, 120) },
    { "bottom, image top right", { 20, 0, 4, 4 }, QColor(120, 250, 120) },
    { "bottom, image bottom left", { 16, 4, 4, 4 }, QColor(120, 120, 250) },
    { "bottom, image bottom right", { 20, 4, 4, 4 }, QColor(250, 250, 160) },
    { "right side, left half", { 0, 8, 4, 8 }, QColor(250, 0, 250) },
    { "right side, right half", { 4, 8, 4, 8 }, QColor(0, 250, 250) },
    { "front, left half", { 8, 8, 4, 8 }, QColor(250, 130, 0) },
    { "front, right half", { 12, 8, 4, 8 }, QColor(130, 0, 250) },
    { "left side, left half", { 16, 8, 4, 8 }, QColor(0, 130, 60) },
    { "left side, right half", { 20, 8, 4, 8 }, QColor(130, 70, 20) },
    { "back, left half", { 24, 8, 4, 8 }, QColor(250, 170, 200) },
    { "back, right half", { 28, 8, 4, 8 }, QColor(60, 60, 130) },
};

// An unknown name gives an invalid colour, whose channels read as 0. Neither an area nor the
// background is that dark, so a misspelt name fails the comparison instead of passing.
QColor headColour(const char *name)
{
    for (const HeadArea &area : HEAD_AREAS) {
        if (qstrcmp(area.name, name) == 0)
            return area.colour;
    }
    return {};
}

// Everything outside the head's areas stays transparent. The view from below needs this: the torso
// stands between that camera and the underside of the head and would hide it if it were painted.
QImage headSkinImage()
{
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    for (const HeadArea &area : HEAD_AREAS)
        painter.fillRect(area.texels, area.colour);
    painter.end();
    return image;
}

// Encodes in memory, the form in which setSkin() takes an image and headModel() embeds one.
QByteArray pngOf(const QImage &image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// The head alone as a box-UV Blockbench model, carrying the same image as its texture.
QByteArray headModel()
{
    // Sixteen model units make one world unit: y 24 to 32 becomes 1.5 to 2.0, and -4 to 4 becomes
    // -0.25 to 0.25. That is where the default character has its head, so the same test points
    // serve both.
    QJsonObject cube { { QStringLiteral("box_uv"), true },
        { QStringLiteral("from"), QJsonArray { -4, 24, -4 } },
        { QStringLiteral("to"), QJsonArray { 4, 32, 4 } },
        { QStringLiteral("uv_offset"), QJsonArray { 0, 0 } },
        { QStringLiteral("uuid"), QStringLiteral("head") } };
    const QString source = QStringLiteral("data:image/png;base64,")
        + QString::fromLatin1(pngOf(headSkinImage()).toBase64());
    // The outliner names the cube by its uuid; a cube it doesn't name isn't drawn, as
    // modelWithoutCubes() checks. The resolution equals the image size, so one UV unit is one
    // pixel.
    QJsonObject root { { QStringLiteral("elements"), QJsonArray { cube } },
        { QStringLiteral("outliner"), QJsonArray { QStringLiteral("head") } },
        { QStringLiteral("resolution"),
            QJsonObject { { QStringLiteral("width"), 64 }, { QStringLiteral("height"), 64 } } },
        { QStringLiteral("textures"),
            QJsonArray { QJsonObject { { QStringLiteral("source"), source },
                { QStringLiteral("width"), 64 },
                { QStringLiteral("height"), 64 } } } } };
    return QJsonDocument(root).toJson();
}

// With one colour everywhere the result doesn't depend on the UV mapping, which is why
// bigCubeModel() can do without an offset and a resolution.
QByteArray solidPng(const QColor &colour)
{
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// One large cube round the camera's target, optionally with an embedded texture.
QByteArray bigCubeModel(const QByteArray &png, bool referenced = true)
{
    // In world units this spans -0.5 to 0.5 in x and z and 0 to 2 in y. Its middle is (0, 1, 0),
    // the camera's target, so the centre of the frame shows the cube from any angle.
    QJsonObject cube { { QStringLiteral("box_uv"), true },
        { QStringLiteral("from"), QJsonArray { -8, 0, -8 } },
        { QStringLiteral("to"), QJsonArray { 8, 32, 8 } },
        { QStringLiteral("uuid"), QStringLiteral("big") } };
    // With referenced false the outliner names a uuid that no element has: the model can still be
    // read, but there is nothing to draw.
    QJsonObject root { { QStringLiteral("elements"), QJsonArray { cube } },
        { QStringLiteral("outliner"),
            QJsonArray { referenced ? QStringLiteral("big") : QStringLiteral("nothing") } } };
    // An empty png leaves the textures key out altogether, the case in which FLAT is expected.
    if (!png.isEmpty()) {
        const QString source =
            QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
        root.insert(QStringLiteral("textures"),
            QJsonArray { QJsonObject { { QStringLiteral("source"), source } } });
    }
    return QJsonDocument(root).toJson();
}

// The tolerance of two steps per channel absorbs rounding on the way through the GPU: (42, 198,
// 60) still counts as TORSO (40, 200, 60), while (43, 200, 60) doesn't. Alpha is ignored.
bool closeTo(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) <= 2 && qAbs(a.green() - b.green()) <= 2
        && qAbs(a.blue() - b.blue()) <= 2;
}

// Used in failure messages, so that a wrong pixel can be matched to an area by its numbers.
QString name(const QColor &c)
{
    return QStringLiteral("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

// Where a world point lands in the widget, for the camera the preview is documented to use.
QPoint project(const QVector3D &point, float yaw, float pitch, float distance, const QSize &size)
{
    QMatrix4x4 projection;
    projection.perspective(45.0f, float(size.width()) / float(size.height()), 0.1f, 100.0f);
    QMatrix4x4 view;
    // The camera circles (0, 1, 0): yaw 0 puts it on +z, yaw pi / 2 on +x, and a positive pitch
    // raises it. Pitch 0.35 and distance 3.4 give about (0, 2.17, 3.19). The pitch must stay short
    // of a right angle, where the view direction would be parallel to the up vector.
    view.lookAt(QVector3D(distance * std::cos(pitch) * std::sin(yaw),
                    1.0f + distance * std::sin(pitch),
                    distance * std::cos(pitch) * std::cos(yaw)),
        QVector3D(0, 1, 0),
        QVector3D(0, 1, 0));
    // map() divides by w, which gives -1 to 1 across the widget. y is turned over because image
    // rows count downwards. From the camera at yaw 0, pitch 0.35 and distance 3.4, the point (0,
    // 1.75, 0.25) has y 0.514 here and lands at (140, 78) of a 280 x 320 frame.
    const QVector3D ndc = (projection * view).map(point);
    return QPoint(qRound((ndc.x() + 1.0f) * 0.5f * float(size.width())),
        qRound((1.0f - ndc.y()) * 0.5f * float(size.height())));
}

// A preview with a fixed camera, shown on screen.
std::unique_ptr<PreviewProbe> shownPreview(Profile profile)
{
    auto preview = std::make_unique<PreviewProbe>();
    // A QOpenGLWidget takes a format only until its context is made, so this has to come before
    // show().
    if (profile == Profile::Core) {
        QSurfaceFormat format;
        format.setVersion(3, 3);
        format.setProfile(QSurfaceFormat::CoreProfile);
        preview->setFormat(format);
    }
    // The view must not turn by itself: the tests pass yaw 0 to project() as a constant.
    preview->grabbed = true;
    preview->yaw = 0.0f;
    preview->resize(280, 320);
    preview->show();
    return preview;
}

// Zero means that the whole frame has the colour, within the tolerance of closeTo().
int countNot(const QImage &frame, const QColor &colour)
{
    int count = 0;
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            if (!closeTo(frame.pixelColor(x, y), colour))
                ++count;
        }
    }
    return count;
}

}

// Lets Qt Test carry the enum in a data column. The macro specialises a Qt template, so it stands
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Profile)

class TestSkinPreview3DRender : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void backgroundBeforeAnyModel_data();
    void backgroundBeforeAnyModel();
    void skinOnDefaultCharacter_data();
    void skinOnDefaultCharacter();
    void facesReadFromOutside_data();
    void facesReadFromOutside();
    void firstViewShowsFront();
    void skinChanges();
    void modelTextureUntilSkin();
    void modelWithoutCubes();
    void movesToAnotherWindow();
    void screenshot();

private:
    void addProfiles();
    bool ready(PreviewProbe &preview, Profile profile, QString *why);
};

void TestSkinPreview3DRender::initTestCase()
{
    // Qt Test runs no test function once this one has failed, so a display without OpenGL gives
    // one clear message instead of a row of failures.
    QVERIFY2(SkinPreview3D::isAvailable(), "this display offers no OpenGL 3.3 context");
}

void TestSkinPreview3DRender::addProfiles()
{
    QTest::addColumn<Profile>("profile");
    QTest::newRow("default format") << Profile::Default;
    QTest::newRow("core profile 3.3") << Profile::Core;
}

// Returns a bool instead of verifying here, because a failing QVERIFY2 leaves only the function it
// stands in; the caller has to make that check itself. why must not be null and is written only
// when the result is false.
bool TestSkinPreview3DRender::ready(PreviewProbe &preview, Profile profile, QString *why)
{
    if (!QTest::qWaitForWindowExposed(&preview)) {
        *why = QStringLiteral("window not exposed");
        return false;
    }
    // The first grab creates the context.
    if (preview.grabFramebuffer().isNull()) {
        *why = QStringLiteral("no framebuffer");
        return false;
    }
    // A driver may hand out another profile than the one asked for, and the core rows would then
    // pass without testing it. The context is there to ask because the grab above succeeded.
    if (profile == Profile::Core
        && preview.context()->format().profile() != QSurfaceFormat::CoreProfile) {
        *why = QStringLiteral("no core profile context");
        return false;
    }
    return true;
}

void TestSkinPreview3DRender::backgroundBeforeAnyModel_data()
{
    addProfiles();
}

void TestSkinPreview3DRender::backgroundBeforeAnyModel()
{
    QFETCH(Profile, profile);
    auto preview = shownPreview(profile);
    QString why;
    QVERIFY2(ready(*preview, profile, &why), qPrintable(why));

    const QImage frame = preview->grabFramebuffer();
    // A grabbed frame is measured in device pixels, so this also confirms a device pixel ratio of
    // 1, on which the constant pixel positions in other tests rest.
    QCOMPARE(frame.size(), QSize(280, 320));
    QCOMPARE(countNot(frame, BACKGROUND), 0);
    // Even an empty setModel() call makes the model valid, by choosing the default character; here
    // there was no call.
    QVERIFY(!preview->model.valid);
}

void TestSkinPreview3DRender::skinOnDefaultCharacter_data()
{
    QTest::addColumn<Profile>("profile");
    // Both sizes must give the same picture, since the layout is the same and only the texels are
    // finer.
    QTest::addColumn<int>("scale");
    QTest::newRow("default format, 64x64 skin") << Profile::Default << 1;
    QTest::newRow("default format, 128x128 skin") << Profile::Default << 2;
    QTest::newRow("core profile 3.3, 64x64 skin") << Profile::Core << 1;
}

void TestSkinPreview3DRender::skinOnDefaultCharacter()
{
    QFETCH(Profile, profile);
    QFETCH(int, scale);

    auto preview = shownPreview(profile);
    // Both setters run before the first grab, so the data has to be kept until there is a context
    // to upload it to.
    preview->setSkin(testSkin(scale));
    preview->setModel(QByteArray());
    QString why;
    QVERIFY2(ready(*preview, profile, &why), qPrintable(why));
    const QImage frame = preview->grabFramebuffer();

    // Seen from +z: the +x side is on the right of the picture.
    const struct
    {
        const char *part;
        QVector3D point; // centre of the part's side facing the camera
        QColor colour;
    } parts[] = {
        { "head", { 0.0f, 1.75f, 0.25f }, HEAD },
        { "torso", { 0.0f, 1.125f, 0.125f }, TORSO },
        { "arm +x", { 0.375f, 1.125f, 0.125f }, ARM_PLUS_X },
        { "arm -x", { -0.375f, 1.125f, 0.125f }, ARM_MINUS_X },
        { "leg +x", { 0.125f, 0.375f, 0.125f }, LEG_PLUS_X },
        { "leg -x", { -0.125f, 0.375f, 0.125f }, LEG_MINUS_X },
    };
    QPoint at[6];
    for (int i = 0; i < 6; ++i) {
        // These constants must match the probe's camera: yaw from shownPreview(), pitch and
        // distance as the widget starts with them. The arms land at about x 185 and x 95, the
        // torso at (140, 151).
        at[i] = project(parts[i].point, 0.0f, 0.35f, 3.4f, frame.size());
        const QColor seen = frame.pixelColor(at[i]);
        QVERIFY2(closeTo(seen, parts[i].colour),
            qPrintable(QStringLiteral("%1 at (%2, %3) shows %4")
                           .arg(QLatin1String(parts[i].part))
                           .arg(at[i].x())
                           .arg(at[i].y())
                           .arg(name(seen))));
    }
    // Holds the projected points against each other: the head at y 78 lies above the torso at y
    // 151, and the arms lie on either side of it.
    QVERIFY(at[0].y() < at[1].y());
    QVERIFY(at[2].x() > at[1].x() && at[3].x() < at[1].x());
    for (const QPoint &corner : { QPoint(2, 2), QPoint(277, 2), QPoint(2, 317), QPoint(277, 317) })
        QVERIFY(closeTo(frame.pixelColor(corner), BACKGROUND));
}

void TestSkinPreview3DRender::facesReadFromOutside_data()
{
    QTest::addColumn<bool>("asModel");
    QTest::addColumn<float>("yaw");
    QTest::addColumn<float>("pitch");
    // Points on the head's faces and the area each must show, as a player sees the character
    // from that side: its front faces -z, its right side is +x.
    QTest::addColumn<QList<QVector3D>>("points");
    QTest::addColumn<QStringList>("areas");

    const float pi = 3.14159265f;
    // At yaw pi the camera stands on -z and sees +x on the left, so x 0.125 belongs to the left
    // half of the front. At pi / 2 it stands on +x with -z on the right, so z 0.125 belongs to the
    // left half of that side. From above at yaw pi, +z points to the top of the picture.
    const struct
    {
        const char *side;
        float yaw;
        float pitch;
        QList<QVector3D> points;
        QStringList areas;
    } views[] = {
        { "front",
            pi,
            0.35f,
            { { 0.125f, 1.7f, -0.25f }, { -0.125f, 1.7f, -0.25f } },
            { QStringLiteral("front, left half"), QStringLiteral("front, right half") } },
        { "right side",
            pi / 2,
            0.35f,
            { { 0.25f, 1.7f, 0.125f }, { 0.25f, 1.7f, -0.125f } },
            { QStringLiteral("right side, left half"), QStringLiteral("right side, right half") } },
        { "left side",
            -pi / 2,
            0.35f,
            { { -0.25f, 1.7f, -0.125f }, { -0.25f, 1.7f, 0.125f } },
            { QStringLiteral("left side, left half"), QStringLiteral("left side, right half") } },
        { "back",
            0.0f,
            0.35f,
            { { -0.125f, 1.7f, 0.25f }, { 0.125f, 1.7f, 0.25f } },
            { QStringLiteral("back, left half"), QStringLiteral("back, right half") } },
        { "top, the front below",
            pi,
            1.35f,
            { { 0.125f, 2.0f, 0.125f },
                { -0.125f, 2.0f, 0.125f },
                { 0.125f, 2.0f, -0.125f },
                { -0.125f, 2.0f, -0.125f } },
            { QStringLiteral("top, image top left"),
                QStringLiteral("top, image top right"),
                QStringLiteral("top, image bottom left"),
                QStringLiteral("top, image bottom right") } },
        // The bottom is stored like the top: from below, its last rows meet the chin.
        { "bottom, the front above",
            pi,
            -1.35f,
            { { 0.125f, 1.5f, 0.125f },
                { -0.125f, 1.5f, 0.125f },
                { 0.125f, 1.5f, -0.125f },
                { -0.125f, 1.5f, -0.125f } },
            { QStringLiteral("bottom, image top left"),
                QStringLiteral("bottom, image top right"),
                QStringLiteral("bottom, image bottom left"),
                QStringLiteral("bottom, image bottom right") } },
    };
    // Six views, once as a skin and once as a model, make twelve rows. Both ways carry the same
    // image, so they share the expected areas.
    for (bool asModel : { false, true }) {
        for (const auto &view : views) {
            QTest::addRow("%s, %s", asModel ? "box-UV model" : "skin", view.side)
                << asModel << view.yaw << view.pitch << view.points << view.areas;
        }
    }
}

void TestSkinPreview3DRender::facesReadFromOutside()
{
    QFETCH(bool, asModel);
    QFETCH(float, yaw);
    QFETCH(float, pitch);
    QFETCH(QList<QVector3D>, points);
    QFETCH(QStringList, areas);

    auto preview = shownPreview(Profile::Default);
    preview->yaw = yaw;
    preview->pitch = pitch;
    // The skin is left empty for the model, as a skin would win over the model's own texture.
    if (asModel) {
        preview->setSkin(QByteArray());
        preview->setModel(headModel());
    } else {
        preview->setSkin(pngOf(headSkinImage()));
        preview->setModel(QByteArray());
    }
    QString why;
    QVERIFY2(ready(*preview, Profile::Default, &why), qPrintable(why));
    const QImage frame = preview->grabFramebuffer();
    for (qsizetype i = 0; i < points.size(); ++i) {
        // Yaw and pitch come from the row, the distance from the widget, which this test leaves as
        // it is.
        const QPoint at = project(points.at(i), yaw, pitch, preview->distance, frame.size());
        const QColor seen = frame.pixelColor(at);
        const QByteArray area = areas.at(i).toLatin1();
        QVERIFY2(closeTo(seen, headColour(area.constData())),
            qPrintable(QStringLiteral("%1 at (%2, %3) shows %4")
                           .arg(areas.at(i))
                           .arg(at.x())
                           .arg(at.y())
                           .arg(name(seen))));
    }
}

// Doesn't use shownPreview(), which would overwrite the starting yaw that is tested here.
void TestSkinPreview3DRender::firstViewShowsFront()
{
    auto preview = std::make_unique<PreviewProbe>();
    // Held still where it starts.
    preview->grabbed = true;
    preview->resize(280, 320);
    preview->show();
    preview->setSkin(pngOf(headSkinImage()));
    preview->setModel(QByteArray());
    QString why;
    QVERIFY2(ready(*preview, Profile::Default, &why), qPrintable(why));
    const QImage frame = preview->grabFramebuffer();
    // x 0 lies on the seam between the two halves of the front, so either colour is right.
    const QPoint at = project(
        { 0.0f, 1.7f, -0.25f }, preview->yaw, preview->pitch, preview->distance, frame.size());
    const QColor seen = frame.pixelColor(at);
    QVERIFY2(closeTo(seen, headColour("front, left half"))
            || closeTo(seen, headColour("front, right half")),
        qPrintable(name(seen)));
}

void TestSkinPreview3DRender::skinChanges()
{
    auto preview = shownPreview(Profile::Default);
    preview->setModel(QByteArray());
    QString why;
    QVERIFY2(ready(*preview, Profile::Default, &why), qPrintable(why));
    const QPoint torso = project({ 0.0f, 1.125f, 0.125f }, 0.0f, 0.35f, 3.4f, QSize(280, 320));

    QImage frame = preview->grabFramebuffer();
    QVERIFY2(closeTo(frame.pixelColor(torso), FLAT), qPrintable(name(frame.pixelColor(torso))));
    // Drawing clears dirty and setSkin() sets it again: the setter only marks the change, and the
    // next draw takes it up.
    QVERIFY(!preview->dirty);

    preview->setSkin(testSkin(1));
    QVERIFY(preview->dirty);
    frame = preview->grabFramebuffer();
    QVERIFY2(closeTo(frame.pixelColor(torso), TORSO), qPrintable(name(frame.pixelColor(torso))));

    // Bytes that are no image take the valid skin away again.
    preview->setSkin("garbage");
    frame = preview->grabFramebuffer();
    QVERIFY2(closeTo(frame.pixelColor(torso), FLAT), qPrintable(name(frame.pixelColor(torso))));
    // That is 12 boxes of 36 vertices: losing the skin costs the texture, not the geometry.
    QCOMPARE(preview->vertexCount, 432);
}

void TestSkinPreview3DRender::modelTextureUntilSkin()
{
    const QColor orange(250, 140, 20);
    const QColor purple(120, 30, 160);
    auto preview = shownPreview(Profile::Default);
    preview->setModel(bigCubeModel(solidPng(orange)));
    QString why;
    QVERIFY2(ready(*preview, Profile::Default, &why), qPrintable(why));
    // The middle of the 280 x 320 frame, where the camera's target lands.
    const QPoint centre(140, 160);

    QImage frame = preview->grabFramebuffer();
    QVERIFY2(closeTo(frame.pixelColor(centre), orange), qPrintable(name(frame.pixelColor(centre))));
    // One cube: 6 faces of 2 triangles with 3 corners each.
    QCOMPARE(preview->vertexCount, 36);

    // A skin wins over the model's own image, and the model stays.
    preview->setSkin(solidPng(purple));
    frame = preview->grabFramebuffer();
    QVERIFY2(closeTo(frame.pixelColor(centre), purple), qPrintable(name(frame.pixelColor(centre))));
    QCOMPARE(preview->vertexCount, 36);

    // Clearing the skin has to bring the model's texture back without another setModel(), so that
    // image must outlive the time a skin covers it.
    preview->setSkin(QByteArray());
    frame = preview->grabFramebuffer();
    QVERIFY2(closeTo(frame.pixelColor(centre), orange), qPrintable(name(frame.pixelColor(centre))));

    // Without any image the model is drawn in the flat colour.
    preview->setModel(bigCubeModel(QByteArray()));
    frame = preview->grabFramebuffer();
    QVERIFY2(closeTo(frame.pixelColor(centre), FLAT), qPrintable(name(frame.pixelColor(centre))));
}

void TestSkinPreview3DRender::modelWithoutCubes()
{
    auto preview = shownPreview(Profile::Default);
    preview->setSkin(testSkin(1));
    preview->setModel(bigCubeModel(QByteArray(), false));
    QString why;
    QVERIFY2(ready(*preview, Profile::Default, &why), qPrintable(why));
    // valid tells that the model could be read, not that it has anything to draw.
    QVERIFY(preview->model.valid);
    QCOMPARE(countNot(preview->grabFramebuffer(), BACKGROUND), 0);

    // The same widget draws again once a model has cubes.
    preview->setModel(bigCubeModel(QByteArray()));
    // A low bar, 1000 of 89600 pixels: it asks only that something is drawn, not where or in which
    // colour.
    QVERIFY(countNot(preview->grabFramebuffer(), BACKGROUND) > 1000);
}

void TestSkinPreview3DRender::movesToAnotherWindow()
{
    // A new top-level window gives the widget a new context; it must set itself up again.
    QWidget first;
    QWidget second;
    for (QWidget *window : { &first, &second })
        window->resize(280, 320);
    // Owned by its parent from setParent() on, first by one window and then by the other, whose
    // destructor deletes it.
    auto *preview = new PreviewProbe;
    preview->grabbed = true;
    preview->yaw = 0.0f;
    preview->setParent(&first);
    preview->resize(280, 320);
    preview->setSkin(testSkin(1));
    preview->setModel(QByteArray());
    first.show();
    QVERIFY(QTest::qWaitForWindowExposed(&first));
    const QPoint head = project({ 0.0f, 1.75f, 0.25f }, 0.0f, 0.35f, 3.4f, QSize(280, 320));
    QImage frame = preview->grabFramebuffer();
    QVERIFY2(closeTo(frame.pixelColor(head), HEAD), qPrintable(name(frame.pixelColor(head))));

    preview->setParent(&second);
    preview->resize(280, 320);
    // Changing the parent hides a widget, so it is shown again before its new window appears.
    preview->show();
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    frame = preview->grabFramebuffer();
    QVERIFY(preview->glReady);
    QVERIFY2(closeTo(frame.pixelColor(head), HEAD), qPrintable(name(frame.pixelColor(head))));
    // What belonged to the old context is gone, not left behind.
    QCOMPARE(preview->findChildren<QOpenGLShaderProgram *>().size(), 1);
}

void TestSkinPreview3DRender::screenshot()
{
    // The camera the user first sees, with the test skin.
    auto preview = std::make_unique<PreviewProbe>();
    // The yaw is left at its starting value, unlike in shownPreview().
    preview->grabbed = true;
    preview->resize(280, 320);
    preview->setSkin(testSkin(1));
    preview->setModel(QByteArray());
    preview->show();
    QString why;
    QVERIFY2(ready(*preview, Profile::Default, &why), qPrintable(why));
    const QImage frame = preview->grabFramebuffer();

    // Saved next to the test binary and before the pixel checks, so the picture is there to look
    // at when one of them fails.
    const QString path = QDir(QCoreApplication::applicationDirPath())
                             .filePath(QStringLiteral("preview-default-character.png"));
    QVERIFY(frame.save(path, "PNG"));
    // Read back from disk, so the checks below cover the written file and not just the frame in
    // memory.
    const QImage written(path);
    QCOMPARE(written.size(), frame.size());
    // From (1.80, 2.17, 2.64) the torso fills the centre; the corners stay background.
    QVERIFY2(closeTo(written.pixelColor(140, 160), TORSO),
        qPrintable(name(written.pixelColor(140, 160))));
    QVERIFY(closeTo(written.pixelColor(2, 2), BACKGROUND));
    qInfo("screenshot written to %s", qPrintable(path));
}

TARNWICK_TEST_MAIN(TestSkinPreview3DRender)
#include "tst_skinpreview3drender.moc"
