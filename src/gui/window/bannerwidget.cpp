/*
 * Paints a strip of drifting isometric cubes behind a headline and moves them by timer. The
 * constructor seeds the cubes and starts the timer; timerEvent() passes its own ticks to tick(),
 * which moves the cubes and asks for a repaint, and paintEvent() draws them without changing them.
 * Cube positions are fractions of the widget's size, so a resize needs no recalculation, while
 * cube sizes stay in pixels.
 */
#include "gui/window/bannerwidget.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator64>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>

const std::array<BannerPalette, 5> PALETTES = { {
    { QColor(QStringLiteral("#6dbf58")),
        QColor(QStringLiteral("#4e8a3f")),
        QColor(QStringLiteral("#3d6e31")) },
    { QColor(QStringLiteral("#4ec9f5")),
        QColor(QStringLiteral("#3a97c2")),
        QColor(QStringLiteral("#2d7799")) },
    { QColor(QStringLiteral("#6dbf58")),
        QColor(QStringLiteral("#4e8a3f")),
        QColor(QStringLiteral("#3d6e31")) },
    { QColor(QStringLiteral("#4ec9f5")),
        QColor(QStringLiteral("#3a97c2")),
        QColor(QStringLiteral("#2d7799")) },
    { QColor(QStringLiteral("#8a6dbf")),
        QColor(QStringLiteral("#6a4e9a")),
        QColor(QStringLiteral("#523c78")) },
} };

namespace {

constexpr int BANNER_HEIGHT = 110;
constexpr int CUBE_COUNT = 14;
constexpr int TICK_MS = 40;
constexpr float LEFT_EXIT = -0.06f;
constexpr float RIGHT_ENTRY = 1.06f;
constexpr float PHASE_STEP = 0.03f;

float uniform()
{
    // generateDouble() takes the upper 53 bits of one 64-bit draw. Rounding to
    // float can give 1.0, which would leave the half-open range.
    const float value = float(QRandomGenerator64::global()->generateDouble());
    // nextafter() gives the largest float below 1, so a value rounded up to 1.0 is brought back
    // under it.
    return std::min(value, std::nextafter(1.0f, 0.0f));
}

QPainterPath polygonPath(std::initializer_list<QPointF> corners)
{
    QPainterPath path;
    auto it = corners.begin();
    path.moveTo(*it);
    for (++it; it != corners.end(); ++it)
        path.lineTo(*it);
    path.closeSubpath();
    return path;
}

QColor faceColour(QColor colour, float alpha)
{
    colour.setAlphaF(alpha);
    return colour;
}

}

BannerWidget::BannerWidget(QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(BANNER_HEIGHT);
    seedCubes();
    m_timerId = startTimer(TICK_MS, Qt::CoarseTimer);
}

BannerWidget::~BannerWidget() = default;

QSize BannerWidget::sizeHint() const
{
    return QSize(800, BANNER_HEIGHT);
}

void BannerWidget::seedCubes()
{
    for (int i = 0; i < CUBE_COUNT; ++i) {
        Cube cube;
        // One draw per field, in this order.
        cube.x = uniform();
        cube.y = uniform();
        cube.size = 14 + 34 * uniform();
        cube.speed = 0.0006f + 0.0014f * uniform();
        cube.phase = 6.2831f * uniform();
        // Fourteen cubes share five palettes: the first four palettes serve three cubes each, the
        // fifth serves two.
        cube.palette = i % int(PALETTES.size());
        cube.alpha = 0.12f + 0.2f * uniform();
        m_cubes.append(cube);
    }
}

void BannerWidget::setCubes(const QList<Cube> &cubes)
{
    m_cubes = cubes;
    update();
}

void BannerWidget::tick()
{
    for (Cube &cube : m_cubes) {
        // Seeded speeds run from 0.0006 to 0.002, so a crossing of 1.12 widths takes about 560 to
        // 1870 ticks, or 22 to 75 seconds at 40 ms.
        cube.x -= cube.speed;
        cube.phase += PHASE_STEP;
        if (cube.x < LEFT_EXIT) {
            // Both limits lie outside the strip to hide the jump: at 800 pixels wide, 0.06 is 48
            // pixels, while the largest seeded cube reaches 24 to either side of its centre.
            cube.x = RIGHT_ENTRY;
            cube.y = uniform();
        }
    }
    update();
}

