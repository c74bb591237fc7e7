/*
 * Draws a small filled triangle in the middle of a given rectangle, shrinking it to fit.
 */
#include "gui/theme/themearrow.h"

#include <QColor>
#include <QPainter>
#include <QPolygonF>
#include <QRect>

namespace {

const QColor ARROW(0xcd, 0xd6, 0xe8);
const QColor ARROW_DISABLED(0x87, 0x90, 0xa8);
constexpr qreal WIDTH = 10;
constexpr qreal HEIGHT = 6;

}

void paintThemeArrow(QPainter &painter, const QRect &box, Qt::ArrowType direction, bool enabled)
{
    if (box.isEmpty())
        return;
    // A box 8 wide and 20 high gives an 8 by 6 arrow.
    const qreal width = qMin(WIDTH, qreal(box.width()));
    const qreal height = qMin(HEIGHT, qreal(box.height()));
    // QRectF keeps the half pixel: a box 15 wide at x = 0 centres on 7.5, where QRect::center()
    // gives 7.
    const QPointF centre = QRectF(box).center();
    const QRectF arrow(centre.x() - width / 2, centre.y() - height / 2, width, height);
    QPolygonF shape;
    // Any direction other than up points down.
    if (direction == Qt::UpArrow)
        shape << arrow.bottomLeft() << arrow.bottomRight() << QPointF(centre.x(), arrow.top());
    else
        shape << arrow.topLeft() << arrow.topRight() << QPointF(centre.x(), arrow.bottom());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(enabled ? ARROW : ARROW_DISABLED);
    painter.drawPolygon(shape);
    painter.restore();
}
