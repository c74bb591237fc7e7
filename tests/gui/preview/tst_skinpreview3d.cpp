/*
 * Exercises the 3D skin preview by reading its state through PreviewProbe: the baked vertices, the
 * images, the dirty flag and the camera. Models and skins go in as raw bytes, and the resulting
 * list of five floats a vertex (x, y, z, u, v) is compared with computed bounds, a vertex count or
 * the built-in character from defaultVertices(). Mouse and wheel input is sent as synthetic events
 * straight to the widget, so yaw, pitch and distance can be read on the next line. Only the
 * automatic turning needs a running event loop and the timer.
 */
#include "../../fixtures/preview/modelfiles.h"
#include "base/model/modelreader.h"
#include "previewprobe.h"
#include "testenv.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTimer>
#include <QWheelEvent>

#include <memory>

using namespace ModelFiles;

namespace {

using Probe = PreviewProbe;

// A PNG in one solid colour, so that any pixel tells which image was loaded.
QByteArray pngBytes(const QColor &colour, const QSize &size = QSize(64, 64))
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

// The image as a data address, the form in which the embedded textures of these model rows are
// given.
QString pngSource(const QColor &colour)
{
    return QStringLiteral("data:image/png;base64,")
        + QString::fromLatin1(pngBytes(colour).toBase64());
}

// Bakes the built-in character in a fresh widget, so comparisons follow the baking code and need
// no copied table of 2160 floats.
Floats defaultVertices()
{
    Probe reference;
    reference.bakeDefaultModel();
    return reference.model.vertices;
}

// A move has no button of its own, only the held ones in buttons; press and release name the left
// button. sendEvent() delivers at once and takes no ownership, so the event may live on the stack.
void sendMouse(QWidget *w, QEvent::Type type, const QPointF &pos, Qt::MouseButtons buttons)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, pos, w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}

// The angle is Qt's angleDelta in eighths of a degree, 120 for a usual wheel notch; positive turns
// forward. The pixel delta is left empty, so the angle is all the widget gets.
void sendWheel(QWidget *w, int angle)
{
    const QPointF pos(50, 50);
    QWheelEvent event(pos,
        w->mapToGlobal(pos),
        QPoint(),
        QPoint(0, angle),
        Qt::NoButton,
        Qt::NoModifier,
        Qt::NoScrollPhase,
        false);
    QCoreApplication::sendEvent(w, &event);
}

}

// Each test builds its own Probe, so no camera or image state passes from one row to the next.
class TestSkinPreview3D : public QObject
{
    Q_OBJECT

private slots:
    void freshWidget();
    void defaultCharacter_data();
    void defaultCharacter();
    void readerOutcome_data();
    void readerOutcome();
    void setterIndependence();
    void skinSizeBounded_data();
    void skinSizeBounded();
    void modelDrawingTooManyCubes();
    void drag_data();
    void drag();
    void wheel_data();
    void wheel();
    void autoTurnPausesWhileHeld();
};

// Before setModel() there is no geometry at all, not even the built-in character, yet the timer
// already runs although the widget was never shown.
void TestSkinPreview3D::freshWidget()
{
    Probe preview;
    QVERIFY(!preview.model.valid);
    QVERIFY(preview.model.vertices.isEmpty());
    QVERIFY(!preview.hasSkin);
    QVERIFY(!preview.hasModelTexture);
    QVERIFY(preview.minimumSize().width() >= 280);
    QCOMPARE(preview.minimumSize(), QSize(280, 320));
    QVERIFY(preview.timer->isActive());
    // 16 ms gives about 60 ticks a second.
    QCOMPARE(preview.timer->interval(), 16);
}

