// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/wave_out.h"

#include "base/logging.h"

#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

// The wave mapper: the output the user chose in Windows' sound settings.
constexpr UINT kDevice = WAVE_MAPPER;
// Two buffers in flight, as the worker keeps them: one plays while the
// other waits behind it, and the worker refills the first as soon as it is
// handed back. A change of the tone is heard within the two buffer periods.
constexpr std::size_t kBuffers = 2;
// An output that hands no buffer back for this long has stalled.
constexpr std::chrono::seconds kNoProgressLimit{2};
// The shut-down calls (reset, unprepare, close) together; a driver that has
// stopped answering is left to finish them in the background.
constexpr std::chrono::milliseconds kShutDownLimit{500};
// Waits are cut into slices so that the no-progress limit is noticed even
// when the device never signals again.
constexpr DWORD kWaitSliceMilliseconds = 100;

const char *resultText(MMRESULT result)
{
    switch (result) {
    case MMSYSERR_NOERROR:
        return "no error";
    case MMSYSERR_ALLOCATED:
        return "the device is already in use";
    case MMSYSERR_BADDEVICEID:
        return "there is no such device";
    case MMSYSERR_NODRIVER:
        return "there is no sound driver";
    case MMSYSERR_NOMEM:
        return "out of memory";
    case WAVERR_BADFORMAT:
        return "the device can't play this format";
    case WAVERR_STILLPLAYING:
        return "buffers are still queued";
    case MMSYSERR_INVALHANDLE:
        return "the handle is no longer valid";
    default:
        return "an error of the multimedia system";
    }
}

WAVEFORMATEX waveFormat(const PcmFormat &format)
{
    WAVEFORMATEX wave{};
    wave.wFormatTag = WAVE_FORMAT_PCM;
    wave.nChannels = format.channels;
    wave.nSamplesPerSec = format.rate;
    wave.wBitsPerSample = 16;
    wave.nBlockAlign = static_cast<WORD>(wave.wBitsPerSample / 8 * wave.nChannels);
    wave.nAvgBytesPerSec = wave.nBlockAlign * wave.nSamplesPerSec;
    wave.cbSize = 0;
    return wave;
}

// What the device works on: its handle, the event it signals and the
// buffers it plays from. Shared, so that a shut-down left to a thread of its
// own keeps it alive until the device has let go of it.
struct Device {
    HWAVEOUT handle = nullptr;
    HANDLE event = nullptr; // auto-reset: once for the opening, once per buffer done, once for the closing
    std::array<WAVEHDR, kBuffers> headers{};
    std::array<std::vector<std::int16_t>, kBuffers> samples;
    std::array<bool, kBuffers> prepared{};

    ~Device()
    {
        // In the reverse order of their making: the headers, the device, the event.
        if (handle) {
            waveOutReset(handle);
            for (std::size_t i = 0; i < kBuffers; ++i)
                if (prepared[i])
                    waveOutUnprepareHeader(handle, &headers[i], sizeof(WAVEHDR));
            if (const MMRESULT closed = waveOutClose(handle); closed != MMSYSERR_NOERROR)
                qCDebug(lcSound, "closing the wave output: %s", resultText(closed));
        }
        if (event)
            CloseHandle(event);
    }

    // The device sets WHDR_DONE from its own thread; the event that follows
    // only wakes us.
    bool queued(std::size_t i)
    {
        const DWORD flags = std::atomic_ref<DWORD>(headers[i].dwFlags).load(std::memory_order_acquire);
        return (flags & WHDR_INQUEUE) != 0 && (flags & WHDR_DONE) == 0;
    }
};

