// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <random>

// The lab's one random generator. Only the user-interface thread uses it.
class RandomGenerator {
public:
    void seedFromClock();
    void seedWith(std::uint32_t seed);
    // A uniform integer in 0..n-1; 0 when n <= 0.
    std::int32_t below(std::int32_t n);

private:
    std::mt19937 engine_{5489u};
};
