#include "platform/display_mode.h"
#include "platform/diagnostics.h"
#include "platform/display_scale.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/extensions/Xrandr.h>
#include <xcb/randr.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Xlib's error handler is one per process. While a request of ours may fail,
// errors on our connection are swallowed (the default handler would exit);
// errors on anybody else's connection go to whoever was installed before.
Display *g_trapDisplay = nullptr;
bool g_trapFired = false;
// The first error since the trap was last reset, to be told in diagnostics.
XErrorEvent g_trapError = {};
XErrorHandler g_previousHandler = nullptr;

int trapHandler(Display *display, XErrorEvent *event)
{
    if (display == g_trapDisplay) {
        if (!g_trapFired)
            g_trapError = *event;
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
    // For a request whose failure must not be blamed on the next one.
    bool failedAndReset()
    {
        const bool result = failed();
        lastFailure_ = result ? describe(g_trapError) : std::string();
        g_trapFired = false;
        return result;
    }
    // The X error failedAndReset() last found, as "BadMatch (invalid parameter attributes), request 140.7".
    const char *lastFailure() const { return lastFailure_.c_str(); }

private:
    std::string describe(const XErrorEvent &error) const
    {
        char text[160] = {};
        XGetErrorText(display_, error.error_code, text, sizeof text);
        return std::string(text) + ", request " + std::to_string(error.request_code) + '.'
               + std::to_string(error.minor_code);
    }

    Display *display_;
    std::string lastFailure_;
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
using Resources = std::unique_ptr<XRRScreenResources, ResourcesDeleter>;
using OutputInfo = std::unique_ptr<XRROutputInfo, OutputDeleter>;
template <typename T> using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

std::uint16_t clamp16(long value)
{
    return static_cast<std::uint16_t>(
        std::clamp<long>(value, 0, std::numeric_limits<std::uint16_t>::max()));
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

// One CRTC as the server has it; mode None when it is off.
struct CrtcState {
    RRCrtc crtc = None;
    RRMode mode = None;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    Rotation rotation = RR_Rotate_0;
    std::vector<RROutput> outputs;
    // What a lost mode id is replaced by: the same size, the nearest rate.
    unsigned modeWidth = 0;
    unsigned modeHeight = 0;
    double rate = 0;

    bool lit() const { return mode != None; }
    bool sameConfig(const CrtcState &other) const
    {
        return crtc == other.crtc && mode == other.mode && x == other.x && y == other.y &&
               rotation == other.rotation && outputs == other.outputs;
    }
    bool samePicture(const CrtcState &other) const
    {
        return x == other.x && y == other.y && width == other.width && height == other.height;
    }
};

void setMode(CrtcState &state, const XRRModeInfo &mode)
{
    state.mode = mode.id;
    state.modeWidth = mode.width;
    state.modeHeight = mode.height;
    state.rate = refreshRate(mode);
    state.width = sideways(state.rotation) ? mode.height : mode.width;
    state.height = sideways(state.rotation) ? mode.width : mode.height;
}

// Every request goes out before the first reply is awaited: one wait for
// the server instead of one per CRTC, which counts on a busy machine. CRTCs
// the server no longer knows are left out.
std::vector<CrtcState> readCrtcs(Display *display, XRRScreenResources *resources,
                                 const RRCrtc *crtcs, int count)
{
    xcb_connection_t *connection = XGetXCBConnection(display);
    std::vector<xcb_randr_get_crtc_info_cookie_t> cookies;
    cookies.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        cookies.push_back(xcb_randr_get_crtc_info(connection, static_cast<xcb_randr_crtc_t>(crtcs[i]),
                                                  static_cast<xcb_timestamp_t>(resources->configTimestamp)));
    std::vector<CrtcState> result;
    for (int i = 0; i < count; ++i) {
        xcb_generic_error_t *error = nullptr;
        XcbReply<xcb_randr_get_crtc_info_reply_t> info(
            xcb_randr_get_crtc_info_reply(connection, cookies[static_cast<std::size_t>(i)], &error), &std::free);
        std::free(error);
        if (!info)
            continue;
        CrtcState state;
        state.crtc = crtcs[i];
        state.mode = info->mode;
        state.x = info->x;
        state.y = info->y;
        state.width = info->width;
        state.height = info->height;
        state.rotation = static_cast<Rotation>(info->rotation);
        const xcb_randr_output_t *outputs = xcb_randr_get_crtc_info_outputs(info.get());
        state.outputs.assign(outputs, outputs + xcb_randr_get_crtc_info_outputs_length(info.get()));
        if (const XRRModeInfo *mode = findMode(resources, state.mode)) {
            state.modeWidth = mode->width;
            state.modeHeight = mode->height;
            state.rate = refreshRate(*mode);
        }
        result.push_back(std::move(state));
    }
    return result;
}

std::vector<CrtcState> readCrtcs(Display *display, XRRScreenResources *resources)
{
    return readCrtcs(display, resources, resources->crtcs, resources->ncrtc);
}

std::optional<CrtcState> readCrtc(Display *display, XRRScreenResources *resources, RRCrtc crtc)
{
    std::vector<CrtcState> states = readCrtcs(display, resources, &crtc, 1);
    if (states.empty())
        return std::nullopt;
    return std::move(states.front());
}

// The outputs' names, asked for all at once as above; an output the server
// no longer knows has none.
std::vector<std::string> outputNames(Display *display, XRRScreenResources *resources)
{
    xcb_connection_t *connection = XGetXCBConnection(display);
    std::vector<xcb_randr_get_output_info_cookie_t> cookies;
    cookies.reserve(static_cast<std::size_t>(resources->noutput));
    for (int i = 0; i < resources->noutput; ++i)
        cookies.push_back(xcb_randr_get_output_info(connection, static_cast<xcb_randr_output_t>(resources->outputs[i]),
                                                    static_cast<xcb_timestamp_t>(resources->configTimestamp)));
    std::vector<std::string> names;
    for (const xcb_randr_get_output_info_cookie_t &cookie : cookies) {
        xcb_generic_error_t *error = nullptr;
        XcbReply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(connection, cookie, &error),
                                                         &std::free);
        std::free(error);
        names.emplace_back();
        if (info) {
            const auto *name = reinterpret_cast<const char *>(xcb_randr_get_output_info_name(info.get()));
            names.back().assign(name, static_cast<std::size_t>(xcb_randr_get_output_info_name_length(info.get())));
        }
    }
    return names;
}

bool outputOffers(Display *display, XRRScreenResources *resources, RROutput output, RRMode mode,
                  bool *connected = nullptr)
{
    OutputInfo info{XRRGetOutputInfo(display, resources, output)};
    if (!info)
        return false;
    if (connected)
        *connected = info->connection == RR_Connected;
    return std::find(info->modes, info->modes + info->nmode, mode) != info->modes + info->nmode;
}

// Among the modes every output of the CRTC offers, the one of the given size
// (as the CRTC's rotation shows it, or as the mode itself is when
// `modeSize`) whose refresh rate is nearest `rate`.
const XRRModeInfo *nearestMode(Display *display, XRRScreenResources *resources,
                               const CrtcState &crtc, unsigned width, unsigned height, double rate,
                               bool modeSize)
{
    if (crtc.outputs.empty())
        return nullptr;
    const bool turned = !modeSize && sideways(crtc.rotation);
    const XRRModeInfo *chosen = nullptr;
    OutputInfo first{XRRGetOutputInfo(display, resources, crtc.outputs.front())};
    if (!first)
        return nullptr;
    for (int i = 0; i < first->nmode; ++i) {
        const XRRModeInfo *mode = findMode(resources, first->modes[i]);
        if (!mode)
            continue;
        const unsigned w = turned ? mode->height : mode->width;
        const unsigned h = turned ? mode->width : mode->height;
        if (w != width || h != height)
            continue;
        const bool everywhere =
            std::all_of(crtc.outputs.begin() + 1, crtc.outputs.end(), [&](RROutput output) {
                return outputOffers(display, resources, output, mode->id);
            });
        if (!everywhere)
            continue;
        if (!chosen || std::abs(refreshRate(*mode) - rate) < std::abs(refreshRate(*chosen) - rate))
            chosen = mode;
    }
    return chosen;
}

RROutput primaryOutputId(Display *display, Window root, XRRScreenResources *resources,
                         bool hasPrimary)
{
    auto usable = [&](RROutput id) {
        OutputInfo info{XRRGetOutputInfo(display, resources, id)};
        return info && info->connection == RR_Connected && info->crtc != None;
    };
    if (hasPrimary) {
        const RROutput primary = XRRGetOutputPrimary(display, root);
        if (primary != None && usable(primary))
            return primary;
    }
    for (int i = 0; i < resources->noutput; ++i) {
        if (usable(resources->outputs[i]))
            return resources->outputs[i];
    }
    return None;
}

std::optional<CrtcState> crtcOfOutput(Display *display, XRRScreenResources *resources,
                                      RROutput output)
{
    if (output == None)
        return std::nullopt;
    OutputInfo info{XRRGetOutputInfo(display, resources, output)};
    if (!info || info->crtc == None)
        return std::nullopt;
    auto state = readCrtc(display, resources, info->crtc);
    if (!state || !state->lit() || state->width == 0 || state->height == 0)
        return std::nullopt;
    return state;
}

struct Extent {
    int width = 0;
    int height = 0;
    friend bool operator==(const Extent &, const Extent &) = default;
};

Extent extentOf(const std::vector<CrtcState> &layout)
{
    Extent extent;
    for (const CrtcState &crtc : layout) {
        if (crtc.lit()) {
            extent.width = std::max(extent.width, crtc.x + static_cast<int>(crtc.width));
            extent.height = std::max(extent.height, crtc.y + static_cast<int>(crtc.height));
        }
    }
    return extent;
}

Extent unionOf(Extent a, Extent b)
{
    return {std::max(a.width, b.width), std::max(a.height, b.height)};
}

struct ScreenGeometry {
    Extent pixels;
    Extent mm;
};

// The root window's size, kept in step with what this connection set; the
// millimetres follow the pixels so that the DPI stays.
class RootScreen {
public:
    RootScreen(Display *display, Window root, int eventBase)
        : display_(display), root_(root), eventBase_(eventBase)
    {
        readChanges();
        const int screen = DefaultScreen(display_);
        current_.pixels = {DisplayWidth(display_, screen), DisplayHeight(display_, screen)};
        current_.mm = {DisplayWidthMM(display_, screen), DisplayHeightMM(display_, screen)};
        // Keep the DPI; a server that reports no physical size gets 96.
        auto dotsPerMm = [](int pixels, int mm) {
            return pixels > 0 && mm > 0 ? static_cast<double>(pixels) / mm : 96 / 25.4;
        };
        dpmX_ = dotsPerMm(current_.pixels.width, current_.mm.width);
        dpmY_ = dotsPerMm(current_.pixels.height, current_.mm.height);
        int minW = 0, minH = 0, maxW = 0, maxH = 0;
        if (XRRGetScreenSizeRange(display_, root_, &minW, &minH, &maxW, &maxH)) {
            min_ = {minW, minH};
            max_ = {maxW, maxH};
        }
    }

    const ScreenGeometry &current() const { return current_; }
    bool fits(Extent extent) const
    {
        return max_.width == 0 || (extent.width <= max_.width && extent.height <= max_.height);
    }
    Extent clampToMinimum(Extent extent) const
    {
        return {std::max(extent.width, min_.width), std::max(extent.height, min_.height)};
    }
    ScreenGeometry keepingDpi(Extent pixels) const
    {
        auto mm = [](int p, double dotsPerMm) {
            return std::max(1, static_cast<int>(std::lround(p / dotsPerMm)));
        };
        return {pixels, {mm(pixels.width, dpmX_), mm(pixels.height, dpmY_)}};
    }

    // Nothing happens when the size is the current one.
    bool set(const ScreenGeometry &geometry, ErrorTrap &trap)
    {
        if (geometry.pixels == current_.pixels && geometry.mm == current_.mm)
            return true;
        XRRSetScreenSize(display_, root_, geometry.pixels.width, geometry.pixels.height,
                         geometry.mm.width, geometry.mm.height);
        if (trap.failedAndReset()) {
            qCWarning(lcDisplay, "The screen was not resized to %dx%d: %s", geometry.pixels.width,
                      geometry.pixels.height, trap.lastFailure());
            return false;
        }
        current_ = geometry;
        return true;
    }

    // Brings Xlib's idea of the screen (millimetres included) up to date.
    void readChanges()
    {
        XSync(display_, False);
        XEvent event;
        while (XCheckTypedEvent(display_, eventBase_ + RRScreenChangeNotify, &event))
            XRRUpdateConfiguration(&event);
    }

private:
    Display *display_;
    Window root_;
    int eventBase_;
    ScreenGeometry current_;
    Extent min_;
    Extent max_;
    double dpmX_ = 96 / 25.4;
    double dpmY_ = 96 / 25.4;
};

bool applyCrtc(Display *display, XRRScreenResources *resources, const CrtcState &state,
               ErrorTrap &trap)
{
    std::vector<RROutput> outputs = state.outputs;
    const Status status =
        XRRSetCrtcConfig(display, resources, state.crtc, CurrentTime, state.x, state.y,
                         state.mode, state.rotation, outputs.empty() ? nullptr : outputs.data(),
                         static_cast<int>(outputs.size()));
    const bool failed = trap.failedAndReset();
    if (status == RRSetConfigSuccess && !failed)
        return true;
    qCWarning(lcDisplay, "CRTC %lu was not set to %ux%u at %d,%d: %s", static_cast<unsigned long>(state.crtc),
              state.width, state.height, state.x, state.y,
              failed ? trap.lastFailure() : "the server refused the configuration");
    return false;
}

enum class Role { Primary, Mirror, Neighbour };

struct ChangedCrtc {
    Role role = Role::Primary;
    CrtcState before;
    CrtcState applied;
};

// What the switches changed, enough to put it back from any connection:
// RandR's ids belong to the server, not to a client.
struct RestorePlan {
    std::uint64_t serial = 0;
    std::string displayName;
    RROutput primaryOutput = None;
    bool hasPrimary = false;
    ScreenSize primarySize;
    ScreenGeometry screen;
    std::vector<ChangedCrtc> crtcs;
};

// Still as the lab left it, and every output it drives still connected: the
// lab may touch it. Anything else is somebody else's choice now.
bool stillOurs(Display *display, XRRScreenResources *resources, const ChangedCrtc &changed)
{
    auto now = readCrtc(display, resources, changed.applied.crtc);
    if (!now || !now->sameConfig(changed.applied))
        return false;
    return std::all_of(changed.before.outputs.begin(), changed.before.outputs.end(),
                       [&](RROutput output) {
                           OutputInfo info{XRRGetOutputInfo(display, resources, output)};
                           return info && info->connection == RR_Connected;
                       });
}

// The state to put back, with a mode that is gone replaced by the nearest
// one of the same size; none when there is no such mode.
std::optional<CrtcState> restorable(Display *display, XRRScreenResources *resources,
                                    const CrtcState &before)
{
    if (!before.lit())
        return before;
    const bool everywhere = findMode(resources, before.mode) &&
                            std::all_of(before.outputs.begin(), before.outputs.end(),
                                        [&](RROutput output) {
                                            return outputOffers(display, resources, output,
                                                                before.mode);
                                        });
    if (everywhere)
        return before;
    const XRRModeInfo *mode = nearestMode(display, resources, before, before.modeWidth,
                                          before.modeHeight, before.rate, true);
    if (!mode)
        return std::nullopt;
    CrtcState result = before;
    setMode(result, *mode);
    return result;
}

// Puts back what the plan recorded, each CRTC on its own: one that fails or
// is no longer the lab's leaves the others alone. The primary's neighbours
// only moved to keep touching it, so they go back only with it; a mirror
// goes back on its own. Returns whether everything was put back.
bool restorePlan(Display *display, Window root, int eventBase, const RestorePlan &plan)
{
    ErrorTrap trap(display);
    ServerGrab grab(display);
    Resources resources{XRRGetScreenResourcesCurrent(display, root)};
    if (!resources) {
        qCWarning(lcDisplay, "The display was not put back: its screen resources could not be read");
        return false;
    }
    std::vector<CrtcState> layout = readCrtcs(display, resources.get());
    auto stateOf = [&](RRCrtc crtc) -> CrtcState * {
        auto it = std::find_if(layout.begin(), layout.end(),
                               [&](const CrtcState &s) { return s.crtc == crtc; });
        return it == layout.end() ? nullptr : &*it;
    };

    bool primaryOurs = false;
    for (const ChangedCrtc &changed : plan.crtcs) {
        if (changed.role == Role::Primary)
            primaryOurs = stillOurs(display, resources.get(), changed);
    }
    std::vector<CrtcState> targets;
    bool complete = true;
    for (const ChangedCrtc &changed : plan.crtcs) {
        const bool follows = changed.role != Role::Neighbour || primaryOurs;
        const auto crtc = static_cast<unsigned long>(changed.applied.crtc);
        std::optional<CrtcState> target;
        if (!follows) {
            qCDebug(lcDisplay, "CRTC %lu stays: it only moved beside a primary that is no longer as the lab left it",
                    crtc);
        } else if (!stateOf(changed.applied.crtc) || !stillOurs(display, resources.get(), changed)) {
            qCDebug(lcDisplay, "CRTC %lu is left as it is: it is gone or was changed since", crtc);
        } else {
            target = restorable(display, resources.get(), changed.before);
            if (!target)
                qCWarning(lcDisplay, "CRTC %lu was not put back: no %ux%u mode is left", crtc, changed.before.modeWidth,
                          changed.before.modeHeight);
        }
        if (target)
            targets.push_back(std::move(*target));
        else
            complete = false;
    }
    if (targets.empty())
        return false;

    RootScreen screen(display, root, eventBase);
    std::vector<CrtcState> planned = layout;
    for (const CrtcState &target : targets) {
        auto it = std::find_if(planned.begin(), planned.end(),
                               [&](const CrtcState &s) { return s.crtc == target.crtc; });
        *it = target;
    }
    const Extent needed = screen.clampToMinimum(extentOf(planned));
    const Extent big = unionOf(screen.current().pixels, needed);
    if (!screen.fits(big)) {
        qCWarning(lcDisplay, "The display was not put back: the screen cannot grow to %dx%d", big.width, big.height);
        return false;
    }
    if (!screen.set(screen.keepingDpi(big), trap))
        return false;

    for (const CrtcState &target : targets) {
        if (applyCrtc(display, resources.get(), target, trap))
            *stateOf(target.crtc) = target;
        else
            complete = false;
    }
    if (plan.hasPrimary && primaryOurs && plan.primaryOutput != None &&
        XRRGetOutputPrimary(display, root) != plan.primaryOutput) {
        XRRSetOutputPrimary(display, root, plan.primaryOutput);
        if (trap.failedAndReset()) {
            qCWarning(lcDisplay, "Output %lu was not made primary again: %s",
                      static_cast<unsigned long>(plan.primaryOutput), trap.lastFailure());
            complete = false;
        }
    }

    const Extent final = screen.clampToMinimum(extentOf(layout));
    // Everything back and nothing sticking out: the screen as it was too.
    const bool wholeScreen = complete && final.width <= plan.screen.pixels.width &&
                             final.height <= plan.screen.pixels.height;
    const ScreenGeometry end = wholeScreen ? plan.screen : screen.keepingDpi(final);
    if (!screen.set(end, trap))
        complete = false;
    screen.readChanges();
    return complete;
}

// XWayland's RandR only pretends: a mode set there scales the windows of
// the client that set it, for as long as that client stays connected, while
// the compositor's real output keeps its mode. The lab's windows belong to
// another connection, so a switch would leave a fake mode behind that only
// the lab's own display object sees.
bool isXWayland(Display *display, Window root)
{
    int opcode = 0;
    int event = 0;
    int error = 0;
    // Announced from XWayland 23.1 on; older ones are told by their outputs.
    if (XQueryExtension(display, "XWAYLAND", &opcode, &event, &error))
        return true;
    ErrorTrap trap(display);
    Resources resources{XRRGetScreenResourcesCurrent(display, root)};
    if (!resources)
        return false;
    // XWayland names its outputs XWAYLAND0…, or may take the compositor's
    // names, and marks them with its emulation property.
    const std::vector<std::string> names = outputNames(display, resources.get());
    if (std::any_of(names.begin(), names.end(),
                    [](const std::string &name) { return name.starts_with("XWAYLAND"); }))
        return true;
    const Atom emulation = XInternAtom(display, "RANDR Emulation", True);
    if (emulation == None)
        return false;
    for (int i = 0; i < resources->noutput; ++i) {
        if (XRRPropertyInfo *property = XRRQueryOutputProperty(display, resources->outputs[i], emulation)) {
            XFree(property);
            return true;
        }
    }
    return false;
}

// Made before main(), so that it is destroyed only after the exit handler
// below, which tells it what became of the display, has run.
[[maybe_unused]] const QLoggingCategory &g_exitPathCategory = lcDisplay();

// The one plan of this process that the exit path may still put back, and
// the serial of the last one it took, so its owner knows it is spent.
std::atomic<RestorePlan *> g_pendingPlan{nullptr};
std::atomic<std::uint64_t> g_nextSerial{1};
std::atomic<std::uint64_t> g_takenSerial{0};

class XRandrDisplayMode final : public DisplayMode {
public:
    explicit XRandrDisplayMode(const char *displayName)
    {
        display_ = XOpenDisplay(displayName);
        if (!display_) {
            // Natively on Wayland there is no X display to name.
            if (const char *name = XDisplayName(displayName); *name)
                qCWarning(lcDisplay, "The X display %s could not be opened: the display is not switched", name);
            else
                qCDebug(lcDisplay, "No X display is named: the display is not switched");
            return;
        }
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
        // Reading the output still centres the window; only switching is off.
        switches_ = randr_ && !isXWayland(display_, root_);
        if (!randr_)
            qCWarning(lcDisplay, "%s has no RandR 1.2 (it has %d.%d): the display is not switched",
                      DisplayString(display_), major, minor);
        else if (!switches_)
            qCDebug(lcDisplay, "%s is XWayland, whose modes only pretend: the display is not switched",
                    DisplayString(display_));
    }

    ~XRandrDisplayMode() override
    {
        withdraw();
        if (display_)
            XCloseDisplay(display_);
    }

    ScreenSize currentSize() override
    {
        const ScreenRect rect = primaryRect();
        return {rect.width, rect.height};
    }

    ScreenRect primaryRect() override
    {
        if (!display_)
            return {};
        ErrorTrap trap(display_);
        if (randr_) {
            if (Resources resources{XRRGetScreenResourcesCurrent(display_, root_)}) {
                const RROutput output =
                    primaryOutputId(display_, root_, resources.get(), hasPrimary_);
                if (auto crtc = crtcOfOutput(display_, resources.get(), output))
                    return {crtc->x, crtc->y, clamp16(crtc->width), clamp16(crtc->height)};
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
            return {0, 0, clamp16(width), clamp16(height)};
        return {};
    }

    int desktopDpi() override
    {
        // Read through the connection already open, not a second one.
        const char *resources = display_ ? XResourceManagerString(display_) : nullptr;
        return resources ? parseXftDpi(resources) : 0;
    }

    ScreenSize panelsReserve() override
    {
        if (!display_)
            return {};
        ErrorTrap trap(display_);
        const Atom workArea = XInternAtom(display_, "_NET_WORKAREA", True);
        if (workArea == None)
            return {};
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char *data = nullptr;
        ScreenSize reserve{};
        if (XGetWindowProperty(display_, root_, workArea, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after,
                               &data)
                == Success
            && data && format == 32 && count >= 4) {
            // The first desktop's; Xlib hands 32-bit items over as longs.
            const auto *area = reinterpret_cast<const long *>(data);
            const long width = DisplayWidth(display_, DefaultScreen(display_));
            const long height = DisplayHeight(display_, DefaultScreen(display_));
            reserve = {clamp16(std::max(0L, width - area[2])), clamp16(std::max(0L, height - area[3]))};
        }
        if (data)
            XFree(data);
        return reserve;
    }

    ScreenSize sizeAfterSwitch(std::uint16_t width, std::uint16_t height) override
    {
        if (!display_ || !switches_ || width == 0 || height == 0)
            return currentSize();
        if (plan_ && ScreenSize{width, height} == plan_->primarySize)
            return plan_->primarySize;
        ErrorTrap trap(display_);
        Resources resources{XRRGetScreenResourcesCurrent(display_, root_)};
        if (!resources)
            return currentSize();
        const RROutput output = primaryOutputId(display_, root_, resources.get(), hasPrimary_);
        auto primary = crtcOfOutput(display_, resources.get(), output);
        if (!primary)
            return currentSize();
        if (nearestMode(display_, resources.get(), *primary, width, height, primary->rate, false))
            return {width, height};
        return {clamp16(primary->width), clamp16(primary->height)};
    }

    void setResolution(std::uint16_t width, std::uint16_t height) override
    {
        if (!display_ || !switches_ || width == 0 || height == 0)
            return;
        if (plan_ && g_takenSerial.load() == plan_->serial) {
            plan_.reset();
            published_ = nullptr;
        }
        if (plan_ && ScreenSize{width, height} == plan_->primarySize) {
            if (restorePlan(display_, root_, eventBase_, *plan_))
                qCDebug(lcDisplay, "The display was put back: the primary output at %ux%u again", width, height);
            else
                qCWarning(lcDisplay, "The display was not put back entirely");
            plan_.reset();
            withdraw();
            return;
        }
        ErrorTrap trap(display_);
        ServerGrab grab(display_);
        change(trap, width, height);
    }

private:
    // The primary switches; outputs showing the same picture follow it where
    // they can, and outputs right of or below it move with its edge, as a
    // desktop re-lays its outputs.
    void change(ErrorTrap &trap, std::uint16_t width, std::uint16_t height)
    {
        Resources resources{XRRGetScreenResourcesCurrent(display_, root_)};
        if (!resources) {
            qCWarning(lcDisplay, "The display was not switched: its screen resources could not be read");
            return;
        }
        const RROutput primaryId = primaryOutputId(display_, root_, resources.get(), hasPrimary_);
        auto primary = crtcOfOutput(display_, resources.get(), primaryId);
        if (!primary) {
            qCWarning(lcDisplay, "The display was not switched: no connected output shows a picture");
            return;
        }
        const XRRModeInfo *chosen =
            nearestMode(display_, resources.get(), *primary, width, height, primary->rate, false);
        if (!chosen) {
            qCWarning(lcDisplay, "The display was not switched: the primary output offers no %ux%u mode",
                      unsigned(width), unsigned(height));
            return;
        }
        if (chosen->id == primary->mode) {
            qCDebug(lcDisplay, "The primary output is at %ux%u already", unsigned(width), unsigned(height));
            return;
        }
        qCDebug(lcDisplay, "Switching the primary output from %ux%u to mode %s, %.2f Hz", primary->width,
                primary->height, chosen->name, refreshRate(*chosen));

        const std::vector<CrtcState> layout = readCrtcs(display_, resources.get());
        std::vector<ChangedCrtc> changes;
        ChangedCrtc primaryChange{Role::Primary, *primary, *primary};
        setMode(primaryChange.applied, *chosen);
        changes.push_back(primaryChange);
        const int dx = static_cast<int>(primaryChange.applied.width) - int(primary->width);
        const int dy = static_cast<int>(primaryChange.applied.height) - int(primary->height);
        for (const CrtcState &other : layout) {
            if (other.crtc == primary->crtc || !other.lit())
                continue;
            ChangedCrtc change{Role::Neighbour, other, other};
            if (other.samePicture(*primary)) {
                const XRRModeInfo *mode = nearestMode(display_, resources.get(), other, width,
                                                      height, other.rate, false);
                if (!mode || mode->id == other.mode)
                    continue;
                change.role = Role::Mirror;
                setMode(change.applied, *mode);
            } else {
                if (other.x >= primary->x + int(primary->width))
                    change.applied.x += dx;
                if (other.y >= primary->y + int(primary->height))
                    change.applied.y += dy;
                if (change.applied.x == other.x && change.applied.y == other.y)
                    continue;
            }
            changes.push_back(change);
        }

        std::vector<CrtcState> planned = layout;
        for (const ChangedCrtc &change : changes) {
            auto it = std::find_if(planned.begin(), planned.end(), [&](const CrtcState &s) {
                return s.crtc == change.applied.crtc;
            });
            *it = change.applied;
        }
        RootScreen screen(display_, root_, eventBase_);
        const ScreenGeometry start = screen.current();
        const Extent needed = screen.clampToMinimum(extentOf(planned));
        // A CRTC may never stick out of the screen: grow it first, shrink it
        // last. One side may grow while the other shrinks.
        const Extent big = unionOf(start.pixels, needed);
        if (!screen.fits(big)) {
            qCWarning(lcDisplay, "The display was not switched: the screen cannot grow to %dx%d", big.width,
                      big.height);
            return;
        }
        if (!screen.set(screen.keepingDpi(big), trap))
            return;
        if (!applyCrtc(display_, resources.get(), primaryChange.applied, trap)) {
            screen.set(start, trap);
            screen.readChanges();
            return;
        }
        std::vector<CrtcState> result = layout;
        std::vector<ChangedCrtc> done;
        for (const ChangedCrtc &change : changes) {
            if (change.role != Role::Primary &&
                !applyCrtc(display_, resources.get(), change.applied, trap))
                continue;
            auto it = std::find_if(result.begin(), result.end(), [&](const CrtcState &s) {
                return s.crtc == change.applied.crtc;
            });
            *it = change.applied;
            done.push_back(change);
        }
        const Extent final = screen.clampToMinimum(extentOf(result));
        screen.set(final == start.pixels ? start : screen.keepingDpi(final), trap);
        screen.readChanges();
        remember(start, *primary, done);
    }

    void remember(const ScreenGeometry &start, const CrtcState &primary, const std::vector<ChangedCrtc> &done)
    {
        if (!plan_) {
            plan_ = std::make_unique<RestorePlan>();
            plan_->displayName = DisplayString(display_);
            plan_->hasPrimary = hasPrimary_;
            // A desktop without a primary output keeps it that way.
            plan_->primaryOutput = hasPrimary_ ? XRRGetOutputPrimary(display_, root_) : None;
            plan_->primarySize = {clamp16(primary.width), clamp16(primary.height)};
            plan_->screen = start;
        }
        for (const ChangedCrtc &change : done) {
            auto it = std::find_if(plan_->crtcs.begin(), plan_->crtcs.end(),
                                   [&](const ChangedCrtc &c) {
                                       return c.applied.crtc == change.applied.crtc;
                                   });
            if (it == plan_->crtcs.end()) {
                plan_->crtcs.push_back(change);
            } else {
                // Changed by somebody else since: that is what goes back.
                if (!it->applied.sameConfig(change.before))
                    it->before = change.before;
                it->applied = change.applied;
                if (change.role == Role::Primary)
                    it->role = Role::Primary;
            }
        }
        publish();
    }

    void publish()
    {
        plan_->serial = g_nextSerial.fetch_add(1);
        auto *copy = new RestorePlan(*plan_);
        RestorePlan *expected = published_;
        if (g_pendingPlan.compare_exchange_strong(expected, copy)) {
            delete published_;
            published_ = copy;
        } else {
            // Another display mode of this process holds the one slot.
            qCDebug(lcDisplay, "Another display mode of this process will be put back after a lost connection");
            delete copy;
        }
    }

    void withdraw()
    {
        RestorePlan *expected = published_;
        if (published_ && g_pendingPlan.compare_exchange_strong(expected, nullptr))
            delete published_;
        published_ = nullptr;
    }

    Display *display_ = nullptr;
    Window root_ = None;
    int eventBase_ = 0;
    bool randr_ = false;
    bool switches_ = false;
    bool hasPrimary_ = false;
    std::unique_ptr<RestorePlan> plan_;
    RestorePlan *published_ = nullptr;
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

bool restoreDisplayAfterConnectionLoss(std::chrono::milliseconds bound)
{
    RestorePlan *plan = g_pendingPlan.exchange(nullptr);
    if (!plan)
        return true;
    g_takenSerial.store(plan->serial);
    qCDebug(lcDisplay, "Putting the display back through a connection of its own");
    struct Outcome {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        bool restored = false;
    };
    auto outcome = std::make_shared<Outcome>();
    // A server that accepts the connection and never answers must not keep
    // the process from ending: the work runs on a thread that is left behind
    // when the bound passes.
    std::thread worker([plan, outcome] {
        bool restored = false;
        if (Display *display = XOpenDisplay(plan->displayName.c_str())) {
            int eventBase = 0;
            int errorBase = 0;
            if (XRRQueryExtension(display, &eventBase, &errorBase))
                restored = restorePlan(display, DefaultRootWindow(display), eventBase, *plan);
            XCloseDisplay(display);
        } else {
            qCWarning(lcDisplay, "The display was not put back: %s could not be opened again",
                      plan->displayName.c_str());
        }
        delete plan;
        std::lock_guard lock(outcome->mutex);
        outcome->done = true;
        outcome->restored = restored;
        outcome->finished.notify_all();
    });
    std::unique_lock lock(outcome->mutex);
    const bool finished = outcome->finished.wait_for(lock, bound, [&] { return outcome->done; });
    lock.unlock();
    if (finished) {
        worker.join();
        if (outcome->restored)
            qCDebug(lcDisplay, "The display was put back");
        else
            qCWarning(lcDisplay, "The display was not put back entirely");
        return outcome->restored;
    }
    worker.detach();
    qCWarning(lcDisplay, "The display was not put back: the X server did not answer within %lld ms",
              static_cast<long long>(bound.count()));
    return false;
}

void restoreDisplayAfterConnectionLoss()
{
    restoreDisplayAfterConnectionLoss(std::chrono::seconds(3));
}
