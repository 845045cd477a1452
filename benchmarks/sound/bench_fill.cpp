// SPDX-License-Identifier: GPL-3.0-or-later
// The worker's fill of one output buffer: two synthesizeChannel calls and one
// interleaveChannels call at the worker's count. It must take a small part of
// the 46.44 ms that the other buffer plays meanwhile (target: 0.5 %).
#include "sound/channel_settings.h"
#include "sound/tone.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace {
constexpr double kBufferPeriodSeconds = 2048.0 / 44100.0;

void FillOneBuffer(benchmark::State &state)
{
    ChannelSettings left;
    ChannelSettings right;
    left.set(Silence, 0, 0, 0.0);
    right.set(Sine, static_cast<std::int32_t>(state.range(0)), 16100, 0.0);
    std::vector<std::int16_t> leftBuffer(2048);
    std::vector<std::int16_t> rightBuffer(2048);
    std::vector<std::int16_t> stereo(4096);
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        synthesizeChannel(leftBuffer.data(), left.kind, left.frequency, left.amplitude, 4096, left.clock);
        synthesizeChannel(rightBuffer.data(), right.kind, right.frequency, right.amplitude, 4096, right.clock);
        interleaveChannels(stereo.data(), leftBuffer.data(), rightBuffer.data(), 4096);
        benchmark::DoNotOptimize(stereo.data());
        benchmark::ClobberMemory();
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.counters["period_fraction"] = elapsed / (static_cast<double>(state.iterations()) * kBufferPeriodSeconds);
}
} // namespace

BENCHMARK(FillOneBuffer)->Arg(400)->Arg(1400)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
