// SPDX-License-Identifier: GPL-3.0-or-later
#include "readouts/ruler.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

int rulerTickLength(int x)
{
    if (x < 5 || x > 525 || x % 5 != 0)
        return 0;
    if ((x - 5) % 50 == 0)
        return 11;
    if ((x - 5) % 10 == 0)
        return 8;
    return 5;
}

QImage renderRulerImage(qreal devicePixelRatio)
{
    const QColor ink(2, 2, 2);
    QImage image(QSize(kRulerWidth, kRulerHeight) * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);

    QPainter painter(&image);
    for (int x = 0; x < kRulerWidth; ++x) {
        if (const int length = rulerTickLength(x))
            painter.fillRect(QRectF(x, 0, 1, length), ink);
    }

    // Digits 12 pixels tall in rows 12-23, each centred under its long tick.
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(17);
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (int m = 0; m <= 10; ++m) {
        QPainterPath path;
        path.addText(0, 0, font, QString::number(m * 5));
        const QRectF bounds = path.boundingRect();
        const qreal scale = 12.0 / bounds.height();
        const qreal centre = 5 + 50 * m + 0.5;
        QTransform place;
        place.translate(centre - bounds.width() * scale / 2, 12);
        place.scale(scale, scale);
        place.translate(-bounds.left(), -bounds.top());
        painter.fillPath(place.map(path), ink);
    }
    return image;
}
