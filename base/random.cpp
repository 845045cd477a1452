// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/random.h"

#include <chrono>

void RandomGenerator::seedFromClock()
{
    const auto ticks = std::chrono::high_resolution_clock::now().time_since_epoch().count();
    engine_.seed(static_cast<std::uint32_t>(ticks ^ (ticks >> 32)));
}

void RandomGenerator::seedWith(std::uint32_t seed)
{
    engine_.seed(seed);
}

std::int32_t RandomGenerator::below(std::int32_t n)
{
    if (n <= 0)
        return 0;
    std::uniform_int_distribution<std::int32_t> distribution(0, n - 1);
    return distribution(engine_);
}
