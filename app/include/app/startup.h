// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcessEnvironment>
#include <functional>
#include <string>

class DisplayMode;
struct LaunchEnvironment;
struct WaylandOutput;

enum class System { Linux, Windows };

// The answer to --help. What the tone is played through and how the
// diagnostics are turned on in the system's own shell differ per system.
std::string helpText(System system);

// Linux, before Qt exists, which is when Qt takes its platform and its
// scale. On GNOME's Wayland the lab goes through XWayland, where GNOME draws
// its title bar (preferXWayland). Through X11 the window with its frame must
// fit the work area after the switch to 1024 x 768; natively on Wayland the
// display isn't switched and the compositor's own scale applies where the
// window fits the logical screen, one device pixel per layout pixel where
// it doesn't. `waylandOutput` is asked only then.
void chooseScale(const LaunchEnvironment &launch, DisplayMode &display,
                 const std::function<WaylandOutput()> &waylandOutput);

// Windows, before Qt exists. After the switch to 1024 x 768 the layout's
// pixels are device pixels, whatever the desktop's scale (125 %, 150 %)
// says: scaled, the window would not fit. Without the switch, Qt's scale is
// rounded to a whole one, the ratios the pictures were rendered at.
void chooseWindowsScale(DisplayMode &display);

// Sound mixers list the tone under the program's own name and icon rather
// than "ALSA plug-in [wavelength-lab]" or "PipeWire ALSA [wavelength-lab]";
// a name the user set (in `usersEnvironment`) is kept. Sets the variables
// that ALSA's pulse and pipewire plugins read.
void nameTheToneForMixers(const QProcessEnvironment &usersEnvironment);
