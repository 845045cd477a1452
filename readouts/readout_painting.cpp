// SPDX-License-Identifier: GPL-3.0-or-later
#include "readouts/readout_painting.h"

#include "base/rounding.h"

#include <QPainter>
#include <QPen>
#include <cmath>

void paintWaveform(QImage &image, std::int32_t frequency)
{
    image.fill(kScreenBackground);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(QColor(0, 255, 0), 2));
    const long double step = static_cast<long double>(frequency) / 4000.0L;
    QPoint previous(0, 55);
    const int width = qRound(image.width() / image.devicePixelRatio());
    for (int i = 1; i <= width - 2; ++i) {
        const QPoint next(i, 55 + roundHalfEven(25.0L * sinl(step * i)));
        painter.drawLine(previous, next);
        previous = next;
    }
}

QImage blankWaveformImage(qreal devicePixelRatio)
{
    QImage image(QSize(kWaveformWidth, kWaveformHeight) * devicePixelRatio, QImage::Format_RGB32);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::white);
    return image;
}

std::int32_t levelBarCount(std::int32_t amplitude)
{
    return roundHalfEven(static_cast<long double>(amplitude) / 800.0L);
}

QImage composeLevelMeter(bool generatorOn, std::int32_t amplitude,
                         const std::function<std::int32_t(std::int32_t)> &randomBelow, qreal devicePixelRatio)
{
    QImage picture(QSize(kMeterWidth, kMeterHeight) * devicePixelRatio, QImage::Format_RGB32);
    picture.setDevicePixelRatio(devicePixelRatio);
    picture.fill(kScreenBackground);
    if (!generatorOn)
        return picture;

    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing, false);
    std::int32_t r = 255, g = 220, b = 120;
    const std::int32_t bars = levelBarCount(amplitude);
    for (std::int32_t i = 0; i < bars; ++i) {
        const int y = 92 - 4 * i;
        // Components drift out of 0..255 and wrap, as the pen takes them mod 256.
        const auto wrap = [](std::int32_t v) { return ((v % 256) + 256) % 256; };
        painter.setPen(QPen(QColor(wrap(r), wrap(g), wrap(b)), 2));
        for (int x : {25, 40, 55, 70})
            painter.drawLine(x, y, x + 10, y);
        r -= randomBelow(10);
        g -= randomBelow(10);
        b += randomBelow(10);
    }
    return picture;
}
