// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

struct ScreenSize {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    friend bool operator==(const ScreenSize &, const ScreenSize &) = default;
};

// An output's place on the X screen, in device pixels.
struct ScreenRect {
    int x = 0;
    int y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    friend bool operator==(const ScreenRect &, const ScreenRect &) = default;
};

// The display mode of the primary output, changed only for the life of the
// program: nothing is stored as the user's setting.
class DisplayMode {
public:
    virtual ~DisplayMode() = default;
    // Current size of the primary output in device pixels; {0, 0} when it
    // can't be read.
    virtual ScreenSize currentSize() = 0;
    // Where the primary output lies, so a window can be centred on it rather
    // than on the whole screen. A back end that knows only sizes puts it at
    // the origin.
    virtual ScreenRect primaryRect()
    {
        const ScreenSize size = currentSize();
        return {0, 0, size.width, size.height};
    }
    // The size the primary output would have after setResolution(width,
    // height), asked before anything changes; {0, 0} when it can't be told.
    virtual ScreenSize sizeAfterSwitch(std::uint16_t, std::uint16_t) { return {}; }
    // The desktop's text scale as Xft.dpi gives it; 0 when it isn't set.
    virtual int desktopDpi() { return 0; }
    // What the desktop's panels take of the screen, as the window manager
    // tells it (the screen less _NET_WORKAREA); {0, 0} when it doesn't.
    virtual ScreenSize panelsReserve() { return {}; }
    // Switches the primary output. Asked for the size the primary had before
    // the first switch, it puts the display back: what was there before comes
    // back exactly as it was, and what the user plugged in or changed since
    // is kept beside it (planRestore in display_layout.h). A failure leaves
    // the display as it is; the lab goes on, and the wavelength-lab.display
    // logging category says what failed.
    virtual void setResolution(std::uint16_t width, std::uint16_t height) = 0;
};

// What a window that isn't shown through X11 (natively on Wayland,
// offscreen) has for a display mode: the display it shows on is not the one
// XRandR would switch, so nothing is read and nothing is changed.
class NullDisplayMode final : public DisplayMode {
public:
    ScreenSize currentSize() override { return {}; }
    void setResolution(std::uint16_t, std::uint16_t) override {}
};

// XRandR on the X display named by $DISPLAY. Without X11 or RandR (on
// Wayland, say) the result does nothing and reports {0, 0}. On XWayland it
// reports the output but never switches: sizeAfterSwitch is the current size.
// Between a switch and its restore it follows the outputs' changes through
// the application's event loop (display_layout.h says how), once a
// QCoreApplication exists on the thread that switched.
std::unique_ptr<DisplayMode> makeXRandrDisplayMode();
// Same, on exactly the display given by name; $DISPLAY only when it is null.
std::unique_ptr<DisplayMode> makeXRandrDisplayMode(const char *displayName);

// For a process that ends without its window's close path: Qt's xcb plugin,
// on losing its X connection (a window manager's force-quit, xkill), prints
// "The X11 connection broke" and calls exit(1). Registered with std::atexit,
// this puts back whatever the live XRandR display mode still has changed,
// through a fresh X connection of its own, and gives up after `bound` if the
// server doesn't answer. Does nothing when nothing is left to put back, as
// after a normal close. Returns whether everything pending was put back.
// Not for signal handlers: it starts a thread and talks to the X server.
bool restoreDisplayAfterConnectionLoss(std::chrono::milliseconds bound);
// The same with a bound of three seconds, in the shape std::atexit takes.
void restoreDisplayAfterConnectionLoss();

// Windows: the primary display through EnumDisplaySettings and
// ChangeDisplaySettings, switched for the program's life only.
std::unique_ptr<DisplayMode> makeWindowsDisplayMode();
// Puts back the mode that the Windows display mode had before its first
// switch, if it is still switched; for the ways out that don't pass the
// window's close (the console's close, the end of the session). Windows
// itself does so when the program ends; Wine doesn't. Safe from any thread.
// Returns whether nothing is left switched.
bool restoreWindowsDisplayMode();