// Each body part takes 72 vertices: a base and an outer layer of 36, which is 6 faces of 2
// triangles with 3 corners. So firstVertex climbs by 72, and the last part ends at 360 + 72 = 432.
void TestSkinPreview3D::defaultCharacter_data()
{
    QTest::addColumn<int>("firstVertex");
    QTest::addColumn<Floats>("from"); // model pixels
    QTest::addColumn<Floats>("to");
    QTest::addColumn<QPointF>("base"); // image origin, 128-texel space
    QTest::addColumn<QPointF>("outer");
    // There are two texels to a model pixel. The torso is 8 wide, 12 high and 4 deep: (2 * 4 + 2 *
    // 8) * 2 = 48 across and (4 + 12) * 2 = 32 down.
    QTest::addColumn<Floats>("extent"); // texels across and down: 2D + 2W, D + H

    QTest::newRow("head") << 0 << Floats { -4, 24, -4 } << Floats { 4, 32, 4 } << QPointF(0, 0)
                          << QPointF(64, 0) << Floats { 64, 32 };
    QTest::newRow("torso") << 72 << Floats { -4, 12, -2 } << Floats { 4, 24, 2 } << QPointF(32, 32)
                           << QPointF(32, 64) << Floats { 48, 32 };
    QTest::newRow("arm +x") << 144 << Floats { 4, 12, -2 } << Floats { 8, 24, 2 } << QPointF(80, 32)
                            << QPointF(80, 64) << Floats { 32, 32 };
    QTest::newRow("arm -x") << 216 << Floats { -8, 12, -2 } << Floats { -4, 24, 2 }
                            << QPointF(64, 96) << QPointF(96, 96) << Floats { 32, 32 };
    QTest::newRow("leg +x") << 288 << Floats { 0, 0, -2 } << Floats { 4, 12, 2 } << QPointF(0, 32)
                            << QPointF(0, 64) << Floats { 32, 32 };
    QTest::newRow("leg -x") << 360 << Floats { -4, 0, -2 } << Floats { 0, 12, 2 } << QPointF(32, 96)
                            << QPointF(0, 96) << Floats { 32, 32 };
}

void TestSkinPreview3D::defaultCharacter()
{
    QFETCH(int, firstVertex);
    QFETCH(Floats, from);
    QFETCH(Floats, to);
    QFETCH(QPointF, base);
    QFETCH(QPointF, outer);
    QFETCH(Floats, extent);

    Probe preview;
    // Cleared first, so that the check below shows the baking itself sets it.
    preview.dirty = false;
    preview.bakeDefaultModel();
    QVERIFY(preview.model.valid);
    QVERIFY(preview.dirty);
    const Floats &v = preview.model.vertices;
    QCOMPARE(v.size(), 432 * 5);

    const int first = firstVertex;
    // Sixteen model pixels make one unit: the head's 24 to 32 becomes 1.5 to 2.0. The three minima
    // come first, then the three maxima.
    const Floats baseWant = {
        from[0] / 16, from[1] / 16, from[2] / 16, to[0] / 16, to[1] / 16, to[2] / 16
    };
    // The outer layer stands out a quarter of a model pixel on each side, 0.015625 units, so the
    // head's x runs to 0.265625 instead of 0.25.
    const float grow = 0.25f / 16;
    const Floats outerWant = { baseWant[0] - grow,
        baseWant[1] - grow,
        baseWant[2] - grow,
        baseWant[3] + grow,
        baseWant[4] + grow,
        baseWant[5] + grow };
    QVERIFY2(sameFloats(bounds(v, first, 36), baseWant), "base layer bounds");
    QVERIFY2(sameFloats(bounds(v, first + 36, 36), outerWant), "outer layer bounds");

    // Both layers use the image areas of the uninflated box.
    const QPointF origins[2] = { base, outer };
    for (int layer = 0; layer < 2; ++layer) {
        // Start values lie outside 0..1 on the far side, so the first vertex replaces all four.
        float uLo = 2, uHi = -1, vLo = 2, vHi = -1;
        for (int i = first + layer * 36; i < first + layer * 36 + 36; ++i) {
            // Offsets 3 and 4 within the five floats are u and v.
            uLo = qMin(uLo, v.at(i * 5 + 3));
            uHi = qMax(uHi, v.at(i * 5 + 3));
            vLo = qMin(vLo, v.at(i * 5 + 4));
            vHi = qMax(vHi, v.at(i * 5 + 4));
        }
        const QPointF o = origins[layer];
        // v runs upwards while image rows run downwards, so the top edge is the larger v and vHi
        // comes before vLo. For the torso's outer layer at (32, 64) with 48 x 32 texels, u is 0.25
        // to 0.625 and v falls from 0.5 to 0.25.
        QVERIFY2(sameFloats({ uLo, uHi, vHi, vLo },
                     { float(o.x()) / 128,
                         (float(o.x()) + extent[0]) / 128,
                         1 - float(o.y()) / 128,
                         1 - (float(o.y()) + extent[1]) / 128 }),
            qPrintable(QStringLiteral("layer %1 image area u %2..%3 v %4..%5")
                           .arg(layer)
                           .arg(uLo)
                           .arg(uHi)
                           .arg(vLo)
                           .arg(vHi)));
    }
}

