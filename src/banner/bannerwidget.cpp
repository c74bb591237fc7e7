/*
 * Constructs a bare QWidget that adds no content of its own.
 */
#include "bannerwidget.h"

BannerWidget::BannerWidget(QWidget* parent)
    : QWidget(parent)
{
}
