// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/display_scale.h"

#include <QDir>
#include <QLibraryInfo>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace {

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Qt's logical DPI of 96 is scale 1.
constexpr double kBaseDpi = 96;

bool fits(ScreenSize window, double scale, ScreenSize output, ScreenSize reserve = {})
{
    return window.width * scale + reserve.width <= output.width
           && window.height * scale + reserve.height <= output.height;
}

} // namespace

int parseXftDpi(std::string_view resources)
{
    int result = 0;
    while (!resources.empty()) {
        const auto end = resources.find('\n');
        const std::string_view line = resources.substr(0, end);
        resources = end == std::string_view::npos ? std::string_view{} : resources.substr(end + 1);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || trimmed(line.substr(0, colon)) != "Xft.dpi")
            continue;
        const std::string_view value = trimmed(line.substr(colon + 1));
        int dpi = 0;
        const auto [rest, error] = std::from_chars(value.data(), value.data() + value.size(), dpi);
        // The last entry wins, as in a resource database.
        result = error == std::errc{} && rest == value.data() + value.size() && dpi > 0 ? dpi : 0;
    }
    return result;
}

double labScaleFactor(int desktopDpi, ScreenSize output, ScreenSize window, ScreenSize reserve)
{
    const double desktop = desktopDpi > 0 ? desktopDpi / kBaseDpi : 1.0;
    if (output.width == 0 || output.height == 0 || fits(window, desktop, output, reserve))
        return desktop;
    for (double scale = std::ceil(desktop * 4 - 1) / 4; scale >= 1; scale -= 0.25) {
        if (fits(window, scale, output, reserve))
            return scale;
    }
    return std::min(1.0, desktop);
}

double waylandScaleFactor(ScreenSize modeSize, int outputScale, ScreenSize window)
{
    if (outputScale <= 1 || modeSize.width == 0 || modeSize.height == 0)
        return 1;
    const ScreenSize logical{static_cast<std::uint16_t>(modeSize.width / outputScale),
                             static_cast<std::uint16_t>(modeSize.height / outputScale)};
    const ScreenSize reserve{kWindowFrame.width,
                             static_cast<std::uint16_t>(kWindowFrame.height + kWaylandPanels.height)};
    if (fits(window, 1, logical, reserve))
        return 1;
    return 1.0 / outputScale;
}

bool preferXWayland(const QtPlatformHints &hints, std::string_view currentDesktop, std::string_view x11Display)
{
    if (!hints.platformArgument.empty() || !hints.qpaPlatform.empty() || x11Display.empty())
        return false;
    if (hints.sessionType == "x11" || (hints.sessionType != "wayland" && hints.waylandDisplay.empty()))
        return false;
    // A colon-separated list, such as "ubuntu:GNOME".
    while (!currentDesktop.empty()) {
        const auto colon = currentDesktop.find(':');
        if (currentDesktop.substr(0, colon) == "GNOME")
            return true;
        currentDesktop = colon == std::string_view::npos ? std::string_view{} : currentDesktop.substr(colon + 1);
    }
    return false;
}

namespace {
bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}
} // namespace

bool qtWillDrawThroughX11(const QtPlatformHints &hints)
{
    // Qt takes the first of these that is set: the command line, then the
    // environment, then the kind of session, then what it finds.
    if (!hints.platformArgument.empty())
        return startsWith(hints.platformArgument, "xcb");
    if (!hints.qpaPlatform.empty())
        return startsWith(hints.qpaPlatform, "xcb");
    if (hints.sessionType == "x11")
        return true;
    const bool wayland = hints.sessionType == "wayland" || !hints.waylandDisplay.empty();
    return !(wayland && hints.waylandPluginInstalled);
}

bool qtWaylandPluginInstalled()
{
    const QString plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms");
    return QDir(plugins).exists(QStringLiteral("libqwayland-generic.so"));
}

void forceQtScaleFactor(double factor)
{
    const long dpi = std::lround(factor * kBaseDpi);
    qputenv("QT_FONT_DPI", QByteArray::number(std::max(1L, dpi)));
    // Qt 6's own rounding policy is PassThrough; the user's would round the
    // factor. Unset rather than set: from the environment, Qt 6.8 applies the
    // policy after QGuiApplication exists and warns so at every start.
    for (const char *name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_ENABLE_HIGHDPI_SCALING",
                             "QT_USE_PHYSICAL_DPI", "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_SCALE_FACTOR_ROUNDING_POLICY"})
        qunsetenv(name);
}