// A model ends in one of three ways: its own cubes, the built-in character when the file is
// refused, or zero vertices when the file is accepted but draws nothing. The texture is judged
// separately, so it can be present with any shape. vertexCount is ignored where the built-in
// character is expected.
void TestSkinPreview3D::readerOutcome_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("defaultCharacter");
    QTest::addColumn<int>("vertexCount"); // when not the default character
    QTest::addColumn<bool>("modelTexture");

    const QJsonArray one { cubeA() };
    const QJsonArray two { cubeA(), cubeB() };
    const QString red = pngSource(Qt::red);
    const QJsonObject redTexture { { QStringLiteral("textures"),
        QJsonArray { textureEntry(red) } } };

    QTest::newRow("empty bytes") << QByteArray() << true << 0 << false;
    QTest::newRow("not json") << QByteArray("{ \"elements\": [") << true << 0 << false;
    QTest::newRow("root is an array") << QJsonDocument(
        QJsonArray { QJsonObject { { QStringLiteral("elements"),
            one } } }).toJson() << true
                                      << 0 << false;
    QTest::newRow("elements missing")
        << bytes({ { QStringLiteral("outliner"), QJsonArray { CUBE_A } } }) << true << 0 << false;
    QTest::newRow("elements not an array")
        << bytes({ { QStringLiteral("elements"), cubeA() } }) << true << 0 << false;
    // No elements at all counts as a refused file, unlike the outliner rows at the end, which are
    // accepted and draw nothing.
    QTest::newRow("elements empty") << modelFile({}) << true << 0 << false;

    // A cube from a file has one layer, so 36 vertices and not 72.
    QTest::newRow("one cube") << modelFile(one) << false << 36 << false;
    QTest::newRow("two cubes") << modelFile(two, QJsonArray { CUBE_A, CUBE_B }) << false << 72
                               << false;

    // Without a texture entry the resolution sets W = 2 x width.
    QTest::newRow("resolution 64x64")
        << modelFile(one, QJsonArray { CUBE_A }, resolution(64, 64)) << false << 36 << false;
    // 2 x 128 = 256 is above the limit of 128 and the model is refused; 2 x 64 = 128 in the row
    // before just fits.
    QTest::newRow("resolution 128x128 without texture")
        << modelFile(one, QJsonArray { CUBE_A }, resolution(128, 128)) << true << 0 << false;
    // The first whole width past the limit: 2 x 65 = 130.
    QTest::newRow("resolution 65 wide")
        << modelFile(one, QJsonArray { CUBE_A }, resolution(65, 16)) << true << 0 << false;
    QTest::newRow("huge resolution")
        << modelFile(one, QJsonArray { CUBE_A }, resolution(1e12, 1e12)) << true << 0 << false;
    QTest::newRow("tiny resolution")
        << modelFile(one, QJsonArray { CUBE_A }, resolution(0.25, 0.25)) << true << 0 << false;
    // A width that is zero, negative or no number is treated as if none were given, so the cube is
    // still drawn in this row and the next two.
    QTest::newRow("resolution width 0")
        << modelFile(one, QJsonArray { CUBE_A }, resolution(0, {})) << false << 36 << false;
    QTest::newRow("resolution width negative")
        << modelFile(one, QJsonArray { CUBE_A }, resolution(-8, {})) << false << 36 << false;
    QTest::newRow("resolution width as text")
        << modelFile(one, QJsonArray { CUBE_A }, resolution(QStringLiteral("512"), {})) << false
        << 36 << false;

    // A texture entry's width is taken as it is, not doubled, and wins over the resolution: 128
    // fits, where the same resolution alone gave 256.
    QJsonObject big = resolution(128, 128);
    big.insert(QStringLiteral("textures"), QJsonArray { textureEntry(QString(), 128, 128) });
    QTest::newRow("resolution 128x128 with a 128x128 texture")
        << modelFile(one, QJsonArray { CUBE_A }, big) << false << 36 << false;
    // 129 is one past the limit, so the shape falls back, yet the embedded image is kept.
    QTest::newRow("texture wider than 128") << modelFile(one,
        QJsonArray { CUBE_A },
        { { QStringLiteral("textures"), QJsonArray { textureEntry(red, 129, 64) } } })
                                            << true << 0 << true;
    // Unlike a resolution of width 0, a texture of width 0 refuses the model.
    QTest::newRow("texture width 0") << modelFile(one,
        QJsonArray { CUBE_A },
        { { QStringLiteral("textures"), QJsonArray { textureEntry(QString(), 0, 64) } } })
                                     << true << 0 << false;
    // Cut down to 300, this width would be over the limit and refuse the model; the 36 vertices
    // show it is passed over instead.
    QTest::newRow("texture width not whole is ignored") << modelFile(one,
        QJsonArray { CUBE_A },
        { { QStringLiteral("textures"), QJsonArray { textureEntry(QString(), 300.5, 300.5) } } })
                                                        << false << 36 << false;
    // The second entry has both an image and a width over the limit. Neither has an effect, or the
    // row would end in the built-in character or a texture.
    QTest::newRow("only the first texture counts") << modelFile(one,
        QJsonArray { CUBE_A },
        { { QStringLiteral("textures"),
            QJsonArray { textureEntry(QString()), textureEntry(red, 4096, 4096) } } })
                                                   << false << 36 << false;

    QTest::newRow("embedded png") << modelFile(one, QJsonArray { CUBE_A }, redTexture) << false
                                  << 36 << true;
    // The payload is a good PNG, so it is the prefix alone that rules the image out.
    QTest::newRow("jpeg data prefix") << modelFile(one,
        QJsonArray { CUBE_A },
        { { QStringLiteral("textures"),
            QJsonArray { textureEntry(QStringLiteral("data:image/jpeg;base64,")
                + QString::fromLatin1(pngBytes(Qt::red).toBase64())) } } })
                                      << false << 36 << false;
    // The prefix is compared with regard to case.
    QTest::newRow("prefix in other case") << modelFile(one,
        QJsonArray { CUBE_A },
        { { QStringLiteral("textures"),
            QJsonArray { textureEntry(QStringLiteral("DATA:image/png;base64,")
                + QString::fromLatin1(pngBytes(Qt::red).toBase64())) } } })
                                          << false << 36 << false;
    // A texture that cannot be loaded costs only the texture; the cube stays.
    QTest::newRow("base64 that is no png") << modelFile(one,
        QJsonArray { CUBE_A },
        { { QStringLiteral("textures"),
            QJsonArray { textureEntry(QStringLiteral("data:image/png;base64,aGVsbG8=")) } } })
                                           << false << 36 << false;
    // Characters outside the Base64 alphabet are skipped, as line breaks in pasted data are.
    QString wrapped = red;
    // The prefix is 22 characters long, so positions 40 and 60 both fall inside the Base64 part.
    wrapped.insert(40, QStringLiteral("\n"));
    wrapped.insert(60, QStringLiteral("*"));
    QTest::newRow("base64 with stray characters") << modelFile(one,
        QJsonArray { CUBE_A },
        { { QStringLiteral("textures"), QJsonArray { textureEntry(wrapped) } } })
                                                  << false << 36 << true;

    // A hundred good cubes with the uuids 0 to 99, and a bad one put in at index 57. A single bad
    // element refuses the whole file; it is not just skipped.
    QJsonArray manyWithOneBad;
    for (int i = 0; i < 100; ++i)
        manyWithOneBad.append(with(cubeA(), QStringLiteral("uuid"), QString::number(i)));
    manyWithOneBad.insert(57, with(cubeB(), QStringLiteral("box_uv"), false));
    QTest::newRow("one box_uv false among a hundred")
        << modelFile(manyWithOneBad, QJsonArray { QStringLiteral("0"), CUBE_B }) << true << 0
        << false;
    // box_uv has to be present and a real true: leaving it out or writing it as text counts the
    // same as false.
    QTest::newRow("box_uv missing")
        << modelFile(QJsonArray { without(cubeA(), QStringLiteral("box_uv")) }) << true << 0
        << false;
    QTest::newRow("box_uv as text")
        << modelFile(QJsonArray { with(cubeA(), QStringLiteral("box_uv"), QStringLiteral("true")) })
        << true << 0 << false;
    QTest::newRow("element not an object")
        << modelFile(QJsonArray { cubeA(), 7 }) << true << 0 << false;
    // from and to need exactly three entries; fewer, more or none refuses the file.
    QTest::newRow("from with two entries")
        << modelFile(QJsonArray { with(cubeA(), QStringLiteral("from"), QJsonArray { 0, 0 }) })
        << true << 0 << false;
    QTest::newRow("to with four entries")
        << modelFile(QJsonArray { with(cubeA(), QStringLiteral("to"), QJsonArray { 1, 1, 1, 1 }) })
        << true << 0 << false;
    QTest::newRow("to missing") << modelFile(QJsonArray { without(cubeA(), QStringLiteral("to")) })
                                << true << 0 << false;
    // The image is taken even when the cubes are refused, so the built-in character goes together
    // with the file's texture.
    QTest::newRow("embedded png survives a bad cube") << modelFile(
        QJsonArray { with(cubeA(), QStringLiteral("box_uv"), false) },
        QJsonArray { CUBE_A },
        redTexture) << true << 0 << true;

    // The outliner decides which elements are drawn. With none, or none that leads to an element,
    // the model is valid but empty, and the built-in character does not step in.
    QTest::newRow("outliner missing")
        << modelFile(one, QJsonValue::Undefined) << false << 0 << false;
    QTest::newRow("outliner not an array")
        << modelFile(one, QJsonObject { { QStringLiteral("children"), QJsonArray { CUBE_A } } })
        << false << 0 << false;
    QTest::newRow("outliner names no element")
        << modelFile(one, QJsonArray { QStringLiteral("nobody") }) << false << 0 << false;
    // The group's own name is no reference, even when it equals an element's identifier.
    QTest::newRow("group without children")
        << modelFile(one, QJsonArray { QJsonObject { { QStringLiteral("name"), CUBE_A } } })
        << false << 0 << false;
}

