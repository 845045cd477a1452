// SPDX-License-Identifier: GPL-3.0-or-later
// Does what the lab's main() does before QGuiApplication exists: plans the
// switch, decides the scale and forces it; then switches, shows a 992x669
// window and prints "<factor> <device width>x<device height>" of it.
// Argument: the size to switch to, e.g. 1024x768.

#include "display/display_mode.h"
#include "display/display_scale.h"

#include <QGuiApplication>
#include <QRasterWindow>
#include <QTimer>

#include <cmath>
#include <cstdio>

int main(int argc, char *argv[])
{
    unsigned width = 0;
    unsigned height = 0;
    if (argc < 2 || std::sscanf(argv[1], "%ux%u", &width, &height) != 2)
        return 2;
    const auto display = makeXRandrDisplayMode();
    const ScreenSize saved = display->currentSize();
    const ScreenSize planned = display->sizeAfterSwitch(width, height);
    const double factor = labScaleFactor(readXftDpi(), planned, {992, 669});
    forceQtScaleFactor(factor);
    display->setResolution(width, height);

    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication application(argc, argv);
    QRasterWindow window;
    window.resize(992, 669);
    window.show();
    QTimer::singleShot(0, &window, [&] {
        const double ratio = window.devicePixelRatio();
        std::printf("%g %ldx%ld\n", factor, std::lround(window.width() * ratio), std::lround(window.height() * ratio));
        std::fflush(stdout);
        application.quit();
    });
    const int result = application.exec();
    display->setResolution(saved.width, saved.height);
    return result;
}
