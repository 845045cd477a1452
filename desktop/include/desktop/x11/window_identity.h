// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

class QWidget;

// Tells the desktop which menu entry the window belongs to, so that it
// shows the entry's name and icon for it. Natively on Wayland Qt's app id
// (QGuiApplication::desktopFileName) does that; on X11 Qt before 6.7 sets
// only WM_CLASS, so there the window gets _KDE_NET_WM_DESKTOP_FILE (read by
// KWin) and _GTK_APPLICATION_ID (read by GNOME Shell) here as well. Call once the
// window has its native window, before it is shown.
void nameDesktopEntry(QWidget *window);

// Asks the window manager to activate the window on a newcomer's behalf:
// with the newcomer's startup id at the launch's time, ending the launcher's
// startup notification, or as a pager would without one; and sets the focus
// at the server's current time. Does nothing without Qt's X connection.
void activateOnX11(QWidget *window, const std::string &startupId);
