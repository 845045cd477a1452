#include "platform/display_mode.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Xlib's error handler is one per process. While a request of ours may fail,
// errors on our connection are swallowed (the default handler would exit);
// errors on anybody else's connection go to whoever was installed before.
Display *g_trapDisplay = nullptr;
bool g_trapFired = false;
XErrorHandler g_previousHandler = nullptr;

int trapHandler(Display *display, XErrorEvent *event)
{
    if (display == g_trapDisplay) {
        g_trapFired = true;
        return 0;
    }
    return g_previousHandler ? g_previousHandler(display, event) : 0;
}

class ErrorTrap {
public:
    explicit ErrorTrap(Display *display) : display_(display)
    {
        // Errors from earlier requests are not ours to catch.
        XSync(display_, False);
        g_trapDisplay = display_;
        g_trapFired = false;
        g_previousHandler = XSetErrorHandler(trapHandler);
    }
    ~ErrorTrap()
    {
        XSync(display_, False);
        XSetErrorHandler(g_previousHandler);
        g_trapDisplay = nullptr;
        g_previousHandler = nullptr;
    }
    ErrorTrap(const ErrorTrap &) = delete;
    ErrorTrap &operator=(const ErrorTrap &) = delete;

    // Waits for the server so that failed requests have been reported.
    bool failed()
    {
        XSync(display_, False);
        return g_trapFired;
    }

private:
    Display *display_;
};

class ServerGrab {
public:
    explicit ServerGrab(Display *display) : display_(display) { XGrabServer(display_); }
    ~ServerGrab()
    {
        XUngrabServer(display_);
        XFlush(display_);
    }
    ServerGrab(const ServerGrab &) = delete;
    ServerGrab &operator=(const ServerGrab &) = delete;

private:
    Display *display_;
};

struct ResourcesDeleter {
    void operator()(XRRScreenResources *p) const { XRRFreeScreenResources(p); }
};
struct OutputDeleter {
    void operator()(XRROutputInfo *p) const { XRRFreeOutputInfo(p); }
};
struct CrtcDeleter {
    void operator()(XRRCrtcInfo *p) const { XRRFreeCrtcInfo(p); }
};
using Resources = std::unique_ptr<XRRScreenResources, ResourcesDeleter>;
using OutputInfo = std::unique_ptr<XRROutputInfo, OutputDeleter>;
using CrtcInfo = std::unique_ptr<XRRCrtcInfo, CrtcDeleter>;

std::uint16_t clamp16(unsigned long value)
{
    return static_cast<std::uint16_t>(
        std::min<unsigned long>(value, std::numeric_limits<std::uint16_t>::max()));
}

const XRRModeInfo *findMode(const XRRScreenResources *resources, RRMode id)
{
    for (int i = 0; i < resources->nmode; ++i) {
        if (resources->modes[i].id == id)
            return &resources->modes[i];
    }
    return nullptr;
}

double refreshRate(const XRRModeInfo &mode)
{
    double lines = mode.vTotal;
    if (mode.modeFlags & RR_DoubleScan)
        lines *= 2;
    if (mode.modeFlags & RR_Interlace)
        lines /= 2;
    if (mode.hTotal == 0 || lines <= 0)
        return 0;
    return static_cast<double>(mode.dotClock) / (mode.hTotal * lines);
}

bool sideways(Rotation rotation)
{
    return (rotation & (RR_Rotate_90 | RR_Rotate_270)) != 0;
}

struct Output {
    RROutput id = None;
    RRCrtc crtc = None;
    OutputInfo info;
};

