/*
 * Checks the animated banner at three levels: the cubes it seeds, the way one animation step moves
 * them, and the pixels it paints. Seeding and timer tests use the plain widget, while tests that
 * need a known scene go through a probe subclass that can replace the cubes and step them by hand.
 * Painting tests render the widget into an image at a chosen width and measure the ink, comparing
 * colours with a small tolerance. Timer events are sent directly where an exact number of steps
 * matters, so the event loop cannot slip in another one.
 */
#include "gui/window/bannerwidget.h"
#include "testenv.h"

#include <QAbstractEventDispatcher>
#include <QBasicTimer>
#include <QImage>
#include <QSet>

#include <cmath>

namespace {

// Opens the protected animation step and scene to the tests.
class BannerProbe : public BannerWidget
{
public:
    using BannerWidget::setCubes;
    using BannerWidget::tick;
};

// Compares the floats exactly on purpose: an untouched cube keeps its very bits, and even the
// smallest step has to count as a change.
bool sameCube(const BannerWidget::Cube &a, const BannerWidget::Cube &b)
{
    return a.x == b.x && a.y == b.y && a.size == b.size && a.speed == b.speed && a.phase == b.phase
        && a.palette == b.palette && a.alpha == b.alpha;
}

// Order matters: the same cubes in another sequence are not equal.
bool sameCubes(const QList<BannerWidget::Cube> &a, const QList<BannerWidget::Cube> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (!sameCube(a.at(i), b.at(i)))
            return false;
    }
    return true;
}

// Sets every field to a known value, so a test varies just what it passes in. The height 0.25 also
// serves as the old height that a re-entering cube has to lose.
BannerWidget::Cube cubeAt(float x, float speed)
{
    BannerWidget::Cube cube;
    cube.x = x;
    cube.y = 0.25f;
    cube.size = 30;
    cube.speed = speed;
    cube.phase = 1.0f;
    cube.palette = 2;
    cube.alpha = 0.2f;
    return cube;
}

// The largest difference in a single channel, not a sum. For example 120,240,160 against
// 126,240,160 gives 6. A limit of 4 therefore allows each channel to be off by 4.
int colourDistance(QRgb a, const QColor &b)
{
    return std::max({ std::abs(qRed(a) - b.red()),
        std::abs(qGreen(a) - b.green()),
        std::abs(qBlue(a) - b.blue()) });
}

// Only the width is changed; the height is the widget's own. grab() paints a widget that was never
// shown, so no window is needed. The fixed 32-bit format gives the tests plain colour values
// without alpha.
QImage render(QWidget &widget, int width)
{
    widget.resize(width, widget.height());
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Headline pixels are near full brightness; background, glows and the
// translucent cubes all stay far darker.
bool isBright(QRgb pixel)
{
    // The brightest channel decides, so a saturated colour counts as bright too. The accent line's
    // green #2fae62 reaches 174 and passes as well, which is why the headline scan has to stop
    // above that line.
    return std::max({ qRed(pixel), qGreen(pixel), qBlue(pixel) }) >= 170;
}

const QColor HEAD_GREEN(QStringLiteral("#7ef0a0"));
const QColor HEAD_CYAN(QStringLiteral("#4ec9f5"));
const QColor HEAD_VIOLET(QStringLiteral("#b48cf2"));

}

class TestBannerWidget : public QObject
{
    Q_OBJECT

private slots:
    void seedsFourteenCubesInRange();
    void seedsRandomly();
    void sizes();
    void tickMovesOneCube_data();
    void tickMovesOneCube();
    void tickKeepsCubesOnTheirJourney();
    void ownTimerDrivesTheAnimation();
    void foreignTimerEventsDoNotTick();
    void headlineIsPaintedInGradientColours_data();
    void headlineIsPaintedInGradientColours();
    void cubeIsPaintedWhereItsFieldsSay_data();
    void cubeIsPaintedWhereItsFieldsSay();
};

