/*
 * Lets the style paint the spin box, then draws an arrow over each of its two buttons.
 */
#include "gui/theme/themespinbox.h"

#include "gui/theme/themearrow.h"

#include <QPainter>
#include <QStyleOptionSpinBox>

ThemeSpinBox::ThemeSpinBox(QWidget *parent)
    : QSpinBox(parent)
{
}

void ThemeSpinBox::paintEvent(QPaintEvent *event)
{
    // Has to come first, or the base painting would cover the arrows.
    QSpinBox::paintEvent(event);
    QStyleOptionSpinBox option;
    // The style needs this option to locate both button rectangles.
    initStyleOption(&option);
    QPainter painter(this);
    const bool enabled = isEnabled();
    paintThemeArrow(painter,
        style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, this),
        Qt::UpArrow,
        enabled);
    paintThemeArrow(painter,
        style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxDown, this),
        Qt::DownArrow,
        enabled);
}
