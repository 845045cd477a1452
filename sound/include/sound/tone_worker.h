#pragma once

#include "platform/worker_thread.h"

#include <chrono>

class WaveOut;
struct ChannelSettings;

// The tone worker: keeps two buffers of the synthesised tone queued on
// wave-output device 0 until it is told to stop. A device that fails while
// it plays (its sound server went away or stalled) is opened again, every
// kReopenInterval until it opens, and the tone starts afresh from phase 0.
class ToneWorker final : public WorkerThread {
public:
    // Longest wait for a finished buffer: a device that stops signalling ends the worker.
    static constexpr std::chrono::milliseconds kBufferWaitLimit{1000};
    // The wait before each new attempt to open a failed device; a stop request ends it at once.
    static constexpr std::chrono::milliseconds kReopenInterval{500};

    ToneWorker(WaveOut &waveOut, ChannelSettings &left, ChannelSettings &right);

protected:
    void Execute() override;

private:
    enum class PlayEnd { Stopped, NotOpened, DeviceFailed, DeviceSilent };
    PlayEnd play();
    // False when a stop request came first.
    bool waitBeforeReopening();

    WaveOut &waveOut_;
    ChannelSettings &left_;
    ChannelSettings &right_;
};
