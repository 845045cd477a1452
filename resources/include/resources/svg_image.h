// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

// The SVG file drawn to fill size times devicePixelRatio device pixels, in
// premultiplied ARGB32. The build-time pictures are made by this same
// function, so that a loaded picture and a rendered one agree to the pixel.
// A null image when Qt's SVG image plugin can't read the file.
QImage renderSvgImage(const QString &path, QSize size, qreal devicePixelRatio);
