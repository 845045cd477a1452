// SPDX-License-Identifier: GPL-3.0-or-later
#include "resources/pictures.h"

#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QPixmap>
#include <QResource>

// Outside any namespace, as Qt's resource macro requires.
static int registerOnce()
{
    Q_INIT_RESOURCE(wavelength_pictures);
    Q_INIT_RESOURCE(wavelength_prerendered);
    return 0;
}

void registerPictures()
{
    [[maybe_unused]] static const int registered = registerOnce();
}

QImage prerenderedPicture(const QString &svgResourcePath, QSize size, qreal devicePixelRatio)
{
    registerPictures();
    const int ratio = qRound(devicePixelRatio);
    if (ratio != devicePixelRatio || (ratio != 1 && ratio != 2) || size.isEmpty())
        return {};
    const QFileInfo svg(svgResourcePath);
    const QString path = QStringLiteral("%1/prerendered/%2-%3x%4@%5x")
                             .arg(svg.path(), svg.completeBaseName())
                             .arg(size.width())
                             .arg(size.height())
                             .arg(ratio);

    // One image per picture for the program's life. Its pixels are the
    // program's read-only data, handed out without a copy; the reference held
    // here keeps every holder's image shared, so that anything that writes to
    // one detaches and copies first.
    static QMutex mutex;
    static QHash<QString, QImage> images;
    const QMutexLocker lock(&mutex);
    if (const auto found = images.constFind(path); found != images.cend())
        return *found;

    const QResource resource(path);
    const QSize pixels = size * ratio;
    const qint64 bytesPerLine = qint64(pixels.width()) * 4;
    if (!resource.isValid() || resource.compressionAlgorithm() != QResource::NoCompression
        || resource.size() != bytesPerLine * pixels.height())
        return {};
    // The writable constructor, because an image over read-only data copies
    // it on any change, even of the device pixel ratio; the pixels are never
    // written through it (see above).
    QImage image(const_cast<uchar *>(resource.data()), pixels.width(), pixels.height(), bytesPerLine,
                 QImage::Format_ARGB32_Premultiplied);
    // Qt's pixel routines want whole pixels on aligned addresses.
    if (reinterpret_cast<quintptr>(resource.data()) % alignof(quint32) != 0)
        image = image.copy();
    image.setDevicePixelRatio(ratio);
    images.insert(path, image);
    return image;
}

QIcon applicationIcon()
{
    registerPictures();
    // From pixmaps, not files: a file would have its format probed, which
    // loads every image format plugin.
    QIcon icon;
    for (const int size : {16, 32, 64, 128})
        icon.addPixmap(
            QPixmap::fromImage(prerenderedPicture(QStringLiteral(":/wavelength-lab/icon.svg"), QSize(size, size), 1)));
    return icon;
}
