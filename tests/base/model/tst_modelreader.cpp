/*
 * Feeds small model files, mostly built in memory, to ModelReader::read() and checks the mesh that
 * comes back. A vertex is five floats (x, y, z, u, v) and a cube is 36 vertices, so cube i starts
 * at float i x 180. Cubes carry no name in the mesh; the tests recognise them by position and by
 * the extent of their corners. The _data() functions supply the files and expected results, while
 * the builders and comparison helpers come from the shared ModelFiles fixtures.
 */
#include "base/model/modelreader.h"
#include "testenv.h"

#include "../../fixtures/preview/modelfiles.h"

using namespace ModelFiles;

namespace {

// Stands in for an embedded image: the reader passes the bytes on undecoded.
const QByteArray PNG_BYTES("\x89PNG\r\n\x1a\n not decoded here");

// Base64 carries the bytes that are not text through the JSON string. outcome() compares the
// decoded result with PNG_BYTES, so a reader that altered or re-encoded the image would fail.
QString pngSource()
{
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(PNG_BYTES.toBase64());
}

}

class TestModelReader : public QObject
{
    Q_OBJECT

private slots:
    void outcome_data();
    void outcome();
    void bakeOrder_data();
    void bakeOrder();
    void textureSpace_data();
    void textureSpace();
    void inflateAndFixtures();
    void drawnCubesBounded_data();
    void drawnCubesBounded();
};

void TestModelReader::outcome_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("textureWidth"); // when valid
    QTest::addColumn<int>("textureHeight");
    QTest::addColumn<bool>("texture"); // whether the embedded bytes come back

    const QJsonArray one { cubeA() };
    const QJsonObject embedded { { QStringLiteral("textures"),
        QJsonArray { textureEntry(pngSource()) } } };
    // The copy is independent of embedded, and insert() replaces its "textures" entry, so the rows
    // using embedded keep their usable texture.
    QJsonObject tooWide = embedded;
    tooWide.insert(QStringLiteral("textures"), QJsonArray { textureEntry(pngSource(), 129, 64) });

    QTest::newRow("empty bytes") << QByteArray() << false << 0 << 0 << false;
    // The outliner names cube A but no element defines it, so there is nothing to draw and the
    // mesh counts as invalid.
    QTest::newRow("elements empty")
        << modelFile({}, QJsonArray { CUBE_A }, embedded) << false << 0 << 0 << false;
    // With no texture size given, the expected size is twice the resolution: 32 x 16 gives 64 x 32
    // in the next row, and a missing resolution counts as 64 x 64, giving 128 x 128.
    QTest::newRow("default resolution") << modelFile(one) << true << 128 << 128 << false;
    QTest::newRow("resolution 32x16")
        << modelFile(one, QJsonArray { CUBE_A }, resolution(32, 16)) << true << 64 << 32 << false;
    QTest::newRow("embedded png") << modelFile(one, QJsonArray { CUBE_A }, embedded) << true << 128
                                  << 128 << true;
    // The image is returned even when the geometry is refused, here for a width one above the 128
    // that textureSpace_data() has accepted, and in the next row for a cube without box UV.
    // Callers can therefore find a texture in an invalid mesh.
    QTest::newRow("embedded png with a texture too wide")
        << modelFile(one, QJsonArray { CUBE_A }, tooWide) << false << 0 << 0 << true;
    QTest::newRow("embedded png with a bad cube") << modelFile(
        QJsonArray { with(cubeA(), QStringLiteral("box_uv"), false) },
        QJsonArray { CUBE_A },
        embedded) << false << 0 << 0 << true;
}

void TestModelReader::outcome()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, valid);
    QFETCH(int, textureWidth);
    QFETCH(int, textureHeight);
    QFETCH(bool, texture);

    const ModelMesh mesh = ModelReader::read(json);
    QCOMPARE(mesh.isValid(), valid);
    // Checked before the early return below, because the image is expected in some of the invalid
    // rows too.
    QCOMPARE(mesh.texturePng, texture ? PNG_BYTES : QByteArray());
    if (!valid) {
        QVERIFY(mesh.vertices.isEmpty());
        return;
    }
    QCOMPARE(mesh.textureWidth, textureWidth);
    QCOMPARE(mesh.textureHeight, textureHeight);
    QCOMPARE(mesh.vertices.size(), 36 * 5);
}

