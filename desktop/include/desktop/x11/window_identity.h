#pragma once

class QWidget;

// Tells the desktop which menu entry the window belongs to, so that it
// shows the entry's name and icon for it. Natively on Wayland Qt's app id
// (QGuiApplication::desktopFileName) does that; on X11 Qt 6.4 sets only
// WM_CLASS, so the window gets _KDE_NET_WM_DESKTOP_FILE (read by KWin) and
// _GTK_APPLICATION_ID (read by GNOME Shell) here as well. Call once the
// window has its native window, before it is shown.
void nameDesktopEntry(QWidget *window);
