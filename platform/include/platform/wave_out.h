#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

class AutoResetEvent;

struct PcmFormat {
    std::uint16_t formatTag = 1; // PCM
    std::uint16_t channels = 0;
    std::uint32_t samplesPerSecond = 0;
    std::uint32_t averageBytesPerSecond = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t extraSize = 0;
};

struct WaveHeader {
    void *data = nullptr;
    std::uint32_t bufferLength = 0;
    std::uint32_t flags = 0;
    std::uint32_t loops = 0;
    bool prepared = false;
};

// One open wave-output device. All calls come from the one thread that opened it.
// None of them waits long on a sound server that has stopped answering: the
// shut-down calls give up waiting after about half a second, and the device
// is then released in the background.
class WaveOutDevice {
public:
    virtual ~WaveOutDevice() = default;
    virtual void prepareHeader(WaveHeader &header) = 0;
    // Queues the buffer to play right after any buffer queued before it.
    // The open event is signalled once each time a buffer is finished with.
    virtual void write(WaveHeader &header) = 0;
    // Stops playback at once and hands back every queued buffer.
    virtual void reset() = 0;
    virtual void unprepareHeader(WaveHeader &header) = 0;
    virtual void close() = 0;
    // True once the device has stopped for good (its sound server went away,
    // say): it signals nothing more, so waiting for it is pointless.
    virtual bool failed() const noexcept { return false; }
    // A write left waiting for room gives up, and signals as a reset would
    // hand the buffer back, once *stopRequested is set: a stop must not wait
    // for a device that has stalled (a fresh stream on some sound servers
    // takes seconds to start moving).
    virtual void watchStopRequest(const std::atomic<bool> *stopRequested) { (void)stopRequested; }
};

// The system's wave output, device 0.
class WaveOut {
public:
    virtual ~WaveOut() = default;
    // True only when device 0 can really be opened right now. Answers within
    // about a second: a device that is slower to open counts as unusable.
    virtual bool queryCapabilities() = 0;
    // Opens device 0; nullptr on failure. On success the event is signalled
    // once for the opening. An opening that is held up by its sound server is
    // given up, with nullptr, soon after *stopRequested (if given) is set.
    virtual std::unique_ptr<WaveOutDevice> open(const PcmFormat &format, AutoResetEvent &done,
                                                const std::atomic<bool> *stopRequested) = 0;
};

// ALSA's "default" PCM: PulseAudio or PipeWire on a desktop, else the hardware.
std::unique_ptr<WaveOut> makeAlsaWaveOut();

// What the ALSA back end was granted and had to mend, process-wide, for the
// soak tests and the benchmarks.
struct AlsaOutputFigures {
    // Of the device opened most recently.
    std::uint32_t periodFrames = 0;
    std::uint32_t bufferFrames = 0;
    // Underruns and suspends recovered from, since the program started.
    std::uint64_t recoveries = 0;
    // Devices given up for good, since the program started.
    std::uint64_t failures = 0;
    // Devices opened for playing, since the program started.
    std::uint64_t opens = 0;
};
AlsaOutputFigures alsaOutputFigures();
