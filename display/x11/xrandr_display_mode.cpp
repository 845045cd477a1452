// SPDX-License-Identifier: GPL-3.0-or-later
#include "connection_loss_restore.h"
#include "base/logging.h"
#include "display/display_layout.h"
#include "display/display_mode.h"
#include "xcb_layout.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>

namespace {

std::uint16_t clamp16(int value)
{
    return static_cast<std::uint16_t>(std::clamp<int>(value, 0, std::numeric_limits<std::uint16_t>::max()));
}

// The XRandR driver: it reads the outputs, applies the plans of
// display_layout.h and, between a switch and its restore, re-plans on every
// change RandR tells of.
//
// Changes are watched on the main thread, through a QSocketNotifier on this
// object's own X connection: the re-plan then never runs alongside the
// window's switch or restore, so the connection and the memory need no lock,
// and the restore from the window's close (which the termination signals
// reach through the event loop too) always finds the last plan applied. A
// thread of its own would have to share both with the main thread. Before
// the application exists (a program that switches first) nothing is watched.
class XRandrDisplayMode final : public DisplayMode {
public:
    explicit XRandrDisplayMode(const char *displayName) : connection_(displayName), session_(connection_)
    {
        if (!connection_.ok()) {
            if (!connection_.name().empty())
                qCWarning(lcDisplay, "The X display %s could not be opened: the display is not switched",
                          connection_.name().c_str());
            else
                qCDebug(lcDisplay, "No X display is named: the display is not switched");
            return;
        }
        // Reading the output still centres the window; only switching is off.
        switches_ = session_.randr() && !session_.isXWayland();
        if (!session_.randr())
            qCWarning(lcDisplay, "%s has no RandR 1.2 (it has %u.%u): the display is not switched",
                      connection_.name().c_str(), session_.major(), session_.minor());
        else if (!switches_)
            qCDebug(lcDisplay, "%s is XWayland, whose modes only pretend: the display is not switched",
                    connection_.name().c_str());
    }

    ~XRandrDisplayMode() override { stopWatching(); }

    ScreenSize currentSize() override
    {
        const ScreenRect rect = primaryRect();
        return {rect.width, rect.height};
    }

    ScreenRect primaryRect() override
    {
        if (!connection_.ok())
            return {};
        DisplayLayout layout;
        const bool read = session_.read(layout);
        scheduleReplanIfChanged();
        if (read) {
            const LayoutCrtc *crtc = memory_ ? layout.crtcOf(memory_->switched) : nullptr;
            if (!crtc)
                crtc = layout.crtcOf(layout.switchedOutput());
            if (crtc) {
                const LayoutRect rect = layout.rect(*crtc);
                return {rect.x, rect.y, clamp16(rect.width), clamp16(rect.height)};
            }
        }
        const LayoutSize root = session_.rootSize();
        return {0, 0, clamp16(root.width), clamp16(root.height)};
    }

    int desktopDpi() override { return connection_.ok() ? session_.xftDpi() : 0; }

    ScreenSize panelsReserve() override
    {
        if (!connection_.ok())
            return {};
        xcb_connection_t *const connection = connection_.get();
        static constexpr char kWorkArea[] = "_NET_WORKAREA";
        const XcbReply<xcb_intern_atom_reply_t> atom = takeReply(
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof kWorkArea - 1, kWorkArea), nullptr),
            nullptr, 0);
        if (!atom || atom->atom == XCB_ATOM_NONE)
            return {};
        const xcb_window_t root = session_.root();
        const XcbReply<xcb_get_property_reply_t> property = takeReply(
            xcb_get_property_reply(connection,
                                   xcb_get_property(connection, 0, root, atom->atom, XCB_ATOM_CARDINAL, 0, 4), nullptr),
            nullptr, 0);
        if (!property || property->format != 32 || xcb_get_property_value_length(property.get()) < 16)
            return {};
        // The first desktop's x, y, width and height, against the root's size.
        const auto *area = static_cast<const std::uint32_t *>(xcb_get_property_value(property.get()));
        const LayoutSize screen = session_.rootSize();
        return {clamp16(std::max(0, int(screen.width) - int(area[2]))),
                clamp16(std::max(0, int(screen.height) - int(area[3])))};
    }

    ScreenSize sizeAfterSwitch(std::uint16_t width, std::uint16_t height) override
    {
        if (!switches_ || width == 0 || height == 0)
            return currentSize();
        if (memory_ && ScreenSize{width, height} == startSize())
            return startSize();
        DisplayLayout layout;
        if (!session_.read(layout))
            return currentSize();
        scheduleReplanIfChanged();
        const LayoutSize size = ::sizeAfterSwitch(layout, width, height);
        return size.width > 0 ? ScreenSize{clamp16(size.width), clamp16(size.height)} : currentSize();
    }

    void setResolution(std::uint16_t width, std::uint16_t height) override
    {
        if (!switches_ || width == 0 || height == 0)
            return;
        if (memory_ && published_.taken()) {
            // The exit path put it back already.
            forget();
        }
        if (memory_ && ScreenSize{width, height} == startSize()) {
            restore();
            return;
        }
        switchTo(width, height);
    }

