#pragma once

#include <cstdint>

struct ExperimentState {
    std::int32_t GeneratorOn = 0;
    std::int32_t BaseLevel = 800;
    std::int32_t Frequency = 400;
    std::int32_t Dragging = 0;
    std::int32_t GrabX = 0;
    // A stored pair, not computed from the starting frequency.
    std::int32_t FirstMax = 290;
    std::int32_t SecondMax = 700;
    std::int32_t ExtraLevel = 0;
    std::int32_t Zone = 0;
};
