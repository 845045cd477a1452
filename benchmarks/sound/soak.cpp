// SPDX-License-Identifier: GPL-3.0-or-later
// soak SECONDS: plays the lab's tone through ALSA's default device for that
// long, changing the level now and then as a student would, and prints the
// underruns and suspends recovered from. Run it under with-pulse.sh while
// other work loads the machine (soak.sh does).
#include "audio/wave_out.h"
#include "base/worker_thread.h"
#include "sound/channel_settings.h"
#include "sound/tone_worker.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    const auto waveOut = makeAlsaWaveOut();
    if (!waveOut->canOpen()) {
        std::puts("no sound device");
        return 1;
    }
    ChannelSettings left, right;
    left.set(Silence, 0, 0, 0.0);
    right.set(Sine, 400, 800, 0.0);
    auto worker = std::make_unique<Worker>(ToneWorker(*waveOut, left, right));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int step = 0;
    while (std::chrono::steady_clock::now() < end && !worker->finished()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        right.amplitude.store(800 + 400 * (step++ % 21), std::memory_order_relaxed);
    }
    const bool endedEarly = worker->finished();
    worker.reset();
    const AlsaOutputFigures figures = alsaOutputFigures();
    std::printf("played %d s%s; underruns and suspends recovered: %llu; devices failed: %llu "
                "(period %u, buffer %u frames)\n",
                seconds, endedEarly ? " (the worker ended early)" : "",
                static_cast<unsigned long long>(figures.recoveries), static_cast<unsigned long long>(figures.failures),
                figures.periodFrames, figures.bufferFrames);
    return endedEarly ? 1 : 0;
}
