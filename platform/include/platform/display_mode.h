#pragma once

#include <cstdint>
#include <memory>

struct ScreenSize {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    friend bool operator==(const ScreenSize &, const ScreenSize &) = default;
};

// The display mode of the primary output, changed only for the life of the
// program: nothing is stored as the user's setting.
class DisplayMode {
public:
    virtual ~DisplayMode() = default;
    // Current size in device pixels; {0, 0} when it can't be read.
    virtual ScreenSize currentSize() = 0;
    // Every failure is ignored without a message.
    virtual void setResolution(std::uint16_t width, std::uint16_t height) = 0;
};

// XRandR on the X display named by $DISPLAY. Without X11 or RandR (on
// Wayland, say) the result does nothing and reports {0, 0}.
std::unique_ptr<DisplayMode> makeXRandrDisplayMode();
// Same, on a display given by name, for tests that start their own server.
std::unique_ptr<DisplayMode> makeXRandrDisplayMode(const char *displayName);
