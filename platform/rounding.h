#pragma once

#include <cmath>
#include <cstdint>

// Halves go to the even neighbour: nearbyintl follows the default
// round-to-nearest-even mode. On x86-64 long double is the 80-bit x87 type
// with a 64-bit mantissa, the precision all of the lab's arithmetic uses.
inline std::int32_t roundHalfEven(long double value)
{
    return static_cast<std::int32_t>(std::nearbyintl(value));
}

static_assert(sizeof(long double) >= 10, "the lab's arithmetic needs an extended long double");
