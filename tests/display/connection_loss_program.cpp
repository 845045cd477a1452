// SPDX-License-Identifier: GPL-3.0-or-later
// Stands in for the lab: switches the display, shows a Qt window on xcb and
// prints its id, then waits for the test to cut its X connection. The
// restore at exit is hooked up the way the lab's main() does it.

#include "display/display_mode.h"

#include <QGuiApplication>
#include <QRasterWindow>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    std::atexit(restoreDisplayAfterConnectionLoss);
    const auto display = makeXRandrDisplayMode();
    const ScreenSize saved = display->currentSize();
    display->setResolution(1024, 768);

    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication application(argc, argv);
    QRasterWindow window;
    window.resize(200, 100);
    window.show();
    QTimer::singleShot(0, &window, [&window] {
        std::printf("%llu\n", static_cast<unsigned long long>(window.winId()));
        std::fflush(stdout);
    });
    const int result = application.exec();
    display->setResolution(saved.width, saved.height);
    return result;
}
