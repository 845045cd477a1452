// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

struct ExperimentState {
    std::int32_t baseLevel = 800;
    std::int32_t frequency = 400;
    bool generatorOn = false;
    // A stored pair, not computed from the starting frequency.
    std::int32_t firstMax = 290;
    std::int32_t secondMax = 700;
    std::int32_t extraLevel = 0;
    std::int32_t zone = 0;
};
