/*
 * Draws bounded integers from one lazily built Mersenne Twister, whose sequence either seeding
 * function restarts.
 */
#include "platform/random.h"

#include <chrono>
#include <random>

namespace {
std::mt19937 &generator()
{
    static std::mt19937 engine{5489u};
    return engine;
}
} // namespace

void RandomizeFromClock()
{
    const auto ticks = std::chrono::high_resolution_clock::now().time_since_epoch().count();
    // The XOR folds the high bits into the 32 the cast keeps.
    generator().seed(static_cast<std::uint32_t>(ticks ^ (ticks >> 32)));
}

void SeedRandom(std::uint32_t seed)
{
    generator().seed(seed);
}

std::int32_t RandomInt(std::int32_t n)
{
    // The distribution's inclusive upper bound, n - 1, must not fall below 0.
    if (n <= 0)
        return 0;
    std::uniform_int_distribution<std::int32_t> distribution(0, n - 1);
    return distribution(generator());
}