// Loads a textured model first and the row's model second, so leftovers from the first would show
// in the vertices, the flag or the image.
void TestSkinPreview3D::readerOutcome()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, defaultCharacter);
    QFETCH(int, vertexCount);
    QFETCH(bool, modelTexture);

    Probe preview;
    // Whatever an earlier model left behind must not survive.
    preview.setModel(modelFile(QJsonArray { cubeA() },
        QJsonArray { CUBE_A },
        { { QStringLiteral("textures"), QJsonArray { textureEntry(pngSource(Qt::blue)) } } }));
    QVERIFY(preview.hasModelTexture);
    preview.dirty = false;

    preview.setModel(json);
    // Holds for refused files too, since the built-in character takes their place.
    QVERIFY(preview.model.valid);
    QVERIFY(preview.dirty);
    if (defaultCharacter)
        QCOMPARE(preview.model.vertices, defaultVertices());
    else
        QCOMPARE(preview.model.vertices.size(), vertexCount * 5);
    // The flag and the image must agree: without a model texture the image is null, not just
    // unused.
    QCOMPARE(preview.hasModelTexture, modelTexture);
    QCOMPARE(preview.modelTexture.isNull(), !modelTexture);
    // Red is the row's texture; blue here would mean the earlier model's image was still in place.
    if (modelTexture)
        QCOMPARE(preview.modelTexture.pixelColor(3, 3), QColor(Qt::red));
}

