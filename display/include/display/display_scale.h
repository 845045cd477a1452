// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "display/display_mode.h"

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
// 0} when unknown. window: the window's size at scale 1. reserve: what the
// desktop takes around the window, its panels and the window's frame, in
// the output's pixels. The desktop's own scale where the window fits at it;
// else the largest quarter step below it that fits, and 1 when none does.
double labScaleFactor(int desktopDpi, ScreenSize output, ScreenSize window, ScreenSize reserve = {});

// The room a window manager's frame takes around a window, in its pixels, as
// measured: GNOME's (mutter 43) and KDE's (Breeze, KWin 5.27) title bars are
// 37 pixels high on X11 and on Wayland, at scales 1 and 2 alike, with no
// side borders; Qt's own, where it draws one on Wayland, 33 and 6.
constexpr ScreenSize kWindowFrame{8, 40};
// What panels take on a Wayland desktop, which tells no client: GNOME's top
// bar is 32 logical pixels, Plasma's panel 44 by default.
constexpr ScreenSize kWaylandPanels{0, 44};

// The scale Qt is to draw at natively on a Wayland output of `modeSize`
// device pixels at the compositor's whole `outputScale`, where Qt would take
// that scale itself: 1 (the compositor's own) where the window with its
// frame and the panels fits the logical screen, else 1 / outputScale, one
// device pixel per layout pixel, which is as sharp as the compositor's own.
double waylandScaleFactor(ScreenSize modeSize, int outputScale, ScreenSize window);

// Makes Qt 6 on xcb draw at `factor` on every screen, whatever the desktop's
// Xft.dpi says: Qt derives its scale from the logical DPI that QT_FONT_DPI
// overrides, with no rounding under Qt 6's PassThrough policy. Settings that
// would scale on top of it or round it are cleared. Call before
// QGuiApplication exists.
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

// Whether a Wayland desktop is better served through XWayland: GNOME's
// mutter draws no title bars for Wayland programs, while on XWayland it
// gives the window GNOME's own, and it shows X11 windows unscaled, so the
// X11 path's fit to the work area applies. Only where nobody chose a
// platform (hints.platformArgument and qpaPlatform empty), in a Wayland
// session (or with a Wayland socket) on a desktop whose XDG_CURRENT_DESKTOP
// names GNOME, with an X display to show on.
bool preferXWayland(const QtPlatformHints &hints, std::string_view currentDesktop, std::string_view x11Display);
// Whether Qt's Wayland plugin is where Qt will look for it.
bool qtWaylandPluginInstalled();

// The first Wayland output of the compositor named `displayName`
// ($WAYLAND_DISPLAY's when null): its mode in device pixels and its scale.
// {} when there is no compositor or no output.
struct WaylandOutput {
    ScreenSize modeSize;
    int scale = 1;
};
WaylandOutput firstWaylandOutput(const char *displayName = nullptr);
