// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/wave_out.h"

#include "base/logging.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace {
using Clock = std::chrono::steady_clock;

constexpr const char *kDeviceName = "default";

// A ring of one and a half worker buffers (3072 frames): a change of the tone
// is heard within the two buffer periods (about 93 ms) plus the server's own
// latency. The pulse plugin wants at least three periods; fewer, larger ones
// cost less CPU, as each period wakes both the writer and libpulse's thread.
// benchmarks/sound/bench_live.cpp measures both the delay and the CPU.
constexpr snd_pcm_uframes_t kWantedPeriodFrames = 1024;
constexpr snd_pcm_uframes_t kWantedBufferFrames = 3072;

// snd_pcm_wait is cut into slices so that a stream that makes no progress
// for kNoProgressLimit is noticed even when it never wakes us, and so that a
// write waiting for room sees a stop request.
constexpr int kWaitSliceMilliseconds = 100;
constexpr std::chrono::seconds kNoProgressLimit{2};

// A sound server that has stopped answering holds up every call that waits
// for its reply (opening, dropping, closing) until libpulse's own timeout,
// 30 s. Such calls run on a thread of their own, which the caller waits for
// only so long: the open query for kQueryLimit, the shut-down of a stream
// (drop and close together) for kShutDownLimit, and an opening, once a stop
// has been requested, for kGraceAfterStop more. A server that answers at all
// answers well within these, so the stream is then closed in order.
constexpr std::chrono::milliseconds kQueryLimit{1000};
constexpr std::chrono::milliseconds kShutDownLimit{500};
constexpr std::chrono::milliseconds kGraceAfterStop{300};
// How long a new stream waits for the earlier ones to be closed.
constexpr std::chrono::seconds kEarlierHandlesLimit{2};

std::atomic<std::uint32_t> grantedPeriodFrames{0};
std::atomic<std::uint32_t> grantedBufferFrames{0};
std::atomic<std::uint64_t> recoveryCount{0};
std::atomic<std::uint64_t> failureCount{0};
std::atomic<std::uint64_t> openCount{0};

long long inMilliseconds(Clock::duration duration)
{
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

// Handles open anywhere in the process, closing ones included: a close
// abandoned to a thread of its own may still be under way when the next
// stream is opened, and two streams must not play at once.
struct OpenHandles {
    std::mutex mutex;
    std::condition_variable_any allClosed;
    int count = 0;
};
OpenHandles &openHandles()
{
    static OpenHandles handles;
    return handles;
}

void noteOpened()
{
    std::lock_guard lock(openHandles().mutex);
    ++openHandles().count;
}

void closeHandle(snd_pcm_t *pcm)
{
    const int closed = snd_pcm_close(pcm);
    if (closed < 0)
        qCDebug(lcSound, "closing the stream: %s", snd_strerror(closed));
    OpenHandles &handles = openHandles();
    std::lock_guard lock(handles.mutex);
    if (--handles.count == 0)
        handles.allClosed.notify_all();
}

// Waits until every earlier handle is closed, until the deadline or until a
// stop is requested; a server that has stopped answering mustn't hold up
// the next stream for ever.
void waitForEarlierHandles(Clock::time_point deadline, std::stop_token stop)
{
    OpenHandles &handles = openHandles();
    std::unique_lock lock(handles.mutex);
    if (!handles.allClosed.wait_until(lock, stop, deadline, [&handles] { return handles.count == 0; })
        && !stop.stop_requested())
        qCWarning(lcSound, "an earlier stream was still being closed after %lld ms; opening anyway",
                  inMilliseconds(kEarlierHandlesLimit));
}

// ALSA and its plugins report to stderr unless told otherwise, and the
// program prints nothing there; their reports go to the sound category, for
// whoever looks into "no sound".
void reportAlsaMessage(const char *file, int line, const char *function, int error, const char *format, ...)
{
    if (!lcSound().isWarningEnabled())
        return;
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    // Some of the plugins end their text with a newline; the message has its own.
    for (std::size_t end = length < 0 ? 0 : std::min(static_cast<std::size_t>(length), sizeof text - 1);
         end > 0 && (text[end - 1] == '\n' || text[end - 1] == ' '); --end)
        text[end - 1] = '\0';
    if (error != 0)
        qCWarning(lcSound, "ALSA: %s: %s (%s:%d, %s)", text, snd_strerror(error), file, line, function);
    else
        qCWarning(lcSound, "ALSA: %s (%s:%d, %s)", text, file, line, function);
}

void routeAlsaMessages()
{
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(reportAlsaMessage); });
}

