#include "platform/wave_out.h"

#include "platform/auto_reset_event.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace {
using Clock = std::chrono::steady_clock;

constexpr const char *kDeviceName = "default";

// A ring of one and a half worker buffers (3072 frames): measured through
// PulseAudio, a change of the tone is heard 50-100 ms later, within the two
// buffer periods (about 93 ms) plus the server's own latency. The pulse plugin
// wants at least three periods; fewer, larger ones cost less CPU, as each
// period wakes both the writer and libpulse's thread: 1024-frame periods take
// the process from about 1.1 % to about 0.7 % of a core while the tone plays.
constexpr snd_pcm_uframes_t kWantedPeriodFrames = 1024;
constexpr snd_pcm_uframes_t kWantedBufferFrames = 3072;

// snd_pcm_wait is cut into slices so that a device that makes no progress
// for kNoProgressLimit is noticed even when it never wakes us.
constexpr int kWaitSliceMilliseconds = 100;
constexpr std::chrono::seconds kNoProgressLimit{2};

// A sound server that has stopped answering holds up every call that waits
// for its reply (opening, dropping, closing) until libpulse's own timeout,
// 30 s. Such calls run on a thread of their own, which the caller waits for
// only so long: the capability query for kQueryLimit, the shut-down of a
// device (drop and close together) for kShutDownLimit, and an opening, once
// a stop has been requested, for kGraceAfterStop more. A server that answers
// at all answers well within these, so the device is then closed in order.
constexpr std::chrono::milliseconds kQueryLimit{1000};
constexpr std::chrono::milliseconds kShutDownLimit{500};
constexpr std::chrono::milliseconds kGraceAfterStop{300};
// How long a new device waits for the earlier ones to be closed.
constexpr std::chrono::seconds kEarlierHandlesLimit{2};
// The stop request is a plain flag, so a wait that must end on it looks at it this often.
constexpr std::chrono::milliseconds kStopPollSlice{20};

std::atomic<std::uint32_t> grantedPeriodFrames{0};
std::atomic<std::uint32_t> grantedBufferFrames{0};
std::atomic<std::uint64_t> recoveryCount{0};
std::atomic<std::uint64_t> failureCount{0};
std::atomic<std::uint64_t> openCount{0};

// Handles open anywhere in the process, closing ones included: a close
// abandoned to a thread of its own may still be under way when the next
// device is opened, and two streams must not play at once.
struct OpenHandles {
    std::mutex mutex;
    std::condition_variable allClosed;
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
    snd_pcm_close(pcm);
    OpenHandles &handles = openHandles();
    std::lock_guard lock(handles.mutex);
    if (--handles.count == 0)
        handles.allClosed.notify_all();
}

// Waits until every earlier handle is closed, until the deadline or until a
// stop is requested; a server that has stopped answering mustn't hold up
// the next device for ever.
void waitForEarlierHandles(Clock::time_point deadline, const std::atomic<bool> *stopRequested)
{
    OpenHandles &handles = openHandles();
    std::unique_lock lock(handles.mutex);
    while (handles.count > 0 && Clock::now() < deadline
           && !(stopRequested && stopRequested->load(std::memory_order_relaxed)))
        handles.allClosed.wait_until(lock, std::min(deadline, Clock::now() + kStopPollSlice));
}

// The program prints nothing; ALSA and its plugins report to stderr unless
// told otherwise, and every result is examined here anyway.
void discardAlsaError(const char *, int, const char *, int, const char *, ...) {}

void silenceAlsa()
{
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(discardAlsaError); });
}

struct Granted {
    snd_pcm_uframes_t periodFrames = 0;
    snd_pcm_uframes_t bufferFrames = 0;
};

bool configure(snd_pcm_t *pcm, const PcmFormat &format, Granted &granted)
{
    snd_pcm_hw_params_t *hardware = nullptr;
    snd_pcm_hw_params_alloca(&hardware);
    snd_pcm_uframes_t period = kWantedPeriodFrames;
    snd_pcm_uframes_t buffer = kWantedBufferFrames;
    int direction = 0;
    if (snd_pcm_hw_params_any(pcm, hardware) < 0
        || snd_pcm_hw_params_set_access(pcm, hardware, SND_PCM_ACCESS_RW_INTERLEAVED) < 0
        || snd_pcm_hw_params_set_format(pcm, hardware, SND_PCM_FORMAT_S16_LE) < 0
        || snd_pcm_hw_params_set_channels(pcm, hardware, format.channels) < 0
        || snd_pcm_hw_params_set_rate(pcm, hardware, format.samplesPerSecond, 0) < 0
        || snd_pcm_hw_params_set_period_size_near(pcm, hardware, &period, &direction) < 0
        || snd_pcm_hw_params_set_buffer_size_near(pcm, hardware, &buffer) < 0
        || snd_pcm_hw_params(pcm, hardware) < 0)
        return false;
    // The device may round both; what counts is what it granted.
    if (snd_pcm_hw_params_get_period_size(hardware, &period, &direction) < 0
        || snd_pcm_hw_params_get_buffer_size(hardware, &buffer) < 0 || buffer < 2 * period)
        return false;

    snd_pcm_sw_params_t *software = nullptr;
    snd_pcm_sw_params_alloca(&software);
    // Never started by a write: starting waits for the sound server's reply,
    // so the writer starts the stream itself, where it can stop waiting for
    // it (see write()). Wake the writer once a period has room.
    snd_pcm_uframes_t boundary = 0;
    if (snd_pcm_sw_params_current(pcm, software) < 0 || snd_pcm_sw_params_get_boundary(software, &boundary) < 0
        || snd_pcm_sw_params_set_start_threshold(pcm, software, boundary) < 0
        || snd_pcm_sw_params_set_avail_min(pcm, software, period) < 0 || snd_pcm_sw_params(pcm, software) < 0)
        return false;
    granted.periodFrames = period;
    granted.bufferFrames = buffer;
    return true;
}