void TestModelReader::bakeOrder_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("cubes"); // in the order baked

    const QJsonArray two { cubeA(), cubeB() };
    // A group needs no name or uuid here; its "children" array is what makes the reader descend
    // into it.
    const QJsonObject group { { QStringLiteral("children"), QJsonArray { CUBE_B } } };

    QTest::newRow("two cubes at the top level")
        << modelFile(two, QJsonArray { CUBE_A, CUBE_B }) << QStringList { CUBE_A, CUBE_B };
    QTest::newRow("outliner order, not element order")
        << modelFile(two, QJsonArray { CUBE_B, CUBE_A }) << QStringList { CUBE_B, CUBE_A };
    QTest::newRow("unreferenced cube is not drawn")
        << modelFile(two, QJsonArray { CUBE_B }) << QStringList { CUBE_B };
    QTest::newRow("cube referenced twice is drawn twice")
        << modelFile(two, QJsonArray { CUBE_A, CUBE_A }) << QStringList { CUBE_A, CUBE_A };
    // The outer group gives A, then the inner group's B, then A again; only after that comes the B
    // at the top level.
    QTest::newRow("depth first") << modelFile(two,
        QJsonArray {
            QJsonObject { { QStringLiteral("children"), QJsonArray { CUBE_A, group, CUBE_A } } },
            CUBE_B }) << QStringList { CUBE_A, CUBE_B, CUBE_A, CUBE_B };
    // The array holding CUBE_A is not a group, so its content is not drawn. None of the odd nodes
    // makes the model invalid: the B after them is still baked.
    QTest::newRow("unknown names and odd nodes are skipped") << modelFile(two,
        QJsonArray { QStringLiteral("nobody"),
            42,
            QJsonValue::Null,
            QJsonArray { CUBE_A },
            QJsonObject {},
            CUBE_B }) << QStringList { CUBE_B };
    // Groups are never rotated or moved: only the cube's own corners count.
    QTest::newRow("nested groups with origins") << modelFile(two,
        QJsonArray { QJsonObject { { QStringLiteral("origin"), triple(0, 24, 0) },
            { QStringLiteral("rotation"), triple(0, 90, 0) },
            { QStringLiteral("children"),
                QJsonArray { QJsonObject { { QStringLiteral("origin"), triple(0, 4, 0) },
                    { QStringLiteral("children"), QJsonArray { CUBE_A } } } } } } })
                                                << QStringList { CUBE_A };
    // The expected names stand for shapes, not uuids: the outliner asks for A, but the second
    // element has taken over that uuid with B's corners.
    QTest::newRow("a later element with the same uuid wins") << modelFile(
        QJsonArray { cubeA(), with(cubeB(), QStringLiteral("uuid"), CUBE_A) },
        QJsonArray { CUBE_A }) << QStringList { CUBE_B };
    QTest::newRow("element without uuid answers to the empty name") << modelFile(
        QJsonArray { without(cubeB(), QStringLiteral("uuid")) }, QJsonArray { QString() })
                                                                    << QStringList { CUBE_B };
    QTest::newRow("two cubes fixture")
        << readFixture(QStringLiteral("two_cubes.bbmodel")) << QStringList { CUBE_A, CUBE_B };
    QTest::newRow("nested groups fixture")
        << readFixture(QStringLiteral("nested_groups.bbmodel")) << QStringList { CUBE_A };
}

void TestModelReader::bakeOrder()
{
    QFETCH(QByteArray, json);
    QFETCH(QStringList, cubes);
    // Empty bytes would only show up as an invalid mesh below; caught here, the failure points at
    // the input and not at the reader.
    QVERIFY(!json.isEmpty());

    const ModelMesh mesh = ModelReader::read(json);
    QVERIFY2(mesh.isValid(), qPrintable(mesh.error));
    const Floats &v = mesh.vertices;
    QCOMPARE(v.size(), cubes.size() * 180);
    for (int i = 0; i < cubes.size(); ++i) {
        // bounds() takes its start and count in vertices, not floats. Comparing extents works
        // because the two cubes lie in different places.
        QVERIFY2(sameFloats(bounds(v, i * 36, 36), cubeBounds(cubes.at(i))),
            qPrintable(QStringLiteral("box %1 is not cube %2").arg(i).arg(cubes.at(i))));
    }
}