struct Granted {
    snd_pcm_uframes_t periodFrames = 0;
    snd_pcm_uframes_t bufferFrames = 0;
};

// True when the step went through; otherwise says which one failed and why.
bool step(int result, const char *what)
{
    if (result >= 0)
        return true;
    qCWarning(lcSound, "ALSA's \"%s\" PCM refused to %s: %s", kDeviceName, what, snd_strerror(result));
    return false;
}

bool configure(snd_pcm_t *pcm, const PcmFormat &format, Granted &granted)
{
    snd_pcm_hw_params_t *hardware = nullptr;
    snd_pcm_hw_params_alloca(&hardware);
    snd_pcm_uframes_t period = kWantedPeriodFrames;
    snd_pcm_uframes_t buffer = kWantedBufferFrames;
    int direction = 0;
    if (!step(snd_pcm_hw_params_any(pcm, hardware), "give its configurations")
        || !step(snd_pcm_hw_params_set_access(pcm, hardware, SND_PCM_ACCESS_RW_INTERLEAVED), "take interleaved writes")
        || !step(snd_pcm_hw_params_set_format(pcm, hardware, SND_PCM_FORMAT_S16), "play signed 16-bit samples")
        || !step(snd_pcm_hw_params_set_channels(pcm, hardware, format.channels), "play the channels asked for")
        || !step(snd_pcm_hw_params_set_rate(pcm, hardware, format.rate, 0), "play at the rate asked for")
        || !step(snd_pcm_hw_params_set_period_size_near(pcm, hardware, &period, &direction), "set a period size")
        || !step(snd_pcm_hw_params_set_buffer_size_near(pcm, hardware, &buffer), "set a buffer size")
        || !step(snd_pcm_hw_params(pcm, hardware), "take the configuration"))
        return false;
    // The device may round both; what counts is what it granted.
    if (!step(snd_pcm_hw_params_get_period_size(hardware, &period, &direction), "tell its period size")
        || !step(snd_pcm_hw_params_get_buffer_size(hardware, &buffer), "tell its buffer size"))
        return false;
    if (buffer < 2 * period) {
        qCWarning(lcSound, "ALSA's \"%s\" PCM granted a buffer of %lu frames, less than two periods of %lu",
                  kDeviceName, static_cast<unsigned long>(buffer), static_cast<unsigned long>(period));
        return false;
    }

    snd_pcm_sw_params_t *software = nullptr;
    snd_pcm_sw_params_alloca(&software);
    // Never started by a write: starting waits for the sound server's reply,
    // so the writer starts the stream itself, where it can stop waiting for
    // it (see write()). Wake the writer once a period has room.
    snd_pcm_uframes_t boundary = 0;
    if (!step(snd_pcm_sw_params_current(pcm, software), "give its software parameters")
        || !step(snd_pcm_sw_params_get_boundary(software, &boundary), "tell its boundary")
        || !step(snd_pcm_sw_params_set_start_threshold(pcm, software, boundary), "wait for an explicit start")
        || !step(snd_pcm_sw_params_set_avail_min(pcm, software, period), "wake the writer once a period has room")
        || !step(snd_pcm_sw_params(pcm, software), "take the software parameters"))
        return false;
    granted.periodFrames = period;
    granted.bufferFrames = buffer;
    return true;
}

