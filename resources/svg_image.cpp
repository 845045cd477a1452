// SPDX-License-Identifier: GPL-3.0-or-later
#include "resources/svg_image.h"

#include <QImageReader>

QImage renderSvgImage(const QString &path, QSize size, qreal devicePixelRatio)
{
    // Through Qt's SVG image plugin, which paints the drawing over the whole
    // image as the SVG renderer itself would: the SVG library is loaded only
    // when a picture is needed at a size the build didn't render, not with
    // the program.
    const QSize pixels = size * devicePixelRatio;
    QImageReader reader(path, "svg");
    reader.setScaledSize(pixels);
    const QImage image = reader.read();
    if (image.isNull()) {
        qWarning("wavelength-lab: %s: %s", qPrintable(path), qPrintable(reader.errorString()));
        return {};
    }
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}
