#pragma once

#include <QWidget>

// Placeholder until the banner lands.
class BannerWidget : public QWidget
{
    Q_OBJECT

public:
    explicit BannerWidget(QWidget* parent = nullptr);
};
