// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>

enum WaveKind : std::int32_t { Silence = 0, Sine = 1, Square = 2 };

// What the tone worker plays on one channel. The user-interface thread writes
// kind, frequency and amplitude while the worker reads them once per buffer:
// no lock, each value read and written whole.
struct ChannelSettings {
    std::atomic<std::int32_t> kind{0};
    std::atomic<std::int32_t> frequency{0};
    std::atomic<std::int32_t> amplitude{0};
    // Only the worker touches the clock while it runs.
    double clock = 0.0;

    void set(std::int32_t newKind, std::int32_t newFrequency, std::int32_t newAmplitude, double time)
    {
        kind.store(newKind, std::memory_order_relaxed);
        frequency.store(newFrequency, std::memory_order_relaxed);
        amplitude.store(newAmplitude, std::memory_order_relaxed);
        clock = time;
    }
};

static_assert(std::atomic<std::int32_t>::is_always_lock_free);