// Skin and model are separate inputs: setting or dropping one must leave the other alone, while
// each change marks the preview dirty for the next drawing.
void TestSkinPreview3D::setterIndependence()
{
    Probe preview;
    const QByteArray model = readFixture(QStringLiteral("two_cubes.bbmodel"));
    preview.setModel(model);
    const Floats vertices = preview.model.vertices;
    QCOMPARE(vertices.size(), 72 * 5);

    preview.dirty = false;
    // An odd size on purpose: the skin is kept at 3 x 5, neither refused nor scaled.
    preview.setSkin(pngBytes(Qt::green, QSize(3, 5)));
    QVERIFY(preview.hasSkin);
    QVERIFY(preview.dirty);
    QCOMPARE(preview.skin.size(), QSize(3, 5));
    QCOMPARE(preview.model.vertices, vertices);

    // An empty model brings the built-in character back, and the green skin survives it.
    preview.setModel(QByteArray());
    QVERIFY(preview.hasSkin);
    QCOMPARE(preview.skin.pixelColor(1, 1), QColor(Qt::green));
    QCOMPARE(preview.model.vertices, defaultVertices());

    preview.dirty = false;
    // Bytes that do not load drop the earlier skin instead of leaving it in place; empty bytes
    // further down do the same.
    preview.setSkin("not a png at all");
    QVERIFY(!preview.hasSkin);
    QVERIFY(preview.skin.isNull());
    QVERIFY(preview.dirty);
    QCOMPARE(preview.model.vertices, defaultVertices());

    preview.setSkin(pngBytes(Qt::green));
    QVERIFY(preview.hasSkin);
    preview.setSkin(QByteArray());
    QVERIFY(!preview.hasSkin);
    QVERIFY(preview.skin.isNull());
}

