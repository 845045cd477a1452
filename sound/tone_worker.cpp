#include "sound/tone_worker.h"

#include "platform/auto_reset_event.h"
#include "platform/page_block.h"
#include "platform/wave_out.h"
#include "sound/channel_settings.h"
#include "sound/tone.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

namespace {
// One output buffer holds 4096 interleaved values: 2048 stereo frames.
constexpr std::int32_t kStereoValues = 4096;
constexpr std::uint32_t kOutputBufferBytes = 8192;
constexpr std::size_t kBlockBytes = 32768;
constexpr std::size_t kOutputBufferOffset[2] = {0, 8192};
constexpr std::size_t kChannel1BufferOffset = 16384;
constexpr std::size_t kChannel2BufferOffset = 20480;

PcmFormat toneFormat()
{
    PcmFormat format;
    format.formatTag = 1;
    format.channels = 2;
    format.samplesPerSecond = static_cast<std::uint32_t>(kSampleRate);
    format.bitsPerSample = 16;
    format.blockAlign = static_cast<std::uint16_t>(format.bitsPerSample / 8 * format.channels);
    format.averageBytesPerSecond = format.blockAlign * format.samplesPerSecond;
    format.extraSize = 0;
    return format;
}

void fillChannel(std::int16_t *buffer, ChannelSettings &channel)
{
    synthesizeChannel(buffer, channel.kind.load(std::memory_order_relaxed),
                      channel.frequency.load(std::memory_order_relaxed),
                      channel.amplitude.load(std::memory_order_relaxed), kStereoValues, channel.clock);
}

// Shut-down results are not examined, and a destructor may run while an
// exception is already on its way out of the thread body.
template <class Call> void ignoringErrors(Call call) noexcept
{
    try {
        call();
    } catch (...) {
    }
}

struct DeviceClose {
    void operator()(WaveOutDevice *device) const noexcept
    {
        ignoringErrors([device] { device->close(); });
        delete device;
    }
};

// Unprepares whatever headers it prepared, once it is left; before that it
// resets the device, so that no queued buffer is unprepared under it.
class PreparedHeaders {
public:
    PreparedHeaders(WaveOutDevice &device, WaveHeader (&headers)[2]) : device_(device), headers_(headers) {}
    // Outside the constructor, so that a header prepared before a failing
    // one is still unprepared.
    void prepare()
    {
        device_.prepareHeader(headers_[0]);
        prepared_ = 1;
        device_.prepareHeader(headers_[1]);
        prepared_ = 2;
    }
    ~PreparedHeaders()
    {
        ignoringErrors([this] { device_.reset(); });
        for (int h = 0; h < prepared_; ++h)
            ignoringErrors([this, h] { device_.unprepareHeader(headers_[h]); });
    }
    PreparedHeaders(const PreparedHeaders &) = delete;
    PreparedHeaders &operator=(const PreparedHeaders &) = delete;

private:
    WaveOutDevice &device_;
    WaveHeader (&headers_)[2];
    int prepared_ = 0;
};
} // namespace

ToneWorker::ToneWorker(WaveOut &waveOut, ChannelSettings &left, ChannelSettings &right)
    : waveOut_(waveOut), left_(left), right_(right)
{
}

void ToneWorker::Execute()
{
    // A device that can't be opened at the start ends the worker; once one
    // has played and failed, the worker keeps trying while the generator is on.
    PlayEnd end = play();
    if (end != PlayEnd::DeviceFailed)
        return;
    do {
        if (!waitBeforeReopening())
            return;
        // As a new worker would start: only this thread touches the clocks now.
        left_.clock = 0.0;
        right_.clock = 0.0;
        end = play();
    } while (end == PlayEnd::DeviceFailed || end == PlayEnd::NotOpened);
}

bool ToneWorker::waitBeforeReopening()
{
    // The stop request is a plain flag, looked at every few milliseconds.
    constexpr std::chrono::milliseconds kSlice{10};
    const auto until = std::chrono::steady_clock::now() + kReopenInterval;
    while (!Terminated()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until)
            return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kSlice, until - now));
    }
    return false;
}

ToneWorker::PlayEnd ToneWorker::play()
{
    const PcmFormat format = toneFormat();
    AutoResetEvent bufferDone;
    const std::unique_ptr<WaveOutDevice, DeviceClose> device(
        waveOut_.open(format, bufferDone, &TerminatedFlag()).release());
    if (!device)
        return Terminated() ? PlayEnd::Stopped : PlayEnd::NotOpened;
    device->watchStopRequest(&TerminatedFlag());

    // Declared after the device and before the headers' guard, so that it is
    // freed after the reset and before the device is closed.
    const PageBlock block(kBlockBytes, systemPageSize());
    auto *const channel1Buffer = reinterpret_cast<std::int16_t *>(block.data() + kChannel1BufferOffset);
    auto *const channel2Buffer = reinterpret_cast<std::int16_t *>(block.data() + kChannel2BufferOffset);
    std::int16_t *outputBuffer[2];
    WaveHeader headers[2];
    for (int h = 0; h < 2; ++h) {
        outputBuffer[h] = reinterpret_cast<std::int16_t *>(block.data() + kOutputBufferOffset[h]);
        headers[h] = WaveHeader{};
        headers[h].data = outputBuffer[h];
        headers[h].bufferLength = kOutputBufferBytes;
    }
    PreparedHeaders prepared(*device, headers);
    prepared.prepare();

    const auto fill = [&](int index) {
        fillChannel(channel1Buffer, left_);
        fillChannel(channel2Buffer, right_);
        interleaveChannels(outputBuffer[index], channel1Buffer, channel2Buffer, kStereoValues);
    };

    fill(0);
    int i = 0;
    // The opening's signal lets the first wait return at once, so a second
    // buffer joins the queue before the first has finished.
    while (!Terminated()) {
        device->write(headers[i]);
        // A device that has failed or stopped signalling ends the playing as
        // a stop request would, rather than holding up its release for ever.
        if (device->failed())
            return PlayEnd::DeviceFailed;
        if (!bufferDone.waitFor(kBufferWaitLimit))
            return PlayEnd::DeviceSilent;
        i = 1 - i;
        fill(i);
    }
    return PlayEnd::Stopped;
}