// Runs work on a thread of its own and waits for it at most `limit`; the
// work goes on in the background after that.
template <class Work> bool finishesWithin(Work work, std::chrono::milliseconds limit)
{
    struct Outcome {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    const auto outcome = std::make_shared<Outcome>();
    try {
        std::thread([outcome, work = std::move(work)]() mutable {
            work();
            std::lock_guard lock(outcome->mutex);
            outcome->finished = true;
            outcome->done.notify_all();
        }).detach();
    } catch (...) {
        // No thread to spare: better a long wait than a device left open.
        qCDebug(lcSound, "no thread to spare for a bounded shut-down; waiting as long as it takes");
        work();
        return true;
    }
    std::unique_lock lock(outcome->mutex);
    return outcome->done.wait_for(lock, limit, [&outcome] { return outcome->finished; });
}

class WindowsPlaybackStream final : public PlaybackStream {
public:
    WindowsPlaybackStream(std::shared_ptr<Device> device, std::stop_token stop)
        : device_(std::move(device)), stop_(std::move(stop)),
          // A stop request wakes whatever waits for the device.
          wakeOnStop_(stop_, [event = device_->event] { SetEvent(event); })
    {
    }
    ~WindowsPlaybackStream() override { close(); }

    void write(std::span<const std::int16_t> samples) override
    {
        if (!device_ || failed_ || samples.empty())
            return;
        const auto free = waitForFreeBuffer(Clock::now() + kNoProgressLimit);
        if (!free) {
            if (!stop_.stop_requested())
                giveUp("the wave output handed no buffer back for 2 s");
            return;
        }
        Device &device = *device_;
        const std::size_t i = *free;
        WAVEHDR &header = device.headers[i];
        if (device.prepared[i]) {
            waveOutUnprepareHeader(device.handle, &header, sizeof(WAVEHDR));
            device.prepared[i] = false;
        }
        // The device plays from memory of its own: the caller refills its buffer at once.
        device.samples[i].assign(samples.begin(), samples.end());
        header = WAVEHDR{};
        header.lpData = reinterpret_cast<LPSTR>(device.samples[i].data());
        header.dwBufferLength = static_cast<DWORD>(samples.size_bytes());
        if (const MMRESULT result = waveOutPrepareHeader(device.handle, &header, sizeof(WAVEHDR));
            result != MMSYSERR_NOERROR) {
            qCWarning(lcSound, "the wave output refused to prepare a buffer: %s", resultText(result));
            return giveUp("a buffer could not be prepared");
        }
        device.prepared[i] = true;
        if (const MMRESULT result = waveOutWrite(device.handle, &header, sizeof(WAVEHDR)); result != MMSYSERR_NOERROR) {
            qCWarning(lcSound, "the wave output refused a buffer: %s", resultText(result));
            return giveUp("a buffer could not be queued");
        }
    }

    bool waitForRoom(std::chrono::milliseconds limit) override
    {
        if (!device_ || failed_)
            return false;
        return waitForFreeBuffer(Clock::now() + limit).has_value() || stop_.stop_requested();
    }

    void stop() override
    {
        if (!device_ || failed_)
            return;
        // Hands every queued buffer back at once.
        const std::shared_ptr<Device> device = device_;
        if (!finishesWithin([device] { waveOutReset(device->handle); }, kShutDownLimit)) {
            giveUp("the wave output did not stop within 500 ms");
            qCWarning(lcSound, "the wave output did not stop within 500 ms; it is closed in the background");
            device_.reset();
        }
    }

    void close() override
    {
        if (!device_)
            return;
        // The last reference closes the device (Device's destructor), on a
        // thread of its own, so that a driver that doesn't answer can't hold
        // up the worker's release.
        std::shared_ptr<Device> device = std::exchange(device_, nullptr);
        const auto limit = failed_ ? std::chrono::milliseconds(0) : kShutDownLimit;
        if (!finishesWithin([device = std::move(device)]() mutable { device.reset(); }, limit) && !failed_)
            qCWarning(lcSound, "the wave output did not close within 500 ms; it goes on in the background");
    }

    bool failed() const noexcept override { return failed_; }

private:
    // The index of a buffer the device doesn't hold, waiting for one until
    // the deadline or a stop request.
    std::optional<std::size_t> waitForFreeBuffer(Clock::time_point deadline)
    {
        for (;;) {
            for (std::size_t i = 0; i < kBuffers; ++i)
                if (!device_->queued(i))
                    return i;
            if (stop_.stop_requested())
                return std::nullopt;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return std::nullopt;
            WaitForSingleObject(device_->event, std::min<DWORD>(kWaitSliceMilliseconds, static_cast<DWORD>(left)));
        }
    }

    void giveUp(const char *why)
    {
        if (failed_)
            return;
        failed_ = true;
        qCWarning(lcSound, "stream given up: %s", why);
    }

    std::shared_ptr<Device> device_;
    const std::stop_token stop_;
    std::stop_callback<std::function<void()>> wakeOnStop_;
    bool failed_ = false;
};

class WindowsWaveOut final : public WaveOut {
public:
    bool canOpen() override
    {
        if (waveOutGetNumDevs() == 0) {
            qCWarning(lcSound, "Windows lists no wave output device");
            return false;
        }
        // Asks whether the device would play the tone's format, without opening it.
        WAVEFORMATEX format = waveFormat({44100, 2});
        const MMRESULT result = waveOutOpen(nullptr, kDevice, &format, 0, 0, WAVE_FORMAT_QUERY);
        if (result != MMSYSERR_NOERROR)
            qCWarning(lcSound, "the wave output can't play 16-bit stereo at 44100 Hz: %s", resultText(result));
        return result == MMSYSERR_NOERROR;
    }

    std::unique_ptr<PlaybackStream> open(const PcmFormat &format, std::stop_token stop) override
    {
        if (format.channels == 0 || format.rate == 0) {
            qCWarning(lcSound, "no stream opened for %u channels at %u Hz", unsigned{format.channels}, format.rate);
            return nullptr;
        }
        auto device = std::make_shared<Device>();
        device->event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!device->event) {
            qCWarning(lcSound, "no event for the wave output: error %lu", GetLastError());
            return nullptr;
        }
        WAVEFORMATEX wave = waveFormat(format);
        const MMRESULT opened =
            waveOutOpen(&device->handle, kDevice, &wave, reinterpret_cast<DWORD_PTR>(device->event), 0, CALLBACK_EVENT);
        if (opened != MMSYSERR_NOERROR) {
            device->handle = nullptr;
            qCWarning(lcSound, "could not open the wave output for %u channels of 16-bit samples at %u Hz: %s",
                      unsigned{format.channels}, format.rate, resultText(opened));
            return nullptr;
        }
        qCDebug(lcSound, "opened the wave output: %u channels at %u Hz, %zu buffers in flight",
                unsigned{format.channels}, format.rate, kBuffers);
        return std::make_unique<WindowsPlaybackStream>(std::move(device), std::move(stop));
    }
};
} // namespace

std::unique_ptr<WaveOut> makeWindowsWaveOut()
{
    return std::make_unique<WindowsWaveOut>();
}
