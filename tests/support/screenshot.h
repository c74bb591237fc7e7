#pragma once

#include <QDir>
#include <QImage>
#include <QSet>
#include <QString>
#include <QWidget>

namespace Screenshot {

// Colours of every other pixel: a blank or unpainted capture has a handful at most.
inline int colourCount(const QImage &image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    }
    return colours.size();
}

// Writes a PNG of the widget, at the screen's scale, as dir/name; the path written, or empty
// when the picture is blank or could not be saved.
inline QString write(QWidget *widget, const QString &dir, const QString &name)
{
    const QImage image = widget->grab().toImage();
    if (image.isNull() || colourCount(image) < 64 || !QDir().mkpath(dir))
        return QString();
    const QString path = dir + QLatin1Char('/') + name;
    return image.save(path) ? path : QString();
}

}
