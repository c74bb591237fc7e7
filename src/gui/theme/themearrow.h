#pragma once

#include <Qt>

class QPainter;
class QRect;

// The theme's small triangle on selectors and spin boxes, centred in `box`. Painted rather than
// given to the style sheet as an image: a style-sheet image makes Qt's image reader load and ask
// every image-format plugin installed, which cost the window's first frame more than anything
// else before it.
void paintThemeArrow(QPainter &painter, const QRect &box, Qt::ArrowType direction, bool enabled);
