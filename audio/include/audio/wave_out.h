// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>

// Interleaved signed 16-bit samples in the machine's byte order, the only
// sample format the lab plays: one frame holds one sample per channel.
struct PcmFormat {
    std::uint32_t rate = 0; // frames per second
    std::uint16_t channels = 0;

    std::uint32_t frameBytes() const { return channels * std::uint32_t{sizeof(std::int16_t)}; }
    bool operator==(const PcmFormat &) const = default;
};

// One open playback stream. All calls come from the thread that opened it.
// None of them waits long on a sound server that has stopped answering: the
// shut-down calls give up waiting after about half a second, and the stream
// is then closed in the background.
class PlaybackStream {
public:
    virtual ~PlaybackStream() = default;
    // Plays the samples (whole frames) after those written before, and
    // returns once the stream has taken all of them: the caller may refill
    // its buffer at once. Returns early, the rest untaken, once the stop that
    // open() was given is requested (a stop must not wait for a stream that
    // has stalled: a fresh stream on some sound servers takes seconds to
    // start moving), or once the stream has failed.
    virtual void write(std::span<const std::int16_t> samples) = 0;
    // Waits, at most `limit`, until the stream has room for another buffer;
    // false when the limit passed first. Right after the opening there is
    // room for two buffers, so one can be filled while the other plays.
    virtual bool waitForRoom(std::chrono::milliseconds limit) = 0;
    // Stops playing at once, dropping whatever has not been played yet.
    virtual void stop() = 0;
    virtual void close() = 0;
    // True once the stream has stopped for good (its sound server went away,
    // say): it plays nothing more, so writing to it or waiting for it is pointless.
    virtual bool failed() const noexcept = 0;
};

// The system's sound output.
class WaveOut {
public:
    virtual ~WaveOut() = default;
    // True only when the output can really be opened right now. Answers within
    // about a second: an output that is slower to open counts as unusable.
    virtual bool canOpen() = 0;
    // Opens the output for playing `format`; nullptr on failure. An opening
    // that is held up by its sound server is given up, with nullptr, soon
    // after `stop` is requested; the stream's writes watch it too.
    virtual std::unique_ptr<PlaybackStream> open(const PcmFormat &format, std::stop_token stop) = 0;
};

// ALSA's "default" PCM: PulseAudio or PipeWire on a desktop, else the hardware.
// What goes wrong with it is told to the wavelength-lab.sound logging category.
std::unique_ptr<WaveOut> makeAlsaWaveOut();

// What the ALSA back end was granted and had to mend, process-wide, for the
// soak tests and the benchmarks.
struct AlsaOutputFigures {
    // Of the stream opened most recently.
    std::uint32_t periodFrames = 0;
    std::uint32_t bufferFrames = 0;
    // Underruns and suspends recovered from, since the program started.
    std::uint64_t recoveries = 0;
    // Streams given up for good, since the program started.
    std::uint64_t failures = 0;
    // Streams opened for playing, since the program started.
    std::uint64_t opens = 0;
};
AlsaOutputFigures alsaOutputFigures();

// Windows: the wave mapper (the output chosen in Windows' sound settings)
// through the waveOut API, two buffers in flight, paced by its event.
std::unique_ptr<WaveOut> makeWindowsWaveOut();