void TestBannerWidget::seedsFourteenCubesInRange()
{
    BannerWidget banner;
    const QList<BannerWidget::Cube> cubes = banner.cubes();
    QCOMPARE(cubes.size(), 14);

    // Pairs a field with its half-open range through a pointer to member, so one loop can check
    // all the float fields and name the one that failed.
    struct Range
    {
        const char *name;
        float BannerWidget::Cube::*field;
        float low;
        float high;
    };
    const Range ranges[] = {
        { "x", &BannerWidget::Cube::x, 0.0f, 1.0f },
        { "y", &BannerWidget::Cube::y, 0.0f, 1.0f },
        { "size", &BannerWidget::Cube::size, 14.0f, 48.0f },
        { "speed", &BannerWidget::Cube::speed, 0.0006f, 0.002f },
        { "phase", &BannerWidget::Cube::phase, 0.0f, 6.2831f },
        { "alpha", &BannerWidget::Cube::alpha, 0.12f, 0.32f },
    };
    for (int i = 0; i < cubes.size(); ++i) {
        const BannerWidget::Cube &cube = cubes.at(i);
        // Palettes go round in order and are not random: cubes 0 to 4 get 0 to 4, cube 5 starts
        // again at 0 and cube 13 ends on 3.
        QCOMPARE(cube.palette, i % 5);
        for (const Range &range : ranges) {
            const float value = cube.*range.field;
            QVERIFY2(value >= range.low && value < range.high,
                qPrintable(QStringLiteral("cube %1 %2 = %3")
                               .arg(i)
                               .arg(QLatin1String(range.name))
                               .arg(double(value))));
        }
    }
}

void TestBannerWidget::seedsRandomly()
{
    // A fixed seed or a value reused across fields would show up as repeats.
    BannerWidget first;
    BannerWidget second;
    QSet<float> xs;
    for (const BannerWidget::Cube &cube : first.cubes() + second.cubes())
        xs.insert(cube.x);
    // Two banners of 14 cubes each; a set drops duplicates, so any shared x makes it smaller than
    // 28.
    QCOMPARE(xs.size(), 28);

    const BannerWidget::Cube &cube = first.cubes().constFirst();
    // Each field is scaled back to the 0..1 fraction within its range, for example size 31 gives
    // (31 - 14) / 34 = 0.5. Only then would one random value used for two fields show up as a
    // duplicate.
    QSet<float> fractions = { cube.x,
        cube.y,
        (cube.size - 14) / 34,
        (cube.speed - 0.0006f) / 0.0014f,
        cube.phase / 6.2831f,
        (cube.alpha - 0.12f) / 0.2f };
    QCOMPARE(fractions.size(), 6);
}

void TestBannerWidget::sizes()
{
    QWidget window;
    // Owned by the window, which deletes it at the end of the test.
    auto *banner = new BannerWidget(&window);
    QCOMPARE(banner->parentWidget(), &window);
    QCOMPARE(banner->sizeHint(), QSize(800, 110));
    QCOMPARE(banner->minimumHeight(), 110);
    QCOMPARE(banner->maximumHeight(), 110);
}

void TestBannerWidget::tickMovesOneCube_data()
{
    QTest::addColumn<float>("x");
    QTest::addColumn<float>("speed");
    QTest::addColumn<float>("expectedX");
    QTest::addColumn<bool>("reenters");

    QTest::newRow("middle") << 0.5f << 0.001f << 0.499f << false;
    // The exit lies at -0.06. Here -0.05 - 0.002 = -0.052 is still inside, while in the next row
    // -0.059 - 0.002 = -0.061 is past it and the cube starts over at 1.06.
    QTest::newRow("just inside the left exit") << -0.05f << 0.002f << -0.052f << false;
    QTest::newRow("crosses the left exit") << -0.059f << 0.002f << 1.06f << true;
    // Even the smallest speed gets across: -0.0597 - 0.0006 = -0.0603.
    QTest::newRow("slow cube crosses the left exit") << -0.0597f << 0.0006f << 1.06f << true;
    QTest::newRow("fresh from the right") << 1.06f << 0.0015f << 1.0585f << false;
}