void TestModelReader::textureSpace_data()
{
    QTest::addColumn<QJsonObject>("extra");
    QTest::addColumn<QJsonValue>("uvOffset");
    // Texture coordinate of the top face's first vertex: u = (uv.u + depth) / 64 in UV units,
    // v = 1 - uv.v x W / (64 x H).
    QTest::addColumn<float>("u");
    QTest::addColumn<float>("v");

    // With the 4-pixel cube of textureSpace(), u = (0 + 4) / 64 = 0.0625. A square texture gives v
    // = 1 - 16 / 64 = 0.75, and one twice as wide as high gives 1 - 32 / 64 = 0.5.
    const QJsonValue offset = QJsonArray { 0, 16 };
    QTest::newRow("no resolution") << QJsonObject {} << offset << 0.0625f << 0.75f;
    QTest::newRow("resolution 64x32") << resolution(64, 32) << offset << 0.0625f << 0.5f;
    QTest::newRow("width 0 reads as 64") << resolution(0, 32) << offset << 0.0625f << 0.5f;
    QTest::newRow("negative width reads as 64") << resolution(-3, 32) << offset << 0.0625f << 0.5f;
    // The height becomes 32 like the width, so the texture is square and v is 0.75; falling back
    // to 64 would give 0.875.
    QTest::newRow("height 0 follows the width") << resolution(32, 0) << offset << 0.0625f << 0.75f;
    QTest::newRow("height missing follows the width")
        << resolution(16, {}) << offset << 0.0625f << 0.75f;
    // The resolution alone is square and would give v = 0.75. The texture's 128 x 64 gives 1 - 16
    // x 128 / (64 x 64) = 0.5, which shows that its size was used.
    QJsonObject overridden = resolution(16, 16);
    overridden.insert(QStringLiteral("textures"), QJsonArray { textureEntry(QString(), 128, 64) });
    QTest::newRow("texture size overrides resolution") << overridden << offset << 0.0625f << 0.5f;
    // Width and height are judged separately: 64.5 is passed over and the width stays at the
    // default 128, while the height of 64 is taken. That makes v = 1 - 16 x 128 / (64 x 64) = 0.5.
    QTest::newRow("only a whole texture width overrides") << QJsonObject {
        { QStringLiteral("textures"), QJsonArray { textureEntry(QString(), 64.5, 64) } }
    } << offset << 0.0625f << 0.5f;
    // The single 8 is dropped as well: using it would give u = (8 + 4) / 64 = 0.1875. In the next
    // row only the bad entry becomes 0 and the 16 still counts.
    QTest::newRow("uv_offset with one entry reads as 0, 0")
        << QJsonObject {} << QJsonValue(QJsonArray { 8 }) << 0.0625f << 1.0f;
    QTest::newRow("uv_offset entry not a number reads as 0")
        << QJsonObject {} << QJsonValue(QJsonArray { QStringLiteral("x"), 16 }) << 0.0625f << 0.75f;
    // u = (16 + 4) / 64 = 0.3125: the divisor stays 64 although the resolution is 32 wide.
    QTest::newRow("horizontal offset in UV units")
        << resolution(32, 32) << QJsonValue(QJsonArray { 16, 0 }) << 0.3125f << 1.0f;
}

void TestModelReader::textureSpace()
{
    QFETCH(QJsonObject, extra);
    QFETCH(QJsonValue, uvOffset);
    QFETCH(float, u);
    QFETCH(float, v);

    QJsonObject cube { { QStringLiteral("box_uv"), true },
        { QStringLiteral("from"), triple(0, 0, 0) },
        { QStringLiteral("to"), triple(4, 4, 4) },
        { QStringLiteral("uv_offset"), uvOffset },
        { QStringLiteral("uuid"), CUBE_A } };
    const ModelMesh mesh =
        ModelReader::read(modelFile(QJsonArray { cube }, QJsonArray { CUBE_A }, extra));
    // Also stands in for a validity check, as an invalid mesh has no vertices and the at() calls
    // below would be out of range.
    QCOMPARE(mesh.vertices.size(), 180);
    QVERIFY2(
        qAbs(mesh.vertices.at(3) - u) < 1e-6f, qPrintable(QString::number(mesh.vertices.at(3))));
    QVERIFY2(
        qAbs(mesh.vertices.at(4) - v) < 1e-6f, qPrintable(QString::number(mesh.vertices.at(4))));
}

