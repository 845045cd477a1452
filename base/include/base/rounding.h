// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cmath>
#include <cstdint>

// Halves go to the even neighbour: lrintl follows the default
// round-to-nearest-even mode (and, unlike nearbyintl, doesn't save and
// restore the floating-point state on every call). On x86-64 long double is
// the 80-bit x87 type with a 64-bit mantissa, the precision all of the lab's
// arithmetic uses.
inline std::int32_t roundHalfEven(long double value)
{
    return static_cast<std::int32_t>(std::lrintl(value));
}

static_assert(sizeof(long double) >= 10, "the lab's arithmetic needs an extended long double");
