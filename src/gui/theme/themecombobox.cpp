/*
 * Lets the style paint the selector, then adds the arrow on top.
 */
#include "gui/theme/themecombobox.h"

#include "gui/theme/themearrow.h"

#include <QPainter>
#include <QStyleOptionComboBox>

ThemeComboBox::ThemeComboBox(QWidget *parent)
    : QComboBox(parent)
{
}

void ThemeComboBox::paintEvent(QPaintEvent *event)
{
    QComboBox::paintEvent(event);
    QStyleOptionComboBox option;
    // Fills in the current geometry and state, from which the style works out the arrow's
    // rectangle.
    initStyleOption(&option);
    QPainter painter(this);
    paintThemeArrow(painter,
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, this),
        Qt::DownArrow,
        isEnabled());
}