void TestSkinPreview3D::skinSizeBounded_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("taken");
    // Taken from the class, so the rows at the bound and one past it follow when the limit
    // changes. Width and height are each tried alone, with the other side at 1.
    const int side = SkinPreview3D::MAX_SKIN_SIDE;
    QTest::newRow("64x64") << QSize(64, 64) << true;
    QTest::newRow("at the bound") << QSize(side, side) << true;
    QTest::newRow("one column too wide") << QSize(side + 1, 1) << false;
    QTest::newRow("one row too tall") << QSize(1, side + 1) << false;
    QTest::newRow("5000x5000") << QSize(5000, 5000) << false;
}

void TestSkinPreview3D::skinSizeBounded()
{
    QFETCH(QSize, size);
    QFETCH(bool, taken);
    // One bit a pixel keeps even the huge image small to make; its header is what counts.
    QImage image(size, QImage::Format_Mono);
    image.fill(1);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(image.save(&buffer, "PNG"));

    // The static check and setSkin() must agree on the same bytes: what the one calls too large,
    // the other does not take.
    QCOMPARE(SkinPreview3D::isSkinTooLarge(png), !taken);
    Probe preview;
    // A good skin goes in first, so a refused one is seen to clear it, not merely to leave an
    // empty preview empty.
    preview.setSkin(pngBytes(Qt::green));
    QVERIFY(preview.hasSkin);
    preview.setSkin(png);
    QCOMPARE(preview.hasSkin, taken);
    // A null QImage reports its size as 0 x 0.
    QCOMPARE(preview.skin.size(), taken ? size : QSize(0, 0));
}