void TestBannerWidget::tickMovesOneCube()
{
    QFETCH(float, x);
    QFETCH(float, speed);
    QFETCH(float, expectedX);
    QFETCH(bool, reenters);

    BannerProbe banner;
    // Several copies, so a shared or missing fresh height shows up.
    const QList<BannerWidget::Cube> before(5, cubeAt(x, speed));
    banner.setCubes(before);
    banner.tick();
    const QList<BannerWidget::Cube> after = banner.cubes();
    QCOMPARE(after.size(), before.size());

    QSet<float> heights;
    for (int i = 0; i < after.size(); ++i) {
        const BannerWidget::Cube &was = before.at(i);
        const BannerWidget::Cube &now = after.at(i);
        // QCOMPARE compares floats with a relative tolerance, so rounding in the subtraction does
        // not matter.
        QCOMPARE(now.x, expectedX);
        // The phase advances by the same amount whether or not the cube re-enters.
        QCOMPARE(now.phase, was.phase + 0.03f);
        QCOMPARE(now.size, was.size);
        QCOMPARE(now.speed, was.speed);
        QCOMPARE(now.palette, was.palette);
        QCOMPARE(now.alpha, was.alpha);
        QVERIFY(now.y >= 0.0f && now.y < 1.0f);
        heights.insert(now.y);
    }
    // After re-entry the five copies need five different heights, none of them the old 0.25.
    // Without it they all keep 0.25 and the set shrinks to that one value.
    if (reenters) {
        QVERIFY(!heights.contains(before.constFirst().y));
        QCOMPARE(heights.size(), after.size());
    } else {
        QCOMPARE(heights, QSet<float>({ before.constFirst().y }));
    }
}

void TestBannerWidget::tickKeepsCubesOnTheirJourney()
{
    // Long enough for even the slowest cube to cross the whole strip.
    BannerProbe banner;
    QVector<int> reentries(banner.cubes().size(), 0);
    // The way from 1.06 to -0.06 is 1.12 long, which takes about 1867 steps at the lowest speed of
    // 0.0006, so 2000 steps bring every cube round at least once.
    for (int step = 0; step < 2000; ++step) {
        // Held as a list of its own, so the state before the step is still there after tick() has
        // changed the banner.
        const QList<BannerWidget::Cube> before = banner.cubes();
        banner.tick();
        const QList<BannerWidget::Cube> &after = banner.cubes();
        for (int i = 0; i < after.size(); ++i) {
            const float drifted = before.at(i).x - before.at(i).speed;
            const BannerWidget::Cube &now = after.at(i);
            QVERIFY(now.x >= -0.06f && now.x <= 1.06f);
            // The expected path is worked out from the previous state: past the exit the cube must
            // be at the right edge, otherwise it must have moved by exactly its speed at an
            // unchanged height.
            if (drifted < -0.06f) {
                QCOMPARE(now.x, 1.06f);
                ++reentries[i];
            } else {
                QCOMPARE(now.x, drifted);
                QCOMPARE(now.y, before.at(i).y);
            }
        }
    }
    for (int i = 0; i < reentries.size(); ++i)
        QVERIFY2(
            reentries.at(i) >= 1, qPrintable(QStringLiteral("cube %1 never re-entered").arg(i)));
}

void TestBannerWidget::ownTimerDrivesTheAnimation()
{
    BannerWidget banner;
    // The dispatcher lists timers by receiver, which shows the banner's timer and its id without
    // access to its private members.
    const auto timers = QAbstractEventDispatcher::instance()->registeredTimers(&banner);
    QCOMPARE(timers.size(), 1);
    QCOMPARE(timers.constFirst().interval, 40);
    QCOMPARE(timers.constFirst().timerType, Qt::CoarseTimer);

    // A delivered event of its own timer is exactly one step.
    const QList<BannerWidget::Cube> before = banner.cubes();
    // sendEvent delivers at once without running the event loop, so the real timer cannot add a
    // step between the two snapshots.
    QTimerEvent own(timers.constFirst().timerId);
    QCoreApplication::sendEvent(&banner, &own);
    const QList<BannerWidget::Cube> stepped = banner.cubes();
    for (int i = 0; i < before.size(); ++i)
        QCOMPARE(stepped.at(i).phase, before.at(i).phase + 0.03f);

    // And the running timer keeps it moving without any help, also while hidden.
    QVERIFY(!banner.isVisible());
    // One step adds 0.03, so passing 0.05 takes at least two steps from the running timer.
    QTRY_VERIFY(banner.cubes().constFirst().phase > stepped.constFirst().phase + 0.05f);
}

