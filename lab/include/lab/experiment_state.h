#pragma once

#include <cstdint>

struct ExperimentState {
    bool generatorOn = false;
    std::int32_t baseLevel = 800;
    std::int32_t frequency = 400;
    bool dragging = false;
    std::int32_t grabX = 0;
    // A stored pair, not computed from the starting frequency.
    std::int32_t firstMax = 290;
    std::int32_t secondMax = 700;
    std::int32_t extraLevel = 0;
    std::int32_t zone = 0;
};
