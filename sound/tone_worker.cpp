// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/tone_worker.h"

#include "base/logging.h"
#include "audio/wave_out.h"
#include "sound/channel_settings.h"
#include "sound/tone.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace {
constexpr std::int32_t kStereoValues = 2 * static_cast<std::int32_t>(ToneWorker::kFramesPerBuffer);
constexpr PcmFormat kToneFormat{static_cast<std::uint32_t>(kSampleRate), 2};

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

struct StreamClose {
    void operator()(PlaybackStream *stream) const noexcept
    {
        ignoringErrors([stream] { stream->close(); });
        delete stream;
    }
};

// Stops the stream once it is left, however: nothing more is played after
// the worker has let go of it, and it is stopped before it is closed.
class StopOnLeaving {
public:
    explicit StopOnLeaving(PlaybackStream &stream) : stream_(stream) {}
    ~StopOnLeaving()
    {
        ignoringErrors([this] { stream_.stop(); });
    }
    StopOnLeaving(const StopOnLeaving &) = delete;
    StopOnLeaving &operator=(const StopOnLeaving &) = delete;

private:
    PlaybackStream &stream_;
};
} // namespace

ToneWorker::ToneWorker(WaveOut &waveOut, ChannelSettings &left, ChannelSettings &right)
    : waveOut_(waveOut), left_(left), right_(right)
{
}

void ToneWorker::operator()(std::stop_token stop)
{
    // An output that can't be opened at the start ends the worker; once one
    // has played and failed, the worker keeps trying while the generator is on.
    PlayEnd end = play(stop);
    int attempts = 0;
    while (end == PlayEnd::DeviceFailed || (attempts > 0 && end == PlayEnd::NotOpened)) {
        if (!waitBeforeReopening(stop))
            return;
        // As a new worker would start: only this thread touches the clocks now.
        left_.clock = 0.0;
        right_.clock = 0.0;
        ++attempts;
        qCDebug(lcSound, "opening the sound output again, attempt %d", attempts);
        end = play(stop);
    }
    if (end == PlayEnd::NotOpened)
        qCWarning(lcSound, "no tone: the sound output could not be opened");
    else if (end == PlayEnd::DeviceSilent)
        qCWarning(lcSound, "the tone ends: the sound output took no buffer for %lld ms",
                  static_cast<long long>(kBufferWaitLimit.count()));
}

bool ToneWorker::waitBeforeReopening(const std::stop_token &stop)
{
    // Nothing is ever notified: only the interval's end or the stop request
    // (through the token's stop callback) ends the wait.
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait_for(lock, stop, kReopenInterval, [] { return false; });
    return !stop.stop_requested();
}

void ToneWorker::fill(std::size_t buffer)
{
    fillChannel(leftSamples_.data(), left_);
    fillChannel(rightSamples_.data(), right_);
    interleaveChannels(output_[buffer].data(), leftSamples_.data(), rightSamples_.data(), kStereoValues);
}

ToneWorker::PlayEnd ToneWorker::play(const std::stop_token &stop)
{
    const std::unique_ptr<PlaybackStream, StreamClose> stream(waveOut_.open(kToneFormat, stop).release());
    if (!stream)
        return stop.stop_requested() ? PlayEnd::Stopped : PlayEnd::NotOpened;
    const StopOnLeaving stopOnLeaving(*stream);

    // Each playing starts from silent channel buffers, as a new worker's: a
    // kind the synthesis doesn't know leaves its buffer as it is.
    leftSamples_.fill(0);
    rightSamples_.fill(0);
    fill(0);
    std::size_t i = 0;
    // There is room for two buffers after the opening, so a second buffer
    // joins the queue before the first has finished.
    while (!stop.stop_requested()) {
        stream->write(output_[i]);
        // An output that has failed or takes nothing more ends the playing
        // as a stop request would, rather than holding up its release for ever.
        if (stream->failed())
            return PlayEnd::DeviceFailed;
        if (!stream->waitForRoom(kBufferWaitLimit))
            return PlayEnd::DeviceSilent;
        i = 1 - i;
        fill(i);
    }
    return PlayEnd::Stopped;
}
