#include "desktop/x11/window_identity.h"

#include "base/x11/xcb_connection.h"

#include <QGuiApplication>
#include <QWidget>

void nameDesktopEntry(QWidget *window)
{
    // The offscreen platform offers the X11 interface too, without a connection.
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection() || QGuiApplication::desktopFileName().isEmpty())
        return;
    xcb_connection_t *connection = x11->connection();
    const QByteArray entry = QGuiApplication::desktopFileName().toUtf8();
    const xcb_atom_t utf8 = internAtom(connection, "UTF8_STRING");
    for (const char *name : {"_KDE_NET_WM_DESKTOP_FILE", "_GTK_APPLICATION_ID"})
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()),
                            internAtom(connection, name), utf8, 8, static_cast<std::uint32_t>(entry.size()),
                            entry.constData());
    xcb_flush(connection);
}