void TestModelReader::inflateAndFixtures()
{
    // Inflation grows the drawn box; a from beyond to is baked as given.
    QJsonObject grown = with(cubeA(), QStringLiteral("inflate"), 0.5);
    // Only x is swapped, from 18 to 16; y and z stay in order.
    QJsonObject flipped = with(cubeB(), QStringLiteral("from"), triple(18, 16, 16));
    flipped = with(flipped, QStringLiteral("to"), triple(16, 18, 18));
    const ModelMesh mesh =
        ModelReader::read(modelFile(QJsonArray { grown, flipped }, QJsonArray { CUBE_A, CUBE_B }));
    QVERIFY(mesh.isValid());
    const Floats &v = mesh.vertices;
    QCOMPARE(v.size(), 360);
    // Sixteen model pixels make one unit, so an inflate of 0.5 moves each side by 0.03125: the box
    // from 0 to 0.0625 now runs from -0.03125 to 0.09375.
    QVERIFY(sameFloats(
        bounds(v, 0, 36), { -0.03125f, -0.03125f, -0.03125f, 0.09375f, 0.09375f, 0.09375f }));
    // Extents are the same whichever corner comes first, so this cannot see the swap. The first x
    // of the second box can: the given "to" is 16 / 16 = 1, where sorted corners would give 18 /
    // 16 = 1.125.
    QVERIFY(sameFloats(bounds(v, 36, 36), cubeBounds(CUBE_B)));
    // The top face of the flipped box starts at its given "to" x (seen from above, +x is on
    // the image's left): the corners are used as given, not sorted.
    QCOMPARE(v.at(36 * 5), 1.0f);
}

void TestModelReader::drawnCubesBounded_data()
{
    QTest::addColumn<int>("references");
    QTest::addColumn<bool>("nested"); // inside groups rather than at the outliner's top
    QTest::addColumn<bool>("valid");
    // Taken from the reader, so the rows follow a changed limit. The limit itself is still
    // allowed; the first count refused is one more.
    const int bound = ModelReader::MAX_CUBE_REFERENCES;
    QTest::newRow("at the bound") << bound << false << true;
    QTest::newRow("one past the bound") << bound + 1 << false << false;
    QTest::newRow("one past the bound, in groups") << bound + 1 << true << false;
    // About four bytes a reference: a 12 MB file once drew 108 million vertices.
    QTest::newRow("three million references") << 3000000 << false << false;
}

void TestModelReader::drawnCubesBounded()
{
    QFETCH(int, references);
    QFETCH(bool, nested);
    QFETCH(bool, valid);
    // Every reference names the same single element, so what is limited is the number of cubes
    // drawn, not the number defined.
    QJsonArray names;
    for (int i = 0; i < references; ++i)
        names.append(CUBE_A);
    QJsonArray outliner = names;
    if (nested) {
        // Half in one group, half in a group inside another.
        QJsonArray outer;
        QJsonArray rest;
        // Neither half exceeds the limit by itself, so the row passes only if the reader adds up
        // the references across nested groups.
        for (int i = 0; i < references; ++i)
            (i < references / 2 ? outer : rest).append(CUBE_A);
        outer.append(QJsonObject { { QStringLiteral("children"), rest } });
        outliner = QJsonArray { QJsonObject { { QStringLiteral("children"), outer } } };
    }

    const ModelMesh mesh = ModelReader::read(modelFile(QJsonArray { cubeA() }, outliner));
    QCOMPARE(mesh.isValid(), valid);
    // The flag tells this refusal apart from other invalid models. The mesh is then empty, not cut
    // off at the limit.
    QCOMPARE(mesh.tooManyCubes, !valid);
    QCOMPARE(mesh.vertices.size(), valid ? qsizetype(references) * 36 * 5 : 0);
}

TARNWICK_TEST_GUILESS_MAIN(TestModelReader)
#include "tst_modelreader.moc"