void TestSkinPreview3D::modelDrawingTooManyCubes()
{
    QJsonArray outliner;
    // The <= adds one reference more than the limit. All of them name the same single cube, so it
    // is the references that are counted, not the elements.
    for (int i = 0; i <= ModelReader::MAX_CUBE_REFERENCES; ++i)
        outliner.append(CUBE_A);
    Probe preview;
    preview.setModel(modelFile(QJsonArray { cubeA() }, outliner));
    QVERIFY(preview.model.valid);
    QCOMPARE(preview.model.vertices, defaultVertices());
}

// A pixel of drag turns by 0.01 radians, sideways for yaw and up or down for pitch. Pitch starts
// at 0.35 and is held between -1.4 and 1.4. In the row with steps, x goes 20, 60, 0, 80, a net 60
// pixels or 0.6, and y returns to its start.
void TestSkinPreview3D::drag_data()
{
    QTest::addColumn<QPointF>("press");
    QTest::addColumn<QList<QPointF>>("moves");
    QTest::addColumn<float>("yawTurn");
    QTest::addColumn<float>("pitch");

    QTest::newRow("100 pixels right")
        << QPointF(20, 50) << QList<QPointF> { { 120, 50 } } << 1.0f << 0.35f;
    QTest::newRow("in steps, back and forth")
        << QPointF(20, 50) << QList<QPointF> { { 60, 60 }, { 0, 40 }, { 80, 50 } } << 0.6f << 0.35f;
    QTest::newRow("far down stops at 1.4")
        << QPointF(20, 0) << QList<QPointF> { { 20, 500 }, { 20, 900 } } << 0.0f << 1.4f;
    QTest::newRow("far up stops at -1.4")
        << QPointF(20, 900) << QList<QPointF> { { 20, 0 } } << 0.0f << -1.4f;
    // 900 pixels up end at -1.4, and 10 back down give -1.3. Counted from the press, the sum would
    // be 0.35 - 8.9 and pitch would still stick at -1.4.
    QTest::newRow("down after the limit counts from the limit")
        << QPointF(20, 900) << QList<QPointF> { { 20, 0 }, { 20, 10 } } << 0.0f << -1.3f;
    // Positions round to whole pixels, halves away from zero.
    QTest::newRow("fractional positions")
        << QPointF(10.5, 20.4) << QList<QPointF> { { 20.4, 30.5 } } << 0.09f << 0.46f;
}

void TestSkinPreview3D::drag()
{
    QFETCH(QPointF, press);
    QFETCH(QList<QPointF>, moves);
    QFETCH(float, yawTurn);
    QFETCH(float, pitch);

    Probe preview;
    preview.resize(400, 400);
    // Moves without a press turn nothing.
    sendMouse(&preview, QEvent::MouseMove, QPointF(300, 300), Qt::LeftButton);
    // The move claims a held left button, so it is the widget's own record of a press that lets a
    // drag turn the view, not the event's buttons.
    QCOMPARE(preview.pitch, 0.35f);

    sendMouse(&preview, QEvent::MouseButtonPress, press, Qt::LeftButton);
    // Yaw has no fixed target, so it is measured as the turn since the press; pitch is compared as
    // an absolute value because its limits are absolute.
    const float yawAtPress = preview.yaw;
    for (const QPointF &pos : moves)
        sendMouse(&preview, QEvent::MouseMove, pos, Qt::LeftButton);
    sendMouse(&preview, QEvent::MouseButtonRelease, moves.last(), Qt::NoButton);

    // In the fractional row the press (10.5, 20.4) counts as (11, 20) and the move (20.4, 30.5) as
    // (20, 31). That makes 9 pixels across, 0.09, and 11 down, 0.35 + 0.11 = 0.46.
    QVERIFY2(qAbs(preview.yaw - yawAtPress - yawTurn) < 1e-4f,
        qPrintable(QString::number(preview.yaw - yawAtPress)));
    QVERIFY2(qAbs(preview.pitch - pitch) < 1e-4f, qPrintable(QString::number(preview.pitch)));
}

