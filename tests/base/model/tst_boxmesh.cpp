#include "base/model/boxmesh.h"
#include "testenv.h"

#include <QList>
#include <array>

using Floats = QList<float>;

namespace {

const float EPS = 1e-6f;

bool near(float a, float b)
{
    return qAbs(a - b) <= EPS;
}

// The vertex at index i of a list, as five floats.
Floats vertexAt(const Floats &list, int i)
{
    return list.mid(i * 5, 5);
}

QString describe(const Floats &v)
{
    QStringList parts;
    for (float f : v)
        parts << QString::number(f, 'g', 9);
    return parts.join(QStringLiteral(", "));
}

bool sameVertex(const Floats &actual, const Floats &expected)
{
    if (actual.size() != expected.size())
        return false;
    for (int i = 0; i < actual.size(); ++i) {
        if (!near(actual.at(i), expected.at(i)))
            return false;
    }
    return true;
}

// min/max of one component over the vertices [first, first + count).
QPair<float, float> span(const Floats &list, int first, int count, int component)
{
    float lo = list.at(first * 5 + component);
    float hi = lo;
    for (int i = first; i < first + count; ++i) {
        lo = qMin(lo, list.at(i * 5 + component));
        hi = qMax(hi, list.at(i * 5 + component));
    }
    return { lo, hi };
}

}

class TestBoxMesh : public QObject
{
    Q_OBJECT

private slots:
    void bakeFaceCorners_data();
    void bakeFaceCorners();
    void bakeFaceAppends();
    void bakeBoxExactFaces();
    void bakeBoxLayout_data();
    void bakeBoxLayout();
};

void TestBoxMesh::bakeFaceCorners_data()
{
    QTest::addColumn<int>("texW");
    QTest::addColumn<int>("texH");
    QTest::addColumn<Floats>("corners"); // x0 y0 z0 x1 y1 z1
    QTest::addColumn<Floats>("area"); // u v w h
    QTest::addColumn<int>("axis");
    QTest::addColumn<Floats>("a");
    QTest::addColumn<Floats>("b");
    QTest::addColumn<Floats>("c");
    QTest::addColumn<Floats>("f");

    QTest::newRow("axis 1, unit square")
        << 64 << 64 << Floats { 0, 0, 0, 1, 1, 0 } << Floats { 8, 8, 8, 8 } << 1
        << Floats { 0, 1, 0, 0.125f, 0.875f } << Floats { 0, 0, 0, 0.125f, 0.75f }
        << Floats { 1, 0, 0, 0.25f, 0.75f } << Floats { 1, 1, 0, 0.25f, 0.875f };
    // The plane's coordinate comes from the first corner: the 5 is never used.
    QTest::newRow("axis 0 takes y from the first corner")
        << 64 << 64 << Floats { 0, 1, 0, 1, 5, 1 } << Floats { 8, 8, 8, 8 } << 0
        << Floats { 0, 1, 1, 0.125f, 0.875f } << Floats { 0, 1, 0, 0.125f, 0.75f }
        << Floats { 1, 1, 0, 0.25f, 0.75f } << Floats { 1, 1, 1, 0.25f, 0.875f };
    // The image runs from z1 at its left edge to z0 at its right.
    QTest::newRow("axis 2 takes x from the first corner")
        << 64 << 64 << Floats { 2, 0, 0, 7, 1, 1 } << Floats { 0, 0, 16, 16 } << 2
        << Floats { 2, 1, 0, 0.25f, 1 } << Floats { 2, 0, 0, 0.25f, 0.75f }
        << Floats { 2, 0, 1, 0, 0.75f } << Floats { 2, 1, 1, 0, 1 };
    QTest::newRow("non-square texture")
        << 64 << 32 << Floats { 0, 0, 0, 1, 1, 0 } << Floats { 32, 16, 16, 8 } << 1
        << Floats { 0, 1, 0, 0.5f, 0.5f } << Floats { 0, 0, 0, 0.5f, 0.25f }
        << Floats { 1, 0, 0, 0.75f, 0.25f } << Floats { 1, 1, 0, 0.75f, 0.5f };
}

void TestBoxMesh::bakeFaceCorners()
{
    QFETCH(int, texW);
    QFETCH(int, texH);
    QFETCH(Floats, corners);
    QFETCH(Floats, area);
    QFETCH(int, axis);
    QFETCH(Floats, a);
    QFETCH(Floats, b);
    QFETCH(Floats, c);
    QFETCH(Floats, f);

    Floats out;
    bakeFace(out,
        texW,
        texH,
        corners[0],
        corners[1],
        corners[2],
        corners[3],
        corners[4],
        corners[5],
        area[0],
        area[1],
        area[2],
        area[3],
        axis);
    QCOMPARE(out.size(), 30);
    const QList<Floats> expected = { a, b, c, a, c, f };
    for (int i = 0; i < 6; ++i) {
        const Floats actual = vertexAt(out, i);
        QVERIFY2(sameVertex(actual, expected.at(i)),
            qPrintable(QStringLiteral("vertex %1: got %2, want %3")
                           .arg(i)
                           .arg(describe(actual), describe(expected.at(i)))));
    }
}

