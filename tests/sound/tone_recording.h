// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Records what a PulseAudio sink plays (through parecord, from the sink's
// monitor) and checks a recording against the tone the worker synthesises.
// Shared by the end-to-end tests and the sound benchmarks.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using SteadyTime = std::chrono::steady_clock::time_point;

// parecord as a child process, its raw s16le stereo output read as it
// arrives, with the time each piece arrived.
class ToneRecorder {
public:
    ToneRecorder() = default;
    ~ToneRecorder();
    ToneRecorder(const ToneRecorder &) = delete;
    ToneRecorder &operator=(const ToneRecorder &) = delete;

    // Starts recording the monitor of the given sink; false with a reason
    // when parecord can't be started.
    bool start(const std::string &sink, std::string &error);
    // SIGINT, so that parecord flushes what it has, then a bounded wait for
    // it to end (SIGKILL after that).
    void stop();

    // Waits, at most until the deadline, until the recording holds a right
    // sample other than 0 at or after frame `from`; returns that frame.
    std::optional<std::size_t> waitForSound(std::size_t from, SteadyTime deadline) const;
    // Waits, at most until the deadline, until data that arrived after `time` is in.
    bool waitForDataAfter(SteadyTime time, SteadyTime deadline) const;

    // Interleaved stereo samples recorded so far.
    std::vector<std::int16_t> samples() const;
    // When the recording's frame had arrived, if it has.
    std::optional<SteadyTime> arrivalOf(std::size_t frame) const;

private:
    void read(int fd);

    pid_t pid_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<std::int16_t> samples_;
    std::vector<std::uint8_t> pending_; // an odd byte waiting for its partner
    struct Arrival {
        SteadyTime time;
        std::size_t frames; // frames in once this piece had arrived
    };
    std::vector<Arrival> arrivals_;
    bool ended_ = false;
};

constexpr std::size_t kFramesPerBuffer = 2048;

// The worker's right channel: buffer b is synthesised with amplitude
// amplitudes[levelOfBuffer[b]] at the given frequency, the clock running on
// from 0 at the first buffer.
std::vector<std::int16_t> synthesiseRightChannel(std::int32_t frequency, const std::vector<std::int32_t> &amplitudes,
                                                 const std::vector<std::size_t> &levelOfBuffer);

struct ToneMatch {
    bool found = false;             // the tone's start was found in the recording
    std::size_t recordingStart = 0; // recording frame that holds the first matched stream frame
    std::size_t streamStart = 0;    // first stream frame heard (the server may drop a few)
    std::size_t toneFrames = 0;     // recording frames from recordingStart to the last sound
    std::size_t matchedFrames = 0;  // frames in a row equal to the stream, from recordingStart
    bool leftSilent = true;         // every left sample of the whole recording is 0
    // The recording frame at which level i was first heard (level 0: the
    // start); empty for a level never heard.
    std::vector<std::optional<std::size_t>> levelStarts;
    std::vector<std::size_t> levelOfBuffer; // the level each stream buffer was found to have
    std::string mismatch;                   // what didn't match, for the failure message
};

// Aligns the recording with the synthesised tone and walks it buffer by
// buffer. The amplitude steps through `amplitudes` in order, each step at a
// buffer seam; each buffer is matched against the current and the next level.
ToneMatch matchRecordedTone(const std::vector<std::int16_t> &stereo, std::int32_t frequency,
                            const std::vector<std::int32_t> &amplitudes, std::size_t maxBuffers,
                            std::size_t maxDroppedFrames);
