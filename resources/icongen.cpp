// Paints the launcher's window icon: an isometric cube on a rounded olive tile.
// Usage: tarnwick-icongen [OUT.png]   (default: icon.png in the current folder)
//        tarnwick-icongen --sizes 16,32,... DIR NAME   (DIR/<size>/NAME for each size)

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>

namespace {

constexpr int SIDE = 256;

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

QLinearGradient faceGradient(QPointF from, QPointF to, const char *light, const char *dark)
{
    QLinearGradient gradient(from, to);
    gradient.setColorAt(0.0, QColor(QLatin1String(light)));
    gradient.setColorAt(1.0, QColor(QLatin1String(dark)));
    return gradient;
}

void paintTile(QPainter &p, const QRectF &tile)
{
    QPainterPath shape;
    shape.addRoundedRect(tile, 46, 46);

    QLinearGradient olive(tile.topLeft(), tile.bottomLeft());
    olive.setColorAt(0.0, QColor(QStringLiteral("#4d5e25")));
    olive.setColorAt(1.0, QColor(QStringLiteral("#2c3812")));
    p.fillPath(shape, olive);

    // The gloss: a lighter band over the upper half, its lower edge a shallow curve.
    QPainterPath band;
    band.moveTo(tile.left(), tile.top());
    band.lineTo(tile.right(), tile.top());
    band.lineTo(tile.right(), tile.top() + tile.height() * 0.44);
    band.cubicTo(tile.right() - tile.width() * 0.3,
        tile.top() + tile.height() * 0.54,
        tile.left() + tile.width() * 0.3,
        tile.top() + tile.height() * 0.54,
        tile.left(),
        tile.top() + tile.height() * 0.44);
    band.closeSubpath();
    QLinearGradient gloss(tile.topLeft(), QPointF(tile.left(), tile.top() + tile.height() * 0.54));
    gloss.setColorAt(0.0, QColor(255, 255, 240, 78));
    gloss.setColorAt(1.0, QColor(255, 255, 240, 18));
    p.fillPath(band.intersected(shape), gloss);

    // A thin rim keeps the tile's edge readable on dark panels.
    p.setPen(QPen(QColor(200, 220, 140, 70), 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
}

void paintCube(QPainter &p, QPointF centre, qreal half, qreal rise, qreal edge)
{
    // Corners of the visible hexagon; `centre` is the front corner of the top face.
    const QPointF top(centre.x(), centre.y() - 2 * rise);
    const QPointF left(centre.x() - half, centre.y() - rise);
    const QPointF right(centre.x() + half, centre.y() - rise);
    const QPointF front = centre;
    const QPointF leftLow(left.x(), left.y() + edge);
    const QPointF rightLow(right.x(), right.y() + edge);
    const QPointF frontLow(front.x(), front.y() + edge);

    // Soft shadow on the tile under the cube.
    QRadialGradient shadow(QPointF(frontLow.x(), frontLow.y() - 6), half * 1.15);
    shadow.setColorAt(0.0, QColor(0, 0, 0, 110));
    shadow.setColorAt(1.0, QColor(0, 0, 0, 0));
    p.save();
    p.translate(frontLow.x(), frontLow.y() - 6);
    p.scale(1.0, 0.36);
    p.translate(-frontLow.x(), -(frontLow.y() - 6));
    p.fillRect(
        QRectF(frontLow.x() - half * 1.3, frontLow.y() - 6 - half * 1.3, half * 2.6, half * 2.6),
        shadow);
    p.restore();

    p.fillPath(
        polygonPath({ top, right, front, left }), faceGradient(top, front, "#9ef7c2", "#62e09a"));
    p.fillPath(polygonPath({ left, front, frontLow, leftLow }),
        faceGradient(left, leftLow, "#5fdcfa", "#2aa6d6"));
    p.fillPath(polygonPath({ front, right, rightLow, frontLow }),
        faceGradient(right, rightLow, "#a07cf4", "#6c47c4"));

    // Light catches the upper edges; the front edge stays crisp.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 150), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({ left, top, right }));
    p.setPen(QPen(QColor(255, 255, 255, 90), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({ left, front, right }));
    p.drawLine(front, frontLow);
    p.setPen(QPen(QColor(10, 20, 30, 90), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({ leftLow, frontLow, rightLow }));
}

QImage paintIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The artwork is drawn on a 256-unit canvas; smaller sizes are painted, not shrunk.
    p.scale(size / double(SIDE), size / double(SIDE));
    paintTile(p, QRectF(8, 8, SIDE - 16, SIDE - 16));
    paintCube(p, QPointF(SIDE / 2.0, 132), 70, 40, 80);
    return image;
}

bool write(const QImage& image, const QString& out)
{
    // Quality 0 is the strongest zlib level: the file is written once, read often.
    if (image.save(out, "PNG", 0))
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
    return false;
}

}

int main(int argc, char *argv[])
{
    // Paints into an image only, so no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);

    if (args.size() == 4 && args[0] == QLatin1String("--sizes")) {
        for (const QString& text : args[1].split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const int size = text.toInt();
            if (size <= 0 || size > 1024) {
                std::fprintf(stderr, "bad size %s\n", qPrintable(text));
                return 1;
            }
            const QString dir = args[2] + QLatin1Char('/') + text;
            if (!QDir().mkpath(dir) || !write(paintIcon(size), dir + QLatin1Char('/') + args[3]))
                return 1;
        }
        return 0;
    }
    const QString out = args.isEmpty() ? QStringLiteral("icon.png") : args[0];
    return write(paintIcon(SIDE), out) ? 0 : 1;
}
