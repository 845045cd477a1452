// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>

// Whether Qt will find an X11 or Wayland display to show the window on, for
// the platform chosen (`platform`: -platform's value, else
// $QT_QPA_PLATFORM's; empty for Qt's default of Wayland, then X11): the X
// server `x11Display` names, or the compositor's socket that
// `waylandDisplay` names (wayland-0 when empty), in `runtimeDir` unless it
// is a path. Platforms that need none (offscreen, say) count as found.
// Without one, Qt's GUI would abort the program with advice to reinstall it.
bool displayToShowOn(std::string_view platform, std::string_view x11Display, std::string_view waylandDisplay,
                     std::string_view runtimeDir);
