// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/display_mode.h"

#include "base/logging.h"

#include <windows.h>

#include <mutex>
#include <optional>

namespace {

const char *changeResultText(LONG result)
{
    switch (result) {
    case DISP_CHANGE_SUCCESSFUL:
        return "done";
    case DISP_CHANGE_BADMODE:
        return "the mode is not supported";
    case DISP_CHANGE_FAILED:
        return "the display driver failed";
    case DISP_CHANGE_RESTART:
        return "the computer would have to be restarted";
    case DISP_CHANGE_BADPARAM:
    case DISP_CHANGE_BADFLAGS:
        return "the request was refused";
    case DISP_CHANGE_NOTUPDATED:
        return "the settings could not be written";
    default:
        return "the change was refused";
    }
}

std::optional<DEVMODEW> currentMode()
{
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    if (!EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode))
        return std::nullopt;
    return mode;
}

// The primary display's mode, switched with EnumDisplaySettings and
// ChangeDisplaySettings. A switch is made for this program only
// (CDS_FULLSCREEN): nothing is written to the user's settings.
//
// The mode from before the first switch is also kept where
// restoreWindowsDisplayMode() finds it, for the ways out of the program that
// don't pass the window's close: Windows puts a temporary mode back when its
// program ends, Wine doesn't.
class WindowsDisplayMode final : public DisplayMode {
public:
    ScreenSize currentSize() override
    {
        const auto mode = currentMode();
        if (!mode) {
            qCWarning(lcDisplay, "EnumDisplaySettings gave no current mode");
            return {};
        }
        return {static_cast<std::uint16_t>(mode->dmPelsWidth), static_cast<std::uint16_t>(mode->dmPelsHeight)};
    }

    // The primary display's corner is the desktop's origin on Windows.

    ScreenSize sizeAfterSwitch(std::uint16_t width, std::uint16_t height) override
    {
        const auto mode = modeFor(width, height);
        return mode ? ScreenSize{width, height} : currentSize();
    }

    void setResolution(std::uint16_t width, std::uint16_t height) override;

private:
    // The current mode at another size (same depth and refresh rate where the
    // display offers them), or none when the display lists no mode of that size.
    std::optional<DEVMODEW> modeFor(std::uint16_t width, std::uint16_t height);
};

struct SavedMode {
    std::mutex mutex;
    std::optional<DEVMODEW> mode; // set while the display is switched
};
SavedMode &savedMode()
{
    static SavedMode saved;
    return saved;
}

std::optional<DEVMODEW> WindowsDisplayMode::modeFor(std::uint16_t width, std::uint16_t height)
{
    const auto current = currentMode();
    std::optional<DEVMODEW> best;
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    for (DWORD i = 0; EnumDisplaySettingsW(nullptr, i, &mode); ++i) {
        if (mode.dmPelsWidth != width || mode.dmPelsHeight != height)
            continue;
        const auto score = [&current](const DEVMODEW &candidate) {
            if (!current)
                return 0;
            return (candidate.dmBitsPerPel == current->dmBitsPerPel ? 2 : 0)
                   + (candidate.dmDisplayFrequency == current->dmDisplayFrequency ? 1 : 0);
        };
        if (!best || score(mode) > score(*best))
            best = mode;
    }
    return best;
}

void WindowsDisplayMode::setResolution(std::uint16_t width, std::uint16_t height)
{
    SavedMode &saved = savedMode();
    std::unique_lock lock(saved.mutex);
    if (saved.mode && saved.mode->dmPelsWidth == width && saved.mode->dmPelsHeight == height) {
        lock.unlock();
        restoreWindowsDisplayMode();
        return;
    }
    const auto current = currentMode();
    if (current && current->dmPelsWidth == width && current->dmPelsHeight == height) {
        qCDebug(lcDisplay, "the display is at %ux%u already", unsigned{width}, unsigned{height});
        return;
    }
    auto mode = modeFor(width, height);
    if (!mode) {
        qCWarning(lcDisplay, "the display offers no %ux%u mode; it stays as it is", unsigned{width}, unsigned{height});
        return;
    }
    mode->dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL | DM_DISPLAYFREQUENCY;
    const LONG result = ChangeDisplaySettingsW(&*mode, CDS_FULLSCREEN);
    if (result != DISP_CHANGE_SUCCESSFUL) {
        qCWarning(lcDisplay, "ChangeDisplaySettings to %ux%u: %s", unsigned{width}, unsigned{height},
                  changeResultText(result));
        return;
    }
    if (!saved.mode && current)
        saved.mode = current;
    qCDebug(lcDisplay, "display switched to %ux%u", unsigned{width}, unsigned{height});
}
} // namespace

std::unique_ptr<DisplayMode> makeWindowsDisplayMode()
{
    return std::make_unique<WindowsDisplayMode>();
}

bool restoreWindowsDisplayMode()
{
    SavedMode &saved = savedMode();
    std::lock_guard lock(saved.mutex);
    if (!saved.mode)
        return true;
    DEVMODEW mode = *saved.mode;
    mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL | DM_DISPLAYFREQUENCY;
    // Dynamically, like the switch: the user's settings were never touched.
    const LONG result = ChangeDisplaySettingsW(&mode, 0);
    if (result != DISP_CHANGE_SUCCESSFUL) {
        qCWarning(lcDisplay, "ChangeDisplaySettings back to %lux%lu: %s", mode.dmPelsWidth, mode.dmPelsHeight,
                  changeResultText(result));
        return false;
    }
    qCDebug(lcDisplay, "display restored to %lux%lu", mode.dmPelsWidth, mode.dmPelsHeight);
    saved.mode.reset();
    return true;
}
