// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QImage>
#include <cstdint>
#include <functional>

inline const QColor kScreenBackground{53, 54, 60};
inline constexpr int kWaveformWidth = 162;
inline constexpr int kWaveformHeight = 110;
inline constexpr int kMeterWidth = 105;
inline constexpr int kMeterHeight = 97;

// Paints the green trace of the generator's frequency over the whole image.
// The geometry is in the image's logical pixels, so an image with a device
// pixel ratio gets the same trace, drawn at its own resolution.
void paintWaveform(QImage &image, std::int32_t frequency);
// The waveform screen's own bitmap, white until first painted.
QImage blankWaveformImage(qreal devicePixelRatio = 1.0);

// One bar per 800 units of level, rounded halves to even.
std::int32_t levelBarCount(std::int32_t amplitude);

// A fresh 105 x 97 level-meter picture, in logical pixels at the given
// device pixel ratio. randomBelow(n) gives 0..n-1 and is called three times
// per bar, for r, g and b in that order.
QImage composeLevelMeter(bool generatorOn, std::int32_t amplitude,
                         const std::function<std::int32_t(std::int32_t)> &randomBelow, qreal devicePixelRatio = 1.0);
