// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIcon>
#include <QImage>
#include <QSize>
#include <QString>

// Makes the built-in pictures readable under ":/wavelength-lab/"; cheap to
// call again.
void registerPictures();

// The SVG resource as it was rendered at build time for this size and
// device pixel ratio (see resources/CMakeLists.txt), or a null image when it
// was not. Its device pixel ratio is set; it shares the program's data, so
// a pixmap made from it with Qt::NoOpaqueDetection costs no copy.
QImage prerenderedPicture(const QString &svgResourcePath, QSize size, qreal devicePixelRatio);

// The program's icon at 16, 32, 64 and 128 pixels, rendered at build time.
QIcon applicationIcon();
