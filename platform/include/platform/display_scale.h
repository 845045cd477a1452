#pragma once

#include "platform/display_mode.h"

#include <string_view>

// On a scaled desktop (Xft.dpi 120, 144, 192) Qt would draw the lab's
// fixed-size window larger than the screen it was switched to. These decide,
// before QGuiApplication exists, which scale Qt is to use instead.

// The Xft.dpi entry of an X resource string, as xrdb -query shows it; 0
// when there is none or it isn't a whole number, which Qt ignores too.
int parseXftDpi(std::string_view resources);

// The desktop's Xft.dpi from the X server named by `displayName` ($DISPLAY
// when null); 0 when it is unset or there is no X server.
int readXftDpi(const char *displayName = nullptr);

// The scale the window is to be drawn at. desktopDpi: Xft.dpi, 0 when unset
// (Qt's 96). output: the primary output's size after the planned switch, {0,
// 0} when unknown. window: the window's size at scale 1. The desktop's own
// scale where the window fits at it; else the largest quarter step below it
// that fits, and 1 when none does.
double labScaleFactor(int desktopDpi, ScreenSize output, ScreenSize window);

// Makes Qt 6 on xcb draw at `factor` on every screen, whatever the desktop's
// Xft.dpi says: Qt derives its scale from the logical DPI that QT_FONT_DPI
// overrides, with no rounding under the PassThrough policy. Settings that
// would scale on top of it are cleared. Call before QGuiApplication exists.
void forceQtScaleFactor(double factor);

// What decides which of its platforms Qt will draw through.
struct QtPlatformHints {
    std::string_view platformArgument; // after -platform on the command line
    std::string_view qpaPlatform;      // $QT_QPA_PLATFORM
    std::string_view sessionType;      // $XDG_SESSION_TYPE
    std::string_view waylandDisplay;   // $WAYLAND_DISPLAY
    bool waylandPluginInstalled = false;
};
// Whether Qt will draw through X11 (xcb), predicted before it starts: on a
// Wayland desktop it runs natively where its Wayland plugin is installed,
// and there the desktop's own scale applies, not Xft.dpi.
bool qtWillDrawThroughX11(const QtPlatformHints &hints);
// The same, from the process's own command line and environment.
bool qtWillDrawThroughX11(int argc, char **argv);
