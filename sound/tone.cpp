// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/tone.h"

#include "base/rounding.h"
#include "sound/channel_settings.h"

#include <cmath>

namespace {
constexpr long double kTwoPi = 6.283185307179586477L;
constexpr long double kRate = 44100.0L;

// The arithmetic is part of the tone: each step rounds to extended precision,
// and the clock is kept as a double between buffers. The sample values and
// clocks written out in tests/sound/test_tone.cpp hold it to that, bit for
// bit; another order of the steps or another precision changes samples.
//
// The x87 sine in extended precision. glibc's sinl reduces the argument in
// software and costs several times more; over the arguments the lab reaches
// the two agree on every sample.
long double sineExtended(long double x)
{
#if defined(__x86_64__) || defined(__i386__)
    long double result;
    __asm__("fsin" : "=t"(result) : "0"(x));
    return result;
#else
    return sinl(x);
#endif
}

double clockAt(std::int32_t k, double time)
{
    const long double quotient = static_cast<long double>(k) / kRate;
    const long double sum = quotient + static_cast<long double>(time);
    return static_cast<double>(sum);
}
} // namespace

void synthesizeChannel(std::int16_t *buffer, std::int32_t kind, std::int32_t frequency, std::int32_t amplitude,
                       std::int32_t count, double &time)
{
    const std::int32_t n = count / 2;
    if (kind == Silence) {
        for (std::int32_t k = 0; k < n; ++k)
            buffer[k] = 0;
        time = 0.0;
        return;
    }
    if (kind != Sine && kind != Square)
        return;

    const long double omegaExtended = static_cast<long double>(frequency) * kTwoPi;
    const double omega = static_cast<double>(omegaExtended);
    const long double peak = static_cast<long double>(amplitude);
    for (std::int32_t k = 0; k < n; ++k) {
        const double t = clockAt(k, time);
        const long double s = sineExtended(static_cast<long double>(omega) * static_cast<long double>(t));
        if (kind == Sine)
            buffer[k] = static_cast<std::int16_t>(roundHalfEven(s * peak));
        else
            buffer[k] = static_cast<std::int16_t>(s >= 0.0L ? amplitude : -amplitude);
    }
    // count 0 or 1 gives n = 0 and so leaves the clock where it was.
    time = clockAt(n, time);
}

void interleaveChannels(std::int16_t *stereo, const std::int16_t *left, const std::int16_t *right, std::int32_t count)
{
    for (std::int32_t i = 0; i < count; ++i)
        stereo[i] = (i % 2 == 0) ? left[i / 2] : right[i / 2];
}