void BannerWidget::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_timerId)
        tick();
    QWidget::timerEvent(event);
}

void BannerWidget::paintEvent(QPaintEvent *)
{
    const int w = width();
    const int h = height();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);

    QLinearGradient background(0, 0, 0, h);
    background.setColorAt(0.0, QColor(QStringLiteral("#0b0d14")));
    background.setColorAt(0.6, QColor(QStringLiteral("#0d1220")));
    background.setColorAt(1.0, QColor(QStringLiteral("#0a0f18")));
    p.fillRect(rect(), background);

    QRadialGradient blueGlow(QPointF(int(0.7 * w), 0), int(0.45 * w));
    blueGlow.setColorAt(0.0, QColor(29, 43, 80, 150));
    blueGlow.setColorAt(1.0, Qt::transparent);
    p.fillRect(rect(), blueGlow);

    QRadialGradient greenGlow(QPointF(int(0.12 * w), h), int(0.38 * w));
    greenGlow.setColorAt(0.0, QColor(20, 48, 31, 150));
    greenGlow.setColorAt(1.0, Qt::transparent);
    p.fillRect(rect(), greenGlow);

    for (const Cube &cube : qAsConst(m_cubes)) {
        // at() throws for an index outside 0 to 4, so cubes passed to setCubes() must keep within
        // that range.
        const BannerPalette &palette = PALETTES.at(size_t(cube.palette));
        const float s = cube.size / 2;
        const float q = cube.size / 4;
        const float cx = float(w) * cube.x;
        // The outline runs from cy - q down to cy + q + s, so its middle is cy + q; taking q off
        // here centres the cube on the bobbing line. At height 110 that line lies between 15 and
        // 95, give or take 4 pixels.
        const float cy = float(h - 30) * cube.y + 15 + 4 * std::sin(cube.phase) - q;
        p.fillPath(polygonPath({ { cx, cy - q }, { cx + s, cy }, { cx, cy + q }, { cx - s, cy } }),
            faceColour(palette[0].lighter(130), cube.alpha));
        p.fillPath(
            polygonPath({ { cx - s, cy }, { cx, cy + q }, { cx, cy + q + s }, { cx - s, cy + s } }),
            faceColour(palette[1].darker(142), cube.alpha));
        p.fillPath(
            polygonPath({ { cx + s, cy }, { cx, cy + q }, { cx, cy + q + s }, { cx + s, cy + s } }),
            faceColour(palette[2].darker(105), cube.alpha));
    }

    QFont font(QStringLiteral("Segoe UI"), 26, QFont::Bold, false);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 6.0);
    const QString headline = QStringLiteral("TARNWICK");
    const QFontMetricsF metrics(font);
    const qreal tw = metrics.horizontalAdvance(headline);
    const qreal tx = (w - tw) / 2;
    // addText() takes the baseline, not the top, so the text is set half an ascent below the
    // strip's middle, then raised 4 pixels.
    const qreal ty = h / 2 + metrics.ascent() / 2 - 4;
    QPainterPath text;
    text.addText(QPointF(tx, ty), font, headline);
    // (w + tw) / 2 is the text's right edge: with w 800 and tw 300 the gradient runs from 250 to
    // 550.
    QLinearGradient textFill(tx, 0, (w + tw) / 2, 0);
    textFill.setColorAt(0.15, QColor(QStringLiteral("#7ef0a0")));
    textFill.setColorAt(0.55, QColor(QStringLiteral("#4ec9f5")));
    textFill.setColorAt(0.9, QColor(QStringLiteral("#b48cf2")));
    p.fillPath(text, textFill);

    QLinearGradient accent(0, 0, w, 0);
    accent.setColorAt(0.0, QColor(QStringLiteral("#2fae62")));
    accent.setColorAt(1.0, QColor(QStringLiteral("#4ec9f5")));
    p.fillRect(QRect(0, h - 2, w, 2), accent);
}
