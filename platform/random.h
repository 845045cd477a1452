#pragma once

#include <cstdint>

// The one process-wide random generator. Only the user-interface thread uses it.
void RandomizeFromClock();
void SeedRandom(std::uint32_t seed);
// A uniform integer in 0..n-1; 0 when n <= 0.
std::int32_t RandomInt(std::int32_t n);