void TestBannerWidget::foreignTimerEventsDoNotTick()
{
    BannerWidget banner;
    QBasicTimer foreign;
    // The banner is the receiver of this timer too, so only the id tells the two apart. At 60
    // seconds it does not fire by itself during the test, and being declared after the banner it
    // is stopped before the banner goes away.
    foreign.start(60000, &banner);
    const auto timers = QAbstractEventDispatcher::instance()->registeredTimers(&banner);
    QCOMPARE(timers.size(), 2);

    const QList<BannerWidget::Cube> before = banner.cubes();
    QTimerEvent event(foreign.timerId());
    QCoreApplication::sendEvent(&banner, &event);
    // The event loop has not run since the snapshot, so the banner's own timer cannot have moved
    // anything and the cubes must match exactly.
    QVERIFY(sameCubes(banner.cubes(), before));
}

void TestBannerWidget::headlineIsPaintedInGradientColours_data()
{
    QTest::addColumn<int>("width");
    QTest::newRow("narrow") << 640;
    QTest::newRow("default") << 800;
    QTest::newRow("main window") << 1080;
    QTest::newRow("wide") << 1600;
}

void TestBannerWidget::headlineIsPaintedInGradientColours()
{
    QFETCH(int, width);
    BannerWidget banner;
    const QImage image = render(banner, width);
    QCOMPARE(image.size(), QSize(width, 110));

    // Grows to the smallest rectangle around all bright pixels; uniting with the empty start value
    // simply gives the first pixel.
    QRect box;
    int bright = 0;
    // The two rows of the accent line are left out.
    for (int y = 0; y < image.height() - 2; ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (isBright(image.pixel(x, y))) {
                box |= QRect(x, y, 1, 1);
                ++bright;
            }
        }
    }
    QVERIFY2(bright > 500, qPrintable(QStringLiteral("only %1 bright pixels").arg(bright)));
    // Centred on the strip whatever its width; letter spacing after the last
    // glyph shifts the ink a few pixels left.
    QVERIFY2(std::abs(box.center().x() - width / 2) <= 8,
        qPrintable(QStringLiteral("headline ink %1..%2 in width %3")
                       .arg(box.left())
                       .arg(box.right())
                       .arg(width)));
    QVERIFY2(box.top() > 15 && box.bottom() < 95,
        qPrintable(QStringLiteral("headline ink rows %1..%2").arg(box.top()).arg(box.bottom())));
    // The limits are the same for every row, so the headline must not scale with the strip.
    QVERIFY(box.width() > 150 && box.width() < 400);

    // Left end green, right end violet, cyan a little past the middle.
    auto bestMatch = [&](int fromX, int toX, const QColor &colour) {
        // Takes the closest pixel in the range, since most of the area is background or softened
        // glyph edges. The range is clipped to the ink box; if nothing is left of it, 255 comes
        // back and the check fails.
        int best = 255;
        for (int y = box.top(); y <= box.bottom(); ++y) {
            for (int x = std::max(fromX, box.left()); x <= std::min(toX, box.right()); ++x)
                best = std::min(best, colourDistance(image.pixel(x, y), colour));
        }
        return best;
    };
    const int span = box.width();
    QVERIFY(bestMatch(box.left(), box.left() + span / 10, HEAD_GREEN) <= 4);
    QVERIFY(bestMatch(box.right() - span / 10, box.right(), HEAD_VIOLET) <= 4);
    // For ink 300 pixels wide this is 165 from its left edge. The tolerance is wider than at the
    // ends because the colour keeps changing here and a glyph need not cover the exact spot.
    const int cyanX = box.left() + span * 55 / 100;
    QVERIFY(bestMatch(cyanX - 8, cyanX + 8, HEAD_CYAN) <= 16);

    // Away from the headline the strip stays dark, apart from the accent line.
    for (int y = 0; y < 108; ++y) {
        for (int x : { 0, width / 8, width - width / 8, width - 1 })
            QVERIFY2(
                !isBright(image.pixel(x, y)), qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
    }
    // The left end is sampled on the lowest row and the right end on the row above, so both rows
    // of the line and both ends of its colours are covered.
    QCOMPARE(colourDistance(image.pixel(0, 109), QColor(QStringLiteral("#2fae62"))) <= 4, true);
    QCOMPARE(
        colourDistance(image.pixel(width - 1, 108), QColor(QStringLiteral("#4ec9f5"))) <= 4, true);
}