bool isToneFormat(const PcmFormat &format)
{
    return format.formatTag == 1 && format.bitsPerSample == 16 && format.channels > 0
        && format.blockAlign == format.channels * 2 && format.samplesPerSecond > 0;
}

// Non-blocking, so that every wait is one of ours and bounded.
snd_pcm_t *openConfigured(const PcmFormat &format, Granted &granted)
{
    silenceAlsa();
    if (!isToneFormat(format))
        return nullptr;
    snd_pcm_t *pcm = nullptr;
    if (snd_pcm_open(&pcm, kDeviceName, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        return nullptr;
    noteOpened();
    if (!configure(pcm, format, granted)) {
        closeHandle(pcm);
        return nullptr;
    }
    return pcm;
}

struct WaitLimit {
    std::optional<Clock::time_point> deadline; // none: no deadline
    const std::atomic<bool> *stopRequested = nullptr;
};

// Shared with the thread that does the work, so that it stays valid however
// long the work goes on after the caller has stopped waiting.
template <class Result> struct SharedOutcome {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    bool abandoned = false;
    Result result{};
};

// Runs work() on a detached thread and waits for its result within the
// limit; nullopt when the caller stopped waiting first. Work that ends after
// that hands its result to cleanup(), on its own thread.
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
        return work();
    }
    std::unique_lock lock(outcome->mutex);
    std::optional<Clock::time_point> graceEnds;
    while (!outcome->done) {
        const auto now = Clock::now();
        if (!graceEnds && limit.stopRequested && limit.stopRequested->load(std::memory_order_relaxed))
            graceEnds = now + kGraceAfterStop;
        std::optional<Clock::time_point> until = limit.deadline;
        if (graceEnds && (!until || *graceEnds < *until))
            until = graceEnds;
        if (until && now >= *until)
            break;
        if (limit.stopRequested && !graceEnds && (!until || now + kStopPollSlice < *until))
            until = now + kStopPollSlice;
        if (until)
            outcome->answered.wait_until(lock, *until);
        else
            outcome->answered.wait(lock);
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
    return opened.value_or(Opened{});
}

// write() hands the whole buffer to ALSA before it signals, so the buffer
// is "finished" as soon as the worker may refill it; ALSA's ring then plays
// it while the worker fills the next one.
class AlsaWaveOutDevice final : public WaveOutDevice {
public:
    AlsaWaveOutDevice(snd_pcm_t *pcm, std::uint16_t frameBytes, AutoResetEvent &done)
        : pcm_(pcm), frameBytes_(frameBytes), done_(done)
    {
    }
    ~AlsaWaveOutDevice() override { close(); }

    void prepareHeader(WaveHeader &header) override { header.prepared = true; }
    void unprepareHeader(WaveHeader &header) override { header.prepared = false; }

    void write(WaveHeader &header) override
    {
        if (!pcm_ || failed_)
            return;
        const auto *frames = static_cast<const std::byte *>(header.data);
        snd_pcm_uframes_t remaining = header.bufferLength / frameBytes_;
        auto lastProgress = std::chrono::steady_clock::now();
        while (remaining > 0) {
            if (needsPrepare_) {
                if (!mend(Mending::Prepare, lastProgress))
                    return giveUp();
                needsPrepare_ = false;
            }
            const snd_pcm_sframes_t written = snd_pcm_writei(pcm_, frames, remaining);
            if (written > 0) {
                frames += static_cast<std::size_t>(written) * frameBytes_;
                remaining -= static_cast<snd_pcm_uframes_t>(written);
                lastProgress = std::chrono::steady_clock::now();
                continue;
            }
            if (written < 0 && written != -EAGAIN) {
                if (!recover(static_cast<int>(written), lastProgress))
                    return giveUp();
                continue;
            }
            // A full ring. Play as soon as it is full, which the worker's first
            // two buffers make it at once.
            if (snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED) {
                if (!mend(Mending::Start, lastProgress))
                    return giveUp();
                continue;
            }
            // Wait for room, but not for ever, and not past a stop request.
            if (stopRequested_ && stopRequested_->load(std::memory_order_relaxed))
                break;
            if (std::chrono::steady_clock::now() - lastProgress > kNoProgressLimit)
                return giveUp();
            const int ready = snd_pcm_wait(pcm_, kWaitSliceMilliseconds);
            if (ready < 0 && !recover(ready, lastProgress))
                return giveUp();
        }
        done_.set();
    }

    void reset() override
    {
        // A failed device is left alone: its sound server may not answer.
        if (!pcm_ || failed_)
            return;
        needsPrepare_ = true;
        snd_pcm_t *const pcm = pcm_;
        const auto dropped = runWithin<bool>(
            [pcm] {
                snd_pcm_drop(pcm);
                return true;
            },
            // The drop's thread owns the handle from then on.
            [pcm](bool) { closeHandle(pcm); }, WaitLimit{shutDownDeadline()});
        if (!dropped) {
            pcm_ = nullptr;
            giveUp();
        }
    }

    void close() override
    {
        if (!pcm_)
            return;
        snd_pcm_t *const pcm = std::exchange(pcm_, nullptr);
        // Closing drops the stream first. A failed device isn't waited for
        // at all: its server may be the one that stopped answering.
        const Clock::time_point deadline = failed_ ? Clock::now() : shutDownDeadline();
        runWithin<bool>(
            [pcm] {
                closeHandle(pcm);
                return true;
            },
            [](bool) {}, WaitLimit{deadline});
    }

    bool failed() const noexcept override { return failed_; }
    void watchStopRequest(const std::atomic<bool> *stopRequested) override { stopRequested_ = stopRequested; }

private:
    // Underruns and suspends are mended and the tone goes on; anything else
    // means the device is gone.
    bool recover(int error, Clock::time_point lastProgress)
    {
        if (error != -EPIPE && error != -ESTRPIPE)
            return false;
        if (!mend(Mending::Recover, lastProgress, error))
            return false;
        recoveryCount.fetch_add(1, std::memory_order_relaxed);
        return true;
    }

    enum class Mending { Prepare, Recover, Start };

    // Starting and preparing the stream (also inside a recovery) wait for
    // the sound server's reply. They run where the worker can stop waiting:
    // at a stop request, or once the device has made no progress for too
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
            [pcm](int) { closeHandle(pcm); }, WaitLimit{lastProgress + kNoProgressLimit, stopRequested_});
        if (!result) {
            pcm_ = nullptr;
            return false;
        }
        return *result >= 0;
    }

    // From now on nothing is signalled; the worker sees failed().
    void giveUp()
    {
        failed_ = true;
        failureCount.fetch_add(1, std::memory_order_relaxed);
    }

    Clock::time_point shutDownDeadline()
    {
        if (!shutDownBy_)
            shutDownBy_ = Clock::now() + kShutDownLimit;
        return *shutDownBy_;
    }

    snd_pcm_t *pcm_;
    const std::uint16_t frameBytes_;
    AutoResetEvent &done_;
    const std::atomic<bool> *stopRequested_ = nullptr;
    bool needsPrepare_ = false;
    bool failed_ = false;
    std::optional<Clock::time_point> shutDownBy_;
};