private:
    ScreenSize startSize() const
    {
        const LayoutCrtc *crtc = memory_->start.crtcOf(memory_->switched);
        const LayoutRect rect = crtc ? memory_->start.rect(*crtc) : LayoutRect{};
        return {clamp16(rect.width), clamp16(rect.height)};
    }

    void switchTo(std::uint16_t width, std::uint16_t height)
    {
        {
            ServerGrab grab(connection_.get());
            DisplayLayout now;
            if (!session_.read(now)) {
                qCWarning(lcDisplay, "The display was not switched: its screen resources could not be read");
                return;
            }
            const LayoutPlan plan = planSwitch(now, width, height);
            if (!plan.possible || plan.target == now) {
                carryOut(session_, now, plan);
                return;
            }
            carryOut(session_, now, plan);
            DisplayLayout applied;
            if (!session_.read(applied))
                applied = plan.target;
            if (memory_)
                rememberApplied(*memory_, now, applied);
            else
                memory_ = rememberSwitch(now, applied);
        }
        published_.publish(connection_.name(), *memory_);
        watch();
    }

    void restore()
    {
        stopWatching();
        bool restored = false;
        {
            ServerGrab grab(connection_.get());
            DisplayLayout now;
            if (session_.read(now)) {
                const LayoutPlan plan = planRestore(*memory_, now);
                restored = carryOut(session_, now, plan) && plan.possible && plan.complete;
            } else {
                qCWarning(lcDisplay, "The display was not put back: its screen resources could not be read");
            }
        }
        if (restored) {
            const ScreenSize size = startSize();
            qCDebug(lcDisplay, "The display was put back: the primary output at %ux%u again", unsigned(size.width),
                    unsigned(size.height));
        } else {
            qCWarning(lcDisplay, "The display was not put back entirely");
        }
        forget();
    }

    // The outputs changed while the lab runs.
    void replan()
    {
        if (!memory_ || published_.taken())
            return;
        const auto started = std::chrono::steady_clock::now();
        session_.takeChangeSeen();
        bool changed = false;
        {
            ServerGrab grab(connection_.get());
            DisplayLayout now;
            if (!session_.read(now))
                return;
            const LayoutPlan plan = planWhileRunning(*memory_, now);
            changed = plan.target != now;
            carryOut(session_, now, plan);
            if (changed) {
                DisplayLayout applied;
                if (!session_.read(applied))
                    applied = plan.target;
                rememberApplied(*memory_, now, applied);
                qCDebug(lcDisplay, "Re-planned after a change of the outputs: %s", describe(applied).c_str());
            } else {
                rememberSeen(*memory_, now);
            }
        }
        if (changed) {
            published_.publish(connection_.name(), *memory_);
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
            qCDebug(lcDisplay, "The change was re-planned and applied in %.1f ms", took.count());
        }
        // Our own changes are events too: a second look finds nothing to do.
        scheduleReplanIfChanged();
    }

    void watch()
    {
        if (watch_)
            return;
        QCoreApplication *application = QCoreApplication::instance();
        if (!application || QThread::currentThread() != application->thread())
            return;
        session_.watchChanges();
        // Owned by the application, so that a display mode that outlives it
        // (the lab's main() makes it first) finds it gone rather than dangling.
        watch_ = new QSocketNotifier(xcb_get_file_descriptor(connection_.get()), QSocketNotifier::Read, application);
        QObject::connect(watch_, &QSocketNotifier::activated, watch_, [this] {
            session_.takeEvents(true);
            if (xcb_connection_has_error(connection_.get())) {
                // A closed socket stays readable: the notifier would spin.
                qCWarning(lcDisplay, "The connection to %s broke: changes of the outputs are no longer followed",
                          connection_.name().c_str());
                // Not deleted inside its own signal.
                watch_->setEnabled(false);
                watch_->deleteLater();
                watch_ = nullptr;
                return;
            }
            if (session_.takeChangeSeen())
                replan();
        });
        // Events that came with the replies of the switch itself wait in the queue.
        scheduleReplanIfChanged();
    }

    void stopWatching()
    {
        delete watch_.data();
        watch_ = nullptr;
    }

    // An event already taken off the socket, with a reply, wakes no notifier.
    void scheduleReplanIfChanged()
    {
        if (!watch_ || !session_.takeChangeSeen())
            return;
        QTimer::singleShot(0, watch_.data(), [this] { replan(); });
    }

    void forget()
    {
        stopWatching();
        memory_.reset();
        published_.withdraw();
    }

    XcbConnection connection_;
    RandrSession session_;
    bool switches_ = false;
    std::optional<LayoutMemory> memory_;
    PublishedRestore published_;
    QPointer<QSocketNotifier> watch_;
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
