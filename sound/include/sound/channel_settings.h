#pragma once

#include <atomic>
#include <cstdint>

enum WaveKind : std::int32_t { Silence = 0, Sine = 1, Square = 2 };

// What the tone worker plays on one channel. The user-interface thread writes
// Kind, Frequency and Amplitude while the worker reads them once per buffer:
// no lock, each value read and written whole.
struct ChannelSettings {
    std::atomic<std::int32_t> Kind{0};
    std::atomic<std::int32_t> Frequency{0};
    std::atomic<std::int32_t> Amplitude{0};
    // Only the worker touches the clock while it runs.
    double Time = 0.0;

    void set(std::int32_t kind, std::int32_t frequency, std::int32_t amplitude, double time)
    {
        Kind.store(kind, std::memory_order_relaxed);
        Frequency.store(frequency, std::memory_order_relaxed);
        Amplitude.store(amplitude, std::memory_order_relaxed);
        Time = time;
    }
};

static_assert(std::atomic<std::int32_t>::is_always_lock_free);
