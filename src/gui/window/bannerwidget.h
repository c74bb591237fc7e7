#pragma once

#include <QColor>
#include <QList>
#include <QWidget>

#include <array>

// Top, left-face and right-face colour of one cube palette.
using BannerPalette = std::array<QColor, 3>;

// The cube colours, cycled through by cube number.
extern const std::array<BannerPalette, 5> PALETTES;

// The animated strip across the top of the main window: drifting isometric
// cubes behind the headline. No input, no signals; it only animates.
class BannerWidget : public QWidget
{
    Q_OBJECT

public:
    struct Cube
    {
        float x; // horizontal centre as a fraction of the width
        float y; // vertical position as a fraction of the usable height
        float size; // edge in pixels
        float speed; // leftward drift per tick, fraction of the width
        float phase; // bobbing phase in radians
        qint32 palette; // index into PALETTES
        float alpha; // opacity of all three faces
    };

    explicit BannerWidget(QWidget *parent = nullptr);
    ~BannerWidget() override;

    QSize sizeHint() const override;

    const QList<Cube> &cubes() const { return m_cubes; }

protected:
    void timerEvent(QTimerEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

    // One animation step: drift, bob, re-enter at the right, repaint.
    void tick();
    // Replaces the scene, so a subclass can start from a known state.
    void setCubes(const QList<Cube> &cubes);

private:
    void seedCubes();

    QList<Cube> m_cubes;
    int m_timerId = 0;
};
