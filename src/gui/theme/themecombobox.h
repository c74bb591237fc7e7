#pragma once

#include <QComboBox>

// A selector with the theme's arrow in its drop-down part.
class ThemeComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit ThemeComboBox(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
