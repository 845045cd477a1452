// SPDX-License-Identifier: GPL-3.0-or-later
// The tone through the real sound server (tests/harness/with-pulse.sh):
// the process's CPU use while it plays (target: 1 % of one core), and the
// delay from a change of the amplitude to its sound at the sink.
//
// They chose the ALSA back end's periods (platform/alsa_wave_out.cpp): with
// 1024-frame periods in a 3072-frame ring the process took about 0.7 % of a
// core while the tone played, against about 1.1 % with the 682-frame periods
// in a 2048-frame ring before, and a change was heard 50-100 ms after it was
// made.
#include "tone_recording.h"

#include "audio/wave_out.h"
#include "base/worker_thread.h"
#include "sound/channel_settings.h"
#include "sound/tone_worker.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {
constexpr std::int32_t kFrequency = 997;
constexpr auto kSoundLimit = 5s;

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double seconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// Why the sound server can't be used, or empty when it can.
std::string missingServer(WaveOut &waveOut)
{
    if (std::getenv("WAVELENGTH_TEST_SINK") == nullptr)
        return "skipped, because WAVELENGTH_TEST_SINK is not set: run it under tests/harness/with-pulse.sh";
    if (!waveOut.canOpen())
        return "skipped, because ALSA's default device can't be opened";
    return {};
}

void ToneCpuWhilePlaying(benchmark::State &state)
{
    const auto waveOut = makeAlsaWaveOut();
    if (const std::string why = missingServer(*waveOut); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    const auto playing = std::chrono::seconds(state.range(0));
    ChannelSettings left;
    ChannelSettings right;
    for (auto _ : state) {
        left.set(Silence, 0, 0, 0.0);
        right.set(Sine, kFrequency, 8100, 0.0);
        auto worker = std::make_unique<Worker>(ToneWorker(*waveOut, left, right));
        const std::uint64_t recoveriesBefore = alsaOutputFigures().recoveries;
        const double cpuBefore = processCpuSeconds();
        const auto started = std::chrono::steady_clock::now();
        // The playing is what is measured; this thread only waits it out.
        std::this_thread::sleep_for(playing);
        const double cpu = processCpuSeconds() - cpuBefore;
        const double wall = seconds(std::chrono::steady_clock::now() - started);
        const bool ended = worker->finished();
        worker.reset();
        if (ended) {
            state.SkipWithError("the worker ended while it should have been playing");
            return;
        }
        state.SetIterationTime(wall);
        state.counters["cpu_fraction"] = cpu / wall;
        state.counters["recoveries"] = static_cast<double>(alsaOutputFigures().recoveries - recoveriesBefore);
    }
}

void ChangeToSoundDelay(benchmark::State &state)
{
    const auto waveOut = makeAlsaWaveOut();
    if (const std::string why = missingServer(*waveOut); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    const auto changes = static_cast<std::size_t>(state.range(0));
    std::vector<std::int32_t> levels;
    for (std::size_t i = 0; i <= changes; ++i)
        levels.push_back(static_cast<std::int32_t>(800 + 1500 * i));
    ChannelSettings left;
    ChannelSettings right;

    for (auto _ : state) {
        ToneRecorder recorder;
        std::string error;
        if (!recorder.start(std::getenv("WAVELENGTH_TEST_SINK"), error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        // A monitor client that has only just connected holds the null sink up.
        recorder.waitForDataAfter(std::chrono::steady_clock::now(), std::chrono::steady_clock::now() + kSoundLimit);
        left.set(Silence, 0, 0, 0.0);
        right.set(Sine, kFrequency, levels[0], 0.0);
        auto worker = std::make_unique<Worker>(ToneWorker(*waveOut, left, right));
        const auto firstSound = recorder.waitForSound(0, std::chrono::steady_clock::now() + kSoundLimit);
        if (!firstSound) {
            state.SkipWithError("the tone never reached the sink");
            return;
        }
        // Changes at uneven times, so that they fall at every point of a buffer.
        std::vector<SteadyTime> changedAt;
        for (std::size_t i = 1; i <= changes; ++i) {
            const auto pause = std::chrono::milliseconds(250 + (i * 37) % 97);
            const auto after = std::chrono::steady_clock::now() + pause;
            recorder.waitForDataAfter(after, after + kSoundLimit);
            changedAt.push_back(std::chrono::steady_clock::now());
            right.amplitude.store(levels[i], std::memory_order_relaxed);
        }
        const auto last = std::chrono::steady_clock::now() + 400ms;
        recorder.waitForDataAfter(last, last + kSoundLimit);
        worker.reset();
        recorder.stop();

        const ToneMatch match = matchRecordedTone(recorder.samples(), kFrequency, levels, 2000, 4096);
        if (!match.found || !match.mismatch.empty()) {
            state.SkipWithError(("the recording doesn't match the tone: " + match.mismatch).c_str());
            return;
        }
        std::vector<double> delays;
        for (std::size_t i = 1; i <= changes; ++i) {
            const auto heard = match.levelStarts[i] ? recorder.arrivalOf(*match.levelStarts[i]) : std::nullopt;
            if (!heard) {
                state.SkipWithError("a change was never heard");
                return;
            }
            delays.push_back(seconds(*heard - changedAt[i - 1]) * 1000.0);
        }
        const double mean = std::accumulate(delays.begin(), delays.end(), 0.0) / static_cast<double>(delays.size());
        state.SetIterationTime(mean / 1000.0);
        state.counters["delay_mean_ms"] = mean;
        state.counters["delay_min_ms"] = *std::min_element(delays.begin(), delays.end());
        state.counters["delay_max_ms"] = *std::max_element(delays.begin(), delays.end());
    }
    const AlsaOutputFigures figures = alsaOutputFigures();
    state.counters["period_frames"] = figures.periodFrames;
    state.counters["buffer_frames"] = figures.bufferFrames;
}
} // namespace

BENCHMARK(ToneCpuWhilePlaying)->Arg(10)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(ChangeToSoundDelay)->Arg(20)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
