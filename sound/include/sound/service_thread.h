#pragma once

#include "platform/worker_thread.h"

#include <chrono>

class WaveOut;
struct ChannelSettings;

// The tone worker: keeps two buffers of the synthesised tone queued on
// wave-output device 0 until it is told to stop.
class TServiceThread final : public WorkerThread {
public:
    // Longest wait for a finished buffer: a device that stops signalling ends the worker.
    static constexpr std::chrono::milliseconds kBufferWaitLimit{1000};

    TServiceThread(WaveOut &waveOut, ChannelSettings &left, ChannelSettings &right);

protected:
    void Execute() override;

private:
    WaveOut &waveOut_;
    ChannelSettings &left_;
    ChannelSettings &right_;
};
