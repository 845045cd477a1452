// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>

inline constexpr int kRulerWidth = 526;
inline constexpr int kRulerHeight = 25;

// Tick length at ruler column x, 0 where the column has no tick.
int rulerTickLength(int x);

// The millimetre ruler: near-black ticks and centimetre numbers on a
// transparent ground, at size x device pixel ratio.
QImage renderRulerImage(qreal devicePixelRatio);
