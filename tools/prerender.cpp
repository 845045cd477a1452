// SPDX-License-Identifier: GPL-3.0-or-later
#include "resources/svg_image.h"

#include <QFile>
#include <QGuiApplication>

// prerender INPUT.svg WIDTH HEIGHT RATIO OUTPUT
// Writes the picture's pixels as they lie in memory, premultiplied ARGB32
// rows without padding, so that the program can show them without decoding.
int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv);
    if (argc != 6)
        return 2;
    const QSize size(QString::fromLocal8Bit(argv[2]).toInt(), QString::fromLocal8Bit(argv[3]).toInt());
    const int ratio = QString::fromLocal8Bit(argv[4]).toInt();
    const QString output = QString::fromLocal8Bit(argv[5]);
    if (size.isEmpty() || ratio <= 0)
        return 2;
    const QImage image = renderSvgImage(QString::fromLocal8Bit(argv[1]), size, ratio);
    if (image.isNull())
        return 1;
    QFile file(output);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const char *>(image.constScanLine(y));
        if (file.write(row, qint64(image.width()) * 4) != qint64(image.width()) * 4)
            return 1;
    }
    return file.flush() ? 0 : 1;
}