void TestBannerWidget::cubeIsPaintedWhereItsFieldsSay_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<float>("x");
    QTest::addColumn<float>("y");
    QTest::addColumn<float>("phase");
    QTest::addColumn<int>("palette");

    // This row and the next share x at different widths, so the centre has to follow the strip:
    // 0.15 * 600 = 90 and 0.15 * 1200 = 180.
    QTest::newRow("left, narrow") << 600 << 0.15f << 0.5f << 0.0f << 0;
    QTest::newRow("left, wide") << 1200 << 0.15f << 0.5f << 0.0f << 1;
    QTest::newRow("right, high") << 800 << 0.85f << 0.2f << 0.0f << 4;
    // A phase of 1.5708 is a quarter turn, where the sine is 1 and the cube sits 4 pixels lower.
    // In the last row 4.7124 is three quarters, which lifts it by 4.
    QTest::newRow("right, low, bobbed down") << 800 << 0.85f << 0.8f << 1.5708f << 3;
    QTest::newRow("bobbed up") << 1000 << 0.1f << 0.3f << 4.7124f << 2;
}

void TestBannerWidget::cubeIsPaintedWhereItsFieldsSay()
{
    QFETCH(int, width);
    QFETCH(float, x);
    QFETCH(float, y);
    QFETCH(float, phase);
    QFETCH(int, palette);

    BannerProbe banner;
    // Replaces the random seeds with an empty scene, giving a background to subtract so that only
    // the cube's own pixels remain.
    banner.setCubes({});
    const QImage empty = render(banner, width);

    BannerWidget::Cube cube = cubeAt(x, 0.001f);
    cube.y = y;
    cube.size = 40;
    cube.phase = phase;
    cube.palette = palette;
    cube.alpha = 0.3f;
    banner.setCubes({ cube });
    const QImage withCube = render(banner, width);

    QRect changed;
    for (int py = 0; py < empty.height(); ++py) {
        for (int px = 0; px < empty.width(); ++px) {
            // Differences of up to 2 are put down to rounding and do not widen the box.
            if (colourDistance(withCube.pixel(px, py), QColor(empty.pixel(px, py))) > 2)
                changed |= QRect(px, py, 1, 1);
        }
    }
    QVERIFY(!changed.isEmpty());

    // Faces span size wide, from the top corner to the bottom of the side faces.
    const double centreX = width * double(x);
    // For the bobbed down row this is 80 * 0.8 + 15 + 4 - 20 = 63, so the cube covers rows 63 to
    // 103, and with a centre at 800 * 0.85 = 680 it spans columns 660 to 700.
    const double top = 80 * double(y) + 15 + 4 * std::sin(double(phase)) - 20;
    const double bottom = top + 40;
    // QRect's right and bottom name the last pixel inside, so 1 is added before comparing with an
    // outer edge. The slack of 1.5 pixels leaves room for softened edges.
    QVERIFY2(std::abs(changed.left() - (centreX - 20)) <= 1.5
            && std::abs(changed.right() + 1 - (centreX + 20)) <= 1.5
            && std::abs(changed.top() - top) <= 1.5
            && std::abs(changed.bottom() + 1 - bottom) <= 1.5,
        qPrintable(QStringLiteral("cube drawn at %1,%2 %3x%4, expected %5..%6 x %7..%8")
                       .arg(changed.left())
                       .arg(changed.top())
                       .arg(changed.width())
                       .arg(changed.height())
                       .arg(centreX - 20)
                       .arg(centreX + 20)
                       .arg(top)
                       .arg(bottom)));

    // Lit from above: the top face outshines both side faces.
    const int cx = int(centreX);
    // Sampled 10 rows below the top corner, inside the top face. The side faces are sampled 28
    // rows down and 10 columns to either side of the centre, clear of the edge between them.
    const int topFace = int(top + 10);
    const int sideRow = int(top + 28);
    auto lightness = [&](int px, int py) {
        return QColor(withCube.pixel(px, py)).lightness();
    };
    QVERIFY(lightness(cx, topFace) > lightness(cx + 10, sideRow));
    QVERIFY(lightness(cx, topFace) > lightness(cx - 10, sideRow));
}

TARNWICK_TEST_MAIN(TestBannerWidget)
#include "tst_bannerwidget.moc"