// One step of 120 changes the distance by 0.24 from a start of 3.4, and half a step by 0.12. The
// result is held between 1.2 and 8.0: thirty steps back would reach 10.6 and stop at 8.0.
void TestSkinPreview3D::wheel_data()
{
    QTest::addColumn<QList<int>>("steps");
    QTest::addColumn<float>("distance");

    QTest::newRow("one step forward") << QList<int> { 120 } << 3.16f;
    QTest::newRow("one step back") << QList<int> { -120 } << 3.64f;
    QTest::newRow("half a step") << QList<int> { 60 } << 3.28f;
    QTest::newRow("many forward stop at 1.2") << QList<int>(20, 120) << 1.2f;
    QTest::newRow("many back stop at 8.0") << QList<int>(30, -120) << 8.0f;
    // The limit applies at each step, so one step back from 1.2 gives 1.44 at once; steps past the
    // limit are not saved up.
    QTest::newRow("back out of the near limit") << (QList<int>(20, 120) << -120) << 1.44f;
}

void TestSkinPreview3D::wheel()
{
    QFETCH(QList<int>, steps);
    QFETCH(float, distance);

    Probe preview;
    for (int angle : steps)
        sendWheel(&preview, angle);
    QVERIFY2(
        qAbs(preview.distance - distance) < 1e-4f, qPrintable(QString::number(preview.distance)));
}

void TestSkinPreview3D::autoTurnPausesWhileHeld()
{
    Probe preview;
    preview.resize(400, 400);
    const float start = preview.yaw;
    // The first view: the front (-z), a little from the character's right.
    QCOMPARE(start, 3.14159265f - 0.6f);
    // Needs the event loop, which QTRY_VERIFY runs while it waits, so that the timer can tick.
    QTRY_VERIFY(preview.yaw > start + 0.03f);

    QVERIFY(!preview.grabbed);
    sendMouse(&preview, QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton);
    QVERIFY(preview.grabbed);
    const float held = preview.yaw;
    // Called by hand, because a stopped timer alone would hide it: tick() itself must leave yaw
    // alone while the view is held.
    preview.tick();
    QCOMPARE(preview.yaw, held);
    sendMouse(&preview, QEvent::MouseMove, QPointF(25, 5), Qt::LeftButton);
    const float dragged = preview.yaw;
    // 20 pixels at 0.01 radians each.
    QVERIFY(qAbs(dragged - held - 0.2f) < 1e-4f);

    // Let go, it turns on by itself from where the drag left it.
    sendMouse(&preview, QEvent::MouseButtonRelease, QPointF(25, 5), Qt::NoButton);
    QVERIFY(!preview.grabbed);
    QVERIFY(preview.timer->isActive());
    // Waiting for a real timeout shows that the timer fires again after the release, not only that
    // it is marked active.
    QSignalSpy ticks(preview.timer, &QTimer::timeout);
    QVERIFY(ticks.wait());
    QTRY_VERIFY(preview.yaw > dragged + 0.03f);

    // A second drag holds it again, the timer idle meanwhile; moves after the release turn
    // nothing.
    sendMouse(&preview, QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton);
    QVERIFY(preview.grabbed);
    QVERIFY(!preview.timer->isActive());
    sendMouse(&preview, QEvent::MouseButtonRelease, QPointF(5, 5), Qt::NoButton);
    // Stopped by hand, so that the move below is the one thing left that could change yaw.
    preview.timer->stop();
    const float released = preview.yaw;
    sendMouse(&preview, QEvent::MouseMove, QPointF(300, 300), Qt::NoButton);
    QCOMPARE(preview.yaw, released);
}

TARNWICK_TEST_MAIN(TestSkinPreview3D)
#include "tst_skinpreview3d.moc"