class XRandrDisplayMode final : public DisplayMode {
public:
    explicit XRandrDisplayMode(const char *displayName)
    {
        display_ = XOpenDisplay(displayName);
        if (!display_)
            return;
        root_ = DefaultRootWindow(display_);
        int errorBase = 0;
        int major = 0;
        int minor = 0;
        // CRTCs and outputs came with RandR 1.2; the primary output with 1.3.
        randr_ = XRRQueryExtension(display_, &eventBase_, &errorBase) &&
                 XRRQueryVersion(display_, &major, &minor) &&
                 (major > 1 || (major == 1 && minor >= 2));
        hasPrimary_ = randr_ && (major > 1 || minor >= 3);
        // Xlib's cached millimetre size is brought up to date from these events.
        if (randr_)
            XRRSelectInput(display_, root_, RRScreenChangeNotifyMask);
    }

    ~XRandrDisplayMode() override
    {
        if (display_)
            XCloseDisplay(display_);
    }

    ScreenSize currentSize() override
    {
        if (!display_)
            return {};
        ErrorTrap trap(display_);
        if (randr_) {
            if (Resources resources{XRRGetScreenResourcesCurrent(display_, root_)}) {
                Output output = primaryOutput(resources.get());
                if (output.crtc != None) {
                    CrtcInfo crtc{XRRGetCrtcInfo(display_, resources.get(), output.crtc)};
                    if (crtc && crtc->mode != None && crtc->width > 0 && crtc->height > 0)
                        return {clamp16(crtc->width), clamp16(crtc->height)};
                }
            }
        }
        // Asked of the server, since Xlib's cached root size goes stale.
        Window rootReturn = None;
        int x = 0;
        int y = 0;
        unsigned width = 0;
        unsigned height = 0;
        unsigned border = 0;
        unsigned depth = 0;
        if (XGetGeometry(display_, root_, &rootReturn, &x, &y, &width, &height, &border, &depth))
            return {clamp16(width), clamp16(height)};
        return {};
    }

    void setResolution(std::uint16_t width, std::uint16_t height) override
    {
        if (!display_ || !randr_ || width == 0 || height == 0)
            return;
        ErrorTrap trap(display_);
        ServerGrab grab(display_);
        change(trap, width, height);
    }

private:
    Output primaryOutput(XRRScreenResources *resources)
    {
        Output result;
        auto usable = [&](RROutput id) {
            OutputInfo info{XRRGetOutputInfo(display_, resources, id)};
            if (!info || info->connection != RR_Connected || info->crtc == None)
                return false;
            result.id = id;
            result.crtc = info->crtc;
            result.info = std::move(info);
            return true;
        };
        if (hasPrimary_) {
            RROutput primary = XRRGetOutputPrimary(display_, root_);
            if (primary != None && usable(primary))
                return result;
        }
        for (int i = 0; i < resources->noutput; ++i) {
            if (usable(resources->outputs[i]))
                return result;
        }
        return {};
    }

    // Brings Xlib's idea of the screen (millimetres included) up to date.
    void readScreenChanges()
    {
        XSync(display_, False);
        XEvent event;
        while (XCheckTypedEvent(display_, eventBase_ + RRScreenChangeNotify, &event))
            XRRUpdateConfiguration(&event);
    }

    void setScreenSize(int width, int height, double dotsPerMmX, double dotsPerMmY)
    {
        auto mm = [](int pixels, double dotsPerMm) {
            return std::max(1, static_cast<int>(std::lround(pixels / dotsPerMm)));
        };
        XRRSetScreenSize(display_, root_, width, height, mm(width, dotsPerMmX),
                         mm(height, dotsPerMmY));
    }