void TestBoxMesh::bakeFaceAppends()
{
    Floats out = { 42, 43 };
    bakeFace(out, 64, 64, 0, 0, 0, 1, 1, 0, 0, 0, 8, 8, 1);
    bakeFace(out, 64, 64, 0, 0, 0, 1, 1, 0, 0, 0, 8, 8, 1);
    QCOMPARE(out.size(), 62);
    QCOMPARE(out.at(0), 42.0f);
    QCOMPARE(out.at(1), 43.0f);
    QCOMPARE(out.mid(2, 30), out.mid(32, 30));
}

void TestBoxMesh::bakeBoxExactFaces()
{
    Floats out;
    bakeBox(out, 64, 64, 0, 0, 0, 16, 16, 16, 0, 0, 0, 1);
    QCOMPARE(out.size(), 180);

    // First rectangle: the top at y = 1, image area (16, 0) of 16 x 16.
    // Seen from above with the front (z = 0) at the bottom: +x on the left.
    const QList<Floats> top = { { 1, 1, 1, 0.25f, 1 },
        { 1, 1, 0, 0.25f, 0.75f },
        { 0, 1, 0, 0.5f, 0.75f },
        { 1, 1, 1, 0.25f, 1 },
        { 0, 1, 0, 0.5f, 0.75f },
        { 0, 1, 1, 0.5f, 1 } };
    // Second rectangle: the bottom at y = 0, image area (32, 0), stored as the top is: +x on
    // the left, the front edge (z = 0) on the last row.
    const QList<Floats> bottom = { { 1, 0, 1, 0.5f, 1 },
        { 0, 0, 0, 0.75f, 0.75f },
        { 1, 0, 0, 0.5f, 0.75f },
        { 1, 0, 1, 0.5f, 1 },
        { 0, 0, 1, 0.75f, 1 },
        { 0, 0, 0, 0.75f, 0.75f } };
    // Fourth rectangle: the z-max side, image area (48, 16).
    const QList<Floats> zMax = { { 0, 1, 1, 0.75f, 0.75f },
        { 0, 0, 1, 0.75f, 0.5f },
        { 1, 0, 1, 1, 0.5f },
        { 0, 1, 1, 0.75f, 0.75f },
        { 1, 0, 1, 1, 0.5f },
        { 1, 1, 1, 1, 0.75f } };
    for (int i = 0; i < 6; ++i) {
        QVERIFY2(sameVertex(vertexAt(out, i), top.at(i)),
            qPrintable(QStringLiteral("top vertex %1: %2").arg(i).arg(describe(vertexAt(out, i)))));
        QVERIFY2(sameVertex(vertexAt(out, 6 + i), bottom.at(i)),
            qPrintable(
                QStringLiteral("bottom vertex %1: %2").arg(i).arg(describe(vertexAt(out, 6 + i)))));
        QVERIFY2(sameVertex(vertexAt(out, 18 + i), zMax.at(i)),
            qPrintable(
                QStringLiteral("z-max vertex %1: %2").arg(i).arg(describe(vertexAt(out, 18 + i)))));
    }
}