class AlsaWaveOut final : public WaveOut {
public:
    bool queryCapabilities() override
    {
        PcmFormat format;
        format.channels = 2;
        format.samplesPerSecond = 44100;
        format.bitsPerSample = 16;
        format.blockAlign = 4;
        format.averageBytesPerSecond = 176400;
        const auto answered = runWithin<bool>(
            [format] {
                Granted granted;
                snd_pcm_t *const pcm = openConfigured(format, granted);
                if (pcm)
                    closeHandle(pcm);
                return pcm != nullptr;
            },
            [](bool) {}, WaitLimit{Clock::now() + kQueryLimit});
        return answered.value_or(false);
    }

    std::unique_ptr<WaveOutDevice> open(const PcmFormat &format, AutoResetEvent &done,
                                        const std::atomic<bool> *stopRequested) override
    {
        waitForEarlierHandles(Clock::now() + kEarlierHandlesLimit, stopRequested);
        const Opened opened = openWithin(format, WaitLimit{std::nullopt, stopRequested});
        snd_pcm_t *const pcm = opened.pcm;
        const Granted &granted = opened.granted;
        if (!pcm)
            return nullptr;
        openCount.fetch_add(1, std::memory_order_relaxed);
        grantedPeriodFrames.store(static_cast<std::uint32_t>(granted.periodFrames), std::memory_order_relaxed);
        grantedBufferFrames.store(static_cast<std::uint32_t>(granted.bufferFrames), std::memory_order_relaxed);
        auto device = std::make_unique<AlsaWaveOutDevice>(pcm, format.blockAlign, done);
        done.set();
        return device;
    }
};
} // namespace

std::unique_ptr<WaveOut> makeAlsaWaveOut()
{
    silenceAlsa();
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
