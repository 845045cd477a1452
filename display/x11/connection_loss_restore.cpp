// SPDX-License-Identifier: GPL-3.0-or-later
#include "connection_loss_restore.h"
#include "base/logging.h"
#include "display/display_mode.h"
#include "xcb_layout.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

struct Pending {
    std::uint64_t serial = 0;
    std::string displayName;
    LayoutMemory memory;
};

namespace {

// Made before main(), so that it is destroyed only after the exit handler
// below, which tells it what became of the display, has run.
[[maybe_unused]] const QLoggingCategory &g_exitPathCategory = lcDisplay();

// The one restore of this process that the exit path may still carry out,
// and the serial of the last one it took, so its owner knows it is spent.
std::atomic<Pending *> g_pending{nullptr};
std::atomic<std::uint64_t> g_nextSerial{1};
std::atomic<std::uint64_t> g_takenSerial{0};

} // namespace

void PublishedRestore::publish(const std::string &displayName, const LayoutMemory &memory)
{
    auto *copy = new Pending{g_nextSerial.fetch_add(1), displayName, memory};
    Pending *expected = published_;
    if (g_pending.compare_exchange_strong(expected, copy)) {
        delete published_;
        published_ = copy;
        serial_ = copy->serial;
    } else {
        // Another display mode of this process holds the one slot.
        qCDebug(lcDisplay, "Another display mode of this process will be put back after a lost connection");
        delete copy;
    }
}

void PublishedRestore::withdraw()
{
    Pending *expected = published_;
    if (published_ && g_pending.compare_exchange_strong(expected, nullptr))
        delete published_;
    published_ = nullptr;
}

bool PublishedRestore::taken() const
{
    return serial_ != 0 && g_takenSerial.load() == serial_;
}

bool restoreDisplayAfterConnectionLoss(std::chrono::milliseconds bound)
{
    Pending *pending = g_pending.exchange(nullptr);
    if (!pending)
        return true;
    g_takenSerial.store(pending->serial);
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
    std::thread worker([pending, outcome] {
        bool restored = false;
        {
            const XcbConnection connection(pending->displayName.c_str());
            RandrSession session(connection);
            if (!connection.ok()) {
                qCWarning(lcDisplay, "The display was not put back: %s could not be opened again",
                          pending->displayName.c_str());
            } else if (session.randr()) {
                // The same plan as the window's own close, from the server as it is now.
                ServerGrab grab(connection.get());
                DisplayLayout now;
                if (session.read(now)) {
                    const LayoutPlan plan = planRestore(pending->memory, now);
                    restored = carryOut(session, now, plan) && plan.possible && plan.complete;
                }
            }
        }
        delete pending;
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
