// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

inline constexpr std::int32_t kSampleRate = 44100;

// Fills count / 2 samples of one channel and moves its clock on. Kinds other
// than Silence, Sine and Square leave the buffer and the clock untouched.
void synthesizeChannel(std::int16_t *buffer, std::int32_t kind, std::int32_t frequency, std::int32_t amplitude,
                       std::int32_t count, double &time);

// Stereo value i is left[i / 2] when i is even and right[i / 2] when odd.
void interleaveChannels(std::int16_t *stereo, const std::int16_t *left, const std::int16_t *right, std::int32_t count);
