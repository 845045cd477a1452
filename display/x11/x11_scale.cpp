#include "display/display_scale.h"
#include "base/x11/xcb_connection.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {
// Qt's logical DPI of 96 is scale 1.
constexpr double kBaseDpi = 96;
} // namespace

int readXftDpi(const char *displayName)
{
    const XcbConnection connection(displayName);
    return connection.ok() ? parseXftDpi(resourceManagerString(connection.get(), connection.firstScreen()->root)) : 0;
}

void forceQtScaleFactor(double factor)
{
    const long dpi = std::lround(factor * kBaseDpi);
    ::setenv("QT_FONT_DPI", std::to_string(std::max(1L, dpi)).c_str(), 1);
    ::setenv("QT_SCALE_FACTOR_ROUNDING_POLICY", "PassThrough", 1);
    for (const char *name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS",
                             "QT_ENABLE_HIGHDPI_SCALING", "QT_USE_PHYSICAL_DPI",
                             "QT_AUTO_SCREEN_SCALE_FACTOR"})
        ::unsetenv(name);
}
