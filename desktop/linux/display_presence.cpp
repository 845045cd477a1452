// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/linux/display_presence.h"

#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {
bool x11DisplayAnswers(std::string_view name)
{
    const std::string display(name);
    xcb_connection_t *connection = xcb_connect(display.c_str(), nullptr);
    const bool answers = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return answers;
}

// The compositor's socket, where Qt's Wayland plugin looks for it.
bool waylandDisplayAnswers(std::string_view waylandDisplay, std::string_view runtimeDir)
{
    std::string path(waylandDisplay.empty() ? std::string_view("wayland-0") : waylandDisplay);
    if (path.front() != '/') {
        if (runtimeDir.empty())
            return false;
        path = std::string(runtimeDir) + '/' + path;
    }
    sockaddr_un address{};
    if (path.size() >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return false;
    const bool answers = ::connect(socket, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    ::close(socket);
    return answers;
}
} // namespace

bool displayToShowOn(std::string_view platform, std::string_view x11Display, std::string_view waylandDisplay,
                     std::string_view runtimeDir)
{
    // Qt takes a list of platforms to try; by default Wayland, then X11.
    const bool x11 = platform.empty() || platform.find("xcb") != std::string_view::npos;
    const bool wayland = platform.empty() || platform.find("wayland") != std::string_view::npos;
    if (!x11 && !wayland)
        return true;
    if (wayland && waylandDisplayAnswers(waylandDisplay, runtimeDir))
        return true;
    return x11 && !x11Display.empty() && x11DisplayAnswers(x11Display);
}