// Non-blocking, so that every wait is one of ours and bounded.
snd_pcm_t *openConfigured(const PcmFormat &format, Granted &granted)
{
    routeAlsaMessages();
    if (format.channels == 0 || format.rate == 0) {
        qCWarning(lcSound, "no stream opened for %u channels at %u Hz", unsigned{format.channels}, format.rate);
        return nullptr;
    }
    snd_pcm_t *pcm = nullptr;
    const int opened = snd_pcm_open(&pcm, kDeviceName, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (opened < 0) {
        qCWarning(lcSound, "could not open ALSA's \"%s\" PCM for playing: %s", kDeviceName, snd_strerror(opened));
        return nullptr;
    }
    noteOpened();
    if (!configure(pcm, format, granted)) {
        qCWarning(lcSound, "could not set ALSA's \"%s\" PCM up for %u channels of 16-bit samples at %u Hz", kDeviceName,
                  unsigned{format.channels}, format.rate);
        closeHandle(pcm);
        return nullptr;
    }
    return pcm;
}

struct WaitLimit {
    std::optional<Clock::time_point> deadline; // none: no deadline
    std::stop_token stop;                      // none: no stop
};

// Shared with the thread that does the work, so that it stays valid however
// long the work goes on after the caller has stopped waiting.
template <class Result> struct SharedOutcome {
    std::mutex mutex;
    std::condition_variable_any answered;
    bool done = false;
    bool abandoned = false;
    Result result{};
};

// Runs work() on a detached thread and waits for its result within the
// limit: until the deadline, and once a stop is requested for a grace of
// kGraceAfterStop more at most. nullopt when the caller stopped waiting
// first; work that ends after that hands its result to cleanup(), on its own
// thread.
template <class Result, class Work, class Cleanup>
std::optional<Result> runWithin(const Work &work, const Cleanup &cleanup, const WaitLimit &limit)
{
    const auto outcome = std::make_shared<SharedOutcome<Result>>();
    const auto body = [outcome, work, cleanup] {
        Result result = work();
        std::unique_lock lock(outcome->mutex);
        if (outcome->abandoned) {
            lock.unlock();
            cleanup(result);
            return;
        }
        outcome->result = std::move(result);
        outcome->done = true;
        outcome->answered.notify_all();
    };
    try {
        std::thread(body).detach();
    } catch (...) {
        // No thread to spare: better a long wait than no sound at all.
        qCDebug(lcSound, "no thread to spare for a bounded wait; waiting as long as it takes");
        return work();
    }
    std::unique_lock lock(outcome->mutex);
    const auto done = [&outcome] { return outcome->done; };
    // The stop request ends this wait at once (the token's stop callback
    // wakes it).
    if (limit.deadline)
        outcome->answered.wait_until(lock, limit.stop, *limit.deadline, done);
    else
        outcome->answered.wait(lock, limit.stop, done);
    if (!outcome->done && limit.stop.stop_requested()) {
        Clock::time_point graceEnds = Clock::now() + kGraceAfterStop;
        if (limit.deadline && *limit.deadline < graceEnds)
            graceEnds = *limit.deadline;
        outcome->answered.wait_until(lock, graceEnds, done);
    }
    if (!outcome->done) {
        outcome->abandoned = true;
        return std::nullopt;
    }
    return std::move(outcome->result);
}

struct Opened {
    snd_pcm_t *pcm = nullptr;
    Granted granted;
};

Opened openWithin(const PcmFormat &format, const WaitLimit &limit)
{
    const auto opened = runWithin<Opened>(
        [format] {
            Opened result;
            result.pcm = openConfigured(format, result.granted);
            return result;
        },
        [](const Opened &late) {
            if (late.pcm)
                closeHandle(late.pcm);
        },
        limit);
    if (!opened)
        qCDebug(lcSound, "opening given up: a stop came while the sound server held it up");
    return opened.value_or(Opened{});
}

// write() hands the whole buffer to ALSA before it returns, so there is room
// for the next buffer as soon as it has; ALSA's ring then plays it while the
// worker fills the next one.
class AlsaPlaybackStream final : public PlaybackStream {
public:
    AlsaPlaybackStream(snd_pcm_t *pcm, std::uint32_t frameBytes, std::stop_token stop)
        : pcm_(pcm), frameBytes_(frameBytes), stop_(std::move(stop))
    {
    }
    ~AlsaPlaybackStream() override { close(); }

    void write(std::span<const std::int16_t> samples) override
    {
        if (!pcm_ || failed_)
            return;
        const auto *frames = reinterpret_cast<const std::byte *>(samples.data());
        snd_pcm_uframes_t remaining = samples.size_bytes() / frameBytes_;
        auto lastProgress = Clock::now();
        while (remaining > 0) {
            if (needsPrepare_) {
                if (!mend(Mending::Prepare, lastProgress))
                    return giveUp("the stream could not be prepared again");
                needsPrepare_ = false;
            }
            const snd_pcm_sframes_t written = snd_pcm_writei(pcm_, frames, remaining);
            if (written > 0) {
                frames += static_cast<std::size_t>(written) * frameBytes_;
                remaining -= static_cast<snd_pcm_uframes_t>(written);
                lastProgress = Clock::now();
                continue;
            }
            if (written < 0 && written != -EAGAIN) {
                if (!recover(static_cast<int>(written), lastProgress))
                    return;
                continue;
            }
            // A full ring. Play as soon as it is full, which the worker's first
            // two buffers make it at once.
            if (snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED) {
                if (!mend(Mending::Start, lastProgress))
                    return giveUp("the stream could not be started");
                continue;
            }
            // Wait for room, but not for ever, and not past a stop request.
            if (stop_.stop_requested())
                break;
            if (Clock::now() - lastProgress > kNoProgressLimit)
                return giveUp("the stream made no progress for 2 s");
            const int ready = snd_pcm_wait(pcm_, kWaitSliceMilliseconds);
            if (ready < 0 && !recover(ready, lastProgress))
                return;
        }
    }

    bool waitForRoom(std::chrono::milliseconds) override { return pcm_ && !failed_; }

    void stop() override
    {
        // A failed stream is left alone: its sound server may not answer.
        if (!pcm_ || failed_)
            return;
        needsPrepare_ = true;
        snd_pcm_t *const pcm = pcm_;
        const auto dropped = runWithin<bool>(
            [pcm] {
                const int result = snd_pcm_drop(pcm);
                if (result < 0)
                    qCDebug(lcSound, "dropping the stream: %s", snd_strerror(result));
                return true;
            },
            // The drop's thread owns the handle from then on.
            [pcm](bool) { closeHandle(pcm); }, WaitLimit{shutDownDeadline(), {}});
        if (!dropped) {
            pcm_ = nullptr;
            giveUp("the sound server did not answer the stop within 500 ms; the stream is closed in the background");
        }
    }

    void close() override
    {
        if (!pcm_)
            return;
        snd_pcm_t *const pcm = std::exchange(pcm_, nullptr);
        // Closing drops the stream first. A failed stream isn't waited for
        // at all: its server may be the one that stopped answering.
        const Clock::time_point deadline = failed_ ? Clock::now() : shutDownDeadline();
        const auto closed = runWithin<bool>(
            [pcm] {
                closeHandle(pcm);
                return true;
            },
            [](bool) {}, WaitLimit{deadline, {}});
        if (!closed && !failed_)
            qCWarning(lcSound, "the sound server did not answer the close within 500 ms; it goes on in the background");
    }

    bool failed() const noexcept override { return failed_; }

private:
    // Underruns and suspends are mended and the tone goes on; anything else
    // means the stream is gone, and it is given up.
    bool recover(int error, Clock::time_point lastProgress)
    {
        const char *const what = error == -EPIPE ? "underrun" : "suspend";
        if (error != -EPIPE && error != -ESTRPIPE) {
            qCWarning(lcSound, "writing to the stream failed: %s", snd_strerror(error));
            giveUp("it can't be written to");
            return false;
        }
        if (!mend(Mending::Recover, lastProgress, error)) {
            qCWarning(lcSound, "an %s could not be recovered from", what);
            giveUp("it could not be mended");
            return false;
        }
        recoveryCount.fetch_add(1, std::memory_order_relaxed);
        qCDebug(lcSound, "%s recovered", what);
        return !keepsUnderrunning();
    }

    // A stream that fails again as soon as it is mended (pipewire-alsa's,
    // once its server's core has gone) would have the worker spin through
    // thousands of recoveries a second. One that follows the last within a
    // wait slice waits a slice first, and a run of them that lasts
    // kNoProgressLimit gives the stream up, as no progress would.
    bool keepsUnderrunning()
    {
        const Clock::time_point now = Clock::now();
        const std::chrono::milliseconds slice(kWaitSliceMilliseconds);
        const bool again = lastRecovery_ && now - *lastRecovery_ < slice;
        if (!again) {
            recoveringSince_.reset();
            lastRecovery_ = now;
            return false;
        }
        if (!recoveringSince_)
            recoveringSince_ = *lastRecovery_;
        if (now - *recoveringSince_ > kNoProgressLimit) {
            giveUp("it failed again at once after every recovery for 2 s");
            return true;
        }
        std::mutex mutex;
        std::unique_lock lock(mutex);
        std::condition_variable_any().wait_for(lock, stop_, slice, [] { return false; });
        lastRecovery_ = Clock::now();
        return stop_.stop_requested();
    }

    enum class Mending { Prepare, Recover, Start };

    // Starting and preparing the stream (also inside a recovery) wait for
    // the sound server's reply. They run where the worker can stop waiting:
    // at a stop request, or once the stream has made no progress for too
    // long; the handle then stays with that call's thread, which closes it.
    bool mend(Mending what, Clock::time_point lastProgress, int error = 0)
    {
        snd_pcm_t *const pcm = pcm_;
        const auto result = runWithin<int>(
            [pcm, what, error] {
                switch (what) {
                case Mending::Prepare:
                    return snd_pcm_prepare(pcm);
                case Mending::Recover:
                    return snd_pcm_recover(pcm, error, 1);
                case Mending::Start:
                    return snd_pcm_start(pcm);
                }
                return -EINVAL;
            },
            [pcm](int) { closeHandle(pcm); }, WaitLimit{lastProgress + kNoProgressLimit, stop_});
        if (!result) {
            pcm_ = nullptr;
            qCWarning(lcSound, "the sound server did not answer in time; the stream is closed in the background");
            return false;
        }
        if (*result < 0)
            qCWarning(lcSound, "the stream could not be mended: %s", snd_strerror(*result));
        return *result >= 0;
    }

    // From now on nothing is played; the worker sees failed().
    void giveUp(const char *why)
    {
        if (failed_)
            return;
        failed_ = true;
        failureCount.fetch_add(1, std::memory_order_relaxed);
        qCWarning(lcSound, "stream given up: %s", why);
    }

    Clock::time_point shutDownDeadline()
    {
        if (!shutDownBy_)
            shutDownBy_ = Clock::now() + kShutDownLimit;
        return *shutDownBy_;
    }

    snd_pcm_t *pcm_;
    const std::uint32_t frameBytes_;
    const std::stop_token stop_;
    bool needsPrepare_ = false;
    bool failed_ = false;
    std::optional<Clock::time_point> lastRecovery_;
    std::optional<Clock::time_point> recoveringSince_;
    std::optional<Clock::time_point> shutDownBy_;
};

// pipewire-alsa opens, sets up and even starts a PCM without waiting for
// its server, so a server that has stopped answering can't be told from one
// that answers by the PCM alone. Opening ALSA's "default" control device
// waits for a reply from the same server (pipewire-alsa's control plugin
// asks the server to sync, the pulse plugin's connects), so the open query
// opens that as well, within the same bound. A configuration whose control
// device fails to open says nothing against its PCM: only a wait counts.
void openControlDevice()
{
    snd_ctl_t *control = nullptr;
    const int opened = snd_ctl_open(&control, kDeviceName, SND_CTL_NONBLOCK);
    if (opened < 0) {
        qCDebug(lcSound, "ALSA's \"%s\" control device did not open: %s", kDeviceName, snd_strerror(opened));
        return;
    }
    snd_ctl_close(control);
}

class AlsaWaveOut final : public WaveOut {
public:
    bool canOpen() override
    {
        const PcmFormat format{44100, 2};
        const auto started = Clock::now();
        const auto answered = runWithin<bool>(
            [format] {
                Granted granted;
                snd_pcm_t *const pcm = openConfigured(format, granted);
                if (!pcm)
                    return false;
                closeHandle(pcm);
                openControlDevice();
                return true;
            },
            [](bool) {}, WaitLimit{started + kQueryLimit, {}});
        if (!answered)
            qCWarning(lcSound, "ALSA's \"%s\" PCM did not open within %lld ms; counted as unusable", kDeviceName,
                      inMilliseconds(kQueryLimit));
        return answered.value_or(false);
    }

    std::unique_ptr<PlaybackStream> open(const PcmFormat &format, std::stop_token stop) override
    {
        waitForEarlierHandles(Clock::now() + kEarlierHandlesLimit, stop);
        const Opened opened = openWithin(format, WaitLimit{std::nullopt, stop});
        snd_pcm_t *const pcm = opened.pcm;
        const Granted &granted = opened.granted;
        if (!pcm)
            return nullptr;
        openCount.fetch_add(1, std::memory_order_relaxed);
        grantedPeriodFrames.store(static_cast<std::uint32_t>(granted.periodFrames), std::memory_order_relaxed);
        grantedBufferFrames.store(static_cast<std::uint32_t>(granted.bufferFrames), std::memory_order_relaxed);
        qCDebug(lcSound, "opened ALSA's \"%s\" PCM: %u channels at %u Hz, periods of %lu frames in a buffer of %lu",
                kDeviceName, unsigned{format.channels}, format.rate, static_cast<unsigned long>(granted.periodFrames),
                static_cast<unsigned long>(granted.bufferFrames));
        return std::make_unique<AlsaPlaybackStream>(pcm, format.frameBytes(), std::move(stop));
    }
};
} // namespace

std::unique_ptr<WaveOut> makeAlsaWaveOut()
{
    routeAlsaMessages();
    return std::make_unique<AlsaWaveOut>();
}

AlsaOutputFigures alsaOutputFigures()
{
    AlsaOutputFigures figures;
    figures.periodFrames = grantedPeriodFrames.load(std::memory_order_relaxed);
    figures.bufferFrames = grantedBufferFrames.load(std::memory_order_relaxed);
    figures.recoveries = recoveryCount.load(std::memory_order_relaxed);
    figures.failures = failureCount.load(std::memory_order_relaxed);
    figures.opens = openCount.load(std::memory_order_relaxed);
    return figures;
}
