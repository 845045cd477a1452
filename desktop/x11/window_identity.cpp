// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/x11/window_identity.h"

#include "base/x11/xcb_connection.h"
#include "desktop/activation.h"

#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <cstring>

namespace {
xcb_window_t rootOf(xcb_connection_t *connection, xcb_window_t window)
{
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
    const xcb_window_t root = tree ? tree->root : xcb_window_t(XCB_WINDOW_NONE);
    std::free(tree);
    return root;
}

void sendToRoot(xcb_connection_t *connection, xcb_window_t root, const xcb_client_message_event_t &message)
{
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&message));
}

// The launcher shows a busy pointer or a spinning icon until its start
// ends; the newcomer that it started ends without a window, so the lab
// ends it on the newcomer's behalf (startup-notification's "remove").
void endStartupNotification(xcb_connection_t *connection, xcb_window_t root, xcb_window_t window,
                            const std::string &startupId)
{
    std::string text = "remove: ID=\"";
    for (char c : startupId) {
        if (c == '"' || c == '\\')
            text += '\\';
        text += c;
    }
    text += '"';
    text += '\0';
    const xcb_atom_t begin = internAtom(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = internAtom(connection, "_NET_STARTUP_INFO");
    for (std::size_t offset = 0; offset < text.size(); offset += 20) {
        xcb_client_message_event_t message = {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 8;
        message.window = window;
        message.type = offset == 0 ? begin : more;
        std::memcpy(message.data.data8, text.data() + offset, std::min<std::size_t>(20, text.size() - offset));
        sendToRoot(connection, root, message);
    }
}

void activate(xcb_connection_t *connection, xcb_window_t window, const std::string &startupId)
{
    const xcb_window_t root = rootOf(connection, window);
    if (root == XCB_WINDOW_NONE)
        return;
    // Source 1, an application, at the launch's time: the window manager
    // weighs it against the time of the user's last action in the window in
    // front. Source 2, a pager, is what KDE's start-up code uses where there
    // is no time to weigh.
    std::uint32_t source = 2;
    std::uint32_t time = XCB_CURRENT_TIME;
    if (!startupId.empty()) {
        const xcb_atom_t utf8 = internAtom(connection, "UTF8_STRING");
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, internAtom(connection, "_NET_STARTUP_ID"), utf8,
                            8, static_cast<std::uint32_t>(startupId.size()), startupId.data());
        if (const unsigned launched = Activation::startupTime(startupId)) {
            source = 1;
            time = launched;
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, internAtom(connection, "_NET_WM_USER_TIME"),
                                XCB_ATOM_CARDINAL, 32, 1, &time);
        }
    }
    xcb_client_message_event_t message = {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = internAtom(connection, "_NET_ACTIVE_WINDOW");
    message.data.data32[0] = source;
    message.data.data32[1] = time;
    message.data.data32[2] = XCB_WINDOW_NONE;
    sendToRoot(connection, root, message);
    if (!startupId.empty())
        endStartupNotification(connection, root, window, startupId);
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
    xcb_flush(connection);
}
} // namespace

void nameDesktopEntry(QWidget *window)
{
    // Qt 6.7 sets both from desktopFileName itself; before it, KWin and GNOME
    // Shell show the window under no menu entry's name and icon on X11.
    if constexpr (QT_VERSION >= QT_VERSION_CHECK(6, 7, 0))
        return;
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

void activateOnX11(QWidget *window, const std::string &startupId)
{
    // The offscreen platform offers the X11 interface too, without a connection.
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 && x11->connection())
        activate(x11->connection(), static_cast<xcb_window_t>(window->winId()), startupId);
}