    void change(ErrorTrap &trap, std::uint16_t width, std::uint16_t height)
    {
        Resources resources{XRRGetScreenResourcesCurrent(display_, root_)};
        if (!resources)
            return;
        Output output = primaryOutput(resources.get());
        if (output.crtc == None)
            return;
        CrtcInfo crtc{XRRGetCrtcInfo(display_, resources.get(), output.crtc)};
        if (!crtc)
            return;

        const bool turned = sideways(crtc->rotation);
        const XRRModeInfo *current = findMode(resources.get(), crtc->mode);
        const double currentRate = current ? refreshRate(*current) : 0;
        const XRRModeInfo *chosen = nullptr;
        for (int i = 0; i < output.info->nmode; ++i) {
            const XRRModeInfo *mode = findMode(resources.get(), output.info->modes[i]);
            if (!mode)
                continue;
            const unsigned w = turned ? mode->height : mode->width;
            const unsigned h = turned ? mode->width : mode->height;
            if (w != width || h != height)
                continue;
            if (!chosen || std::abs(refreshRate(*mode) - currentRate) <
                               std::abs(refreshRate(*chosen) - currentRate))
                chosen = mode;
        }
        if (!chosen || chosen->id == crtc->mode)
            return;

        // The screen must hold every lit CRTC, the changed one at its new size.
        int newWidth = crtc->x + width;
        int newHeight = crtc->y + height;
        for (int i = 0; i < resources->ncrtc; ++i) {
            if (resources->crtcs[i] == output.crtc)
                continue;
            CrtcInfo other{XRRGetCrtcInfo(display_, resources.get(), resources->crtcs[i])};
            if (other && other->mode != None) {
                newWidth = std::max(newWidth, other->x + static_cast<int>(other->width));
                newHeight = std::max(newHeight, other->y + static_cast<int>(other->height));
            }
        }
        int minWidth = 0;
        int minHeight = 0;
        int maxWidth = 0;
        int maxHeight = 0;
        if (XRRGetScreenSizeRange(display_, root_, &minWidth, &minHeight, &maxWidth, &maxHeight)) {
            if (newWidth > maxWidth || newHeight > maxHeight)
                return;
            newWidth = std::max(newWidth, minWidth);
            newHeight = std::max(newHeight, minHeight);
        }

        readScreenChanges();
        const int screen = DefaultScreen(display_);
        const int oldWidth = DisplayWidth(display_, screen);
        const int oldHeight = DisplayHeight(display_, screen);
        // Keep the DPI; a server that reports no physical size gets 96.
        auto dotsPerMm = [](int pixels, int mm) {
            return pixels > 0 && mm > 0 ? static_cast<double>(pixels) / mm : 96 / 25.4;
        };
        const double dpmX = dotsPerMm(oldWidth, DisplayWidthMM(display_, screen));
        const double dpmY = dotsPerMm(oldHeight, DisplayHeightMM(display_, screen));

        // A CRTC may never stick out of the screen: grow the screen before the
        // mode, shrink it after. One side may grow while the other shrinks.
        const int bigWidth = std::max(oldWidth, newWidth);
        const int bigHeight = std::max(oldHeight, newHeight);
        if (bigWidth != oldWidth || bigHeight != oldHeight) {
            setScreenSize(bigWidth, bigHeight, dpmX, dpmY);
            if (trap.failed())
                return;
        }

        const Status status =
            XRRSetCrtcConfig(display_, resources.get(), output.crtc, CurrentTime, crtc->x, crtc->y,
                             chosen->id, crtc->rotation, crtc->outputs, crtc->noutput);
        if (status != RRSetConfigSuccess || trap.failed()) {
            if (bigWidth != oldWidth || bigHeight != oldHeight)
                setScreenSize(oldWidth, oldHeight, dpmX, dpmY);
            return;
        }

        if (newWidth != bigWidth || newHeight != bigHeight)
            setScreenSize(newWidth, newHeight, dpmX, dpmY);
        readScreenChanges();
    }

    Display *display_ = nullptr;
    Window root_ = None;
    int eventBase_ = 0;
    bool randr_ = false;
    bool hasPrimary_ = false;
};

} // namespace

std::unique_ptr<DisplayMode> makeXRandrDisplayMode()
{
    return std::make_unique<XRandrDisplayMode>(nullptr);
}

std::unique_ptr<DisplayMode> makeXRandrDisplayMode(const char *displayName)
{
    return std::make_unique<XRandrDisplayMode>(displayName);
}
