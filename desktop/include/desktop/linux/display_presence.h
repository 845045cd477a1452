#pragma once

#include <string>

// Whether Qt, started with these arguments and this environment, will find
// an X11 or Wayland display to show the window on. Platforms that need none
// (offscreen, say) count as found. Without one, Qt's GUI would abort the
// program with advice to reinstall it.
bool displayToShowOn(int argc, char **argv);

// The X display Qt's xcb plugin connects to with these arguments: the value
// of -display, else $DISPLAY; empty when neither names one.
std::string x11DisplayName(int argc, char **argv);
