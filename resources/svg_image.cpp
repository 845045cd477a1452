#include "resources/svg_image.h"

#include <QPainter>
#include <QSvgRenderer>

QImage renderSvgImage(const QString &path, QSize size, qreal devicePixelRatio)
{
    QSvgRenderer renderer(path);
    QImage image(size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(image.size())));
    painter.end();
    return image;
}