void TestBoxMesh::bakeBoxLayout_data()
{
    QTest::addColumn<int>("texW");
    QTest::addColumn<int>("texH");
    QTest::addColumn<Floats>("box"); // x0 y0 z0 x1 y1 z1 (model pixels)
    QTest::addColumn<Floats>("origin"); // u v inflate texelScale
    QTest::addColumn<Floats>("bounds"); // min x y z, max x y z (world units)
    // Per face, in order top, bottom, z-min, z-max, x-min, x-max: texel rectangle u, v, w, h.
    // The front faces -z, so the character's right side, the area left of the front, is +x.
    QTest::addColumn<QList<Floats>>("areas");

    QTest::newRow("16-pixel cube") << 64 << 64 << Floats { 0, 0, 0, 16, 16, 16 }
                                   << Floats { 0, 0, 0, 1 } << Floats { 0, 0, 0, 1, 1, 1 }
                                   << QList<Floats> { { 16, 0, 16, 16 },
                                          { 32, 0, 16, 16 },
                                          { 16, 16, 16, 16 },
                                          { 48, 16, 16, 16 },
                                          { 32, 16, 16, 16 },
                                          { 0, 16, 16, 16 } };
    // Width, height and depth all differ, so a swapped extent shows.
    QTest::newRow("8x12x4 box at (16, 16)")
        << 64 << 64 << Floats { 0, 0, 0, 8, 12, 4 } << Floats { 16, 16, 0, 1 }
        << Floats { 0, 0, 0, 0.5f, 0.75f, 0.25f }
        << QList<Floats> { { 20, 16, 8, 4 },
               { 28, 16, 8, 4 },
               { 20, 20, 8, 12 },
               { 32, 20, 8, 12 },
               { 28, 20, 4, 12 },
               { 16, 20, 4, 12 } };
    // Inflation grows the drawn box (4.25 model pixels each way) but not its image areas.
    QTest::newRow("inflated head at scale 2")
        << 128 << 128 << Floats { -4, 24, -4, 4, 32, 4 } << Floats { 64, 0, 0.25f, 2 }
        << Floats { -0.265625f, 1.484375f, -0.265625f, 0.265625f, 2.015625f, 0.265625f }
        << QList<Floats> { { 80, 0, 16, 16 },
               { 96, 0, 16, 16 },
               { 80, 16, 16, 16 },
               { 112, 16, 16, 16 },
               { 96, 16, 16, 16 },
               { 64, 16, 16, 16 } };
    QTest::newRow("offset on a tall texture")
        << 64 << 32 << Floats { 0, 0, 0, 2, 2, 2 } << Floats { 4, 8, 0, 1 }
        << Floats { 0, 0, 0, 0.125f, 0.125f, 0.125f }
        << QList<Floats> { { 6, 8, 2, 2 },
               { 8, 8, 2, 2 },
               { 6, 10, 2, 2 },
               { 10, 10, 2, 2 },
               { 8, 10, 2, 2 },
               { 4, 10, 2, 2 } };
}

void TestBoxMesh::bakeBoxLayout()
{
    QFETCH(int, texW);
    QFETCH(int, texH);
    QFETCH(Floats, box);
    QFETCH(Floats, origin);
    QFETCH(Floats, bounds);
    QFETCH(QList<Floats>, areas);

    Floats out;
    bakeBox(out,
        texW,
        texH,
        box[0],
        box[1],
        box[2],
        box[3],
        box[4],
        box[5],
        origin[0],
        origin[1],
        origin[2],
        origin[3]);
    QCOMPARE(out.size(), 180);

    for (int axis = 0; axis < 3; ++axis) {
        const auto s = span(out, 0, 36, axis);
        QVERIFY2(near(s.first, bounds[axis]) && near(s.second, bounds[axis + 3]),
            qPrintable(
                QStringLiteral("axis %1 spans %2..%3").arg(axis).arg(s.first).arg(s.second)));
    }

    // Each face lies in one plane at the matching side of the bounds.
    const int planeAxis[6] = { 1, 1, 2, 2, 0, 0 };
    const bool atMax[6] = { true, false, false, true, false, true };
    for (int face = 0; face < 6; ++face) {
        const auto plane = span(out, face * 6, 6, planeAxis[face]);
        const float want = bounds[planeAxis[face] + (atMax[face] ? 3 : 0)];
        QVERIFY2(near(plane.first, want) && near(plane.second, want),
            qPrintable(QStringLiteral("face %1 plane %2..%3, want %4")
                           .arg(face)
                           .arg(plane.first)
                           .arg(plane.second)
                           .arg(want)));

        // Both triangles are wound counter-clockwise as seen from outside.
        for (int tri = 0; tri < 2; ++tri) {
            const int first = face * 6 + tri * 3;
            using Vec = std::array<float, 3>;
            const auto at = [&](int vertex) {
                const int i = (first + vertex) * 5;
                return Vec { out.at(i), out.at(i + 1), out.at(i + 2) };
            };
            const Vec a = at(0), b = at(1), c = at(2);
            const Vec u { b[0] - a[0], b[1] - a[1], b[2] - a[2] };
            const Vec v { c[0] - a[0], c[1] - a[1], c[2] - a[2] };
            const Vec normal {
                u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]
            };
            const float outward = normal[planeAxis[face]] * (atMax[face] ? 1.0f : -1.0f);
            QVERIFY2(outward > 0.0f,
                qPrintable(QStringLiteral("face %1 triangle %2 faces in").arg(face).arg(tri)));
        }

        const Floats &area = areas.at(face);
        const auto u = span(out, face * 6, 6, 3);
        const auto v = span(out, face * 6, 6, 4);
        const float fw = float(texW);
        const float fh = float(texH);
        QVERIFY2(near(u.first, area[0] / fw) && near(u.second, (area[0] + area[2]) / fw),
            qPrintable(QStringLiteral("face %1 u %2..%3").arg(face).arg(u.first).arg(u.second)));
        QVERIFY2(
            near(v.second, (fh - area[1]) / fh) && near(v.first, (fh - area[1] - area[3]) / fh),
            qPrintable(QStringLiteral("face %1 v %2..%3").arg(face).arg(v.first).arg(v.second)));
    }
}

TARNWICK_TEST_GUILESS_MAIN(TestBoxMesh)
#include "tst_boxmesh.moc"
