#pragma once

// Whether Qt, started with these arguments and this environment, will find
// an X11 or Wayland display to show the window on. Platforms that need none
// (offscreen, say) count as found. Without one, Qt's GUI would abort the
// program with advice to reinstall it.
bool displayToShowOn(int argc, char **argv);
