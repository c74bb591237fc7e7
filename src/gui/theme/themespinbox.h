#pragma once

#include <QSpinBox>

// A spin box with the theme's arrows on its up and down buttons.
class ThemeSpinBox : public QSpinBox
{
    Q_OBJECT

public:
    explicit ThemeSpinBox(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
