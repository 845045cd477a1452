// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stop_token>

class WaveOut;
struct ChannelSettings;

// The tone worker's body, run on a Worker's thread (platform/worker_thread.h):
// keeps two buffers of the synthesised tone in flight on the system's sound
// output until a stop is requested. An output that fails while it plays (its
// sound server went away or stalled) is opened again, every kReopenInterval
// until it opens, and the tone starts afresh from phase 0.
class ToneWorker {
public:
    // Longest wait for room for the next buffer: an output that takes none ends the worker.
    static constexpr std::chrono::milliseconds kBufferWaitLimit{1000};
    // The wait before each new attempt to open a failed output; a stop request ends it at once.
    static constexpr std::chrono::milliseconds kReopenInterval{500};
    // One output buffer: 2048 stereo frames, 4096 interleaved values.
    static constexpr std::size_t kFramesPerBuffer = 2048;

    ToneWorker(WaveOut &waveOut, ChannelSettings &left, ChannelSettings &right);

    void operator()(std::stop_token stop);

private:
    enum class PlayEnd { Stopped, NotOpened, DeviceFailed, DeviceSilent };
    PlayEnd play(const std::stop_token &stop);
    // False when a stop request came first.
    bool waitBeforeReopening(const std::stop_token &stop);
    void fill(std::size_t buffer);

    WaveOut &waveOut_;
    ChannelSettings &left_;
    ChannelSettings &right_;
    // Two buffers, one played while the other is filled; each fill
    // synthesises both channels and interleaves them into one.
    std::array<std::array<std::int16_t, 2 * kFramesPerBuffer>, 2> output_{};
    std::array<std::int16_t, kFramesPerBuffer> leftSamples_{};
    std::array<std::int16_t, kFramesPerBuffer> rightSamples_{};
};
