#include "desktop/linux/display_presence.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {
std::string_view environment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

// The value after -name or --name, as Qt reads its own options.
std::string_view argument(int argc, char **argv, std::string_view name)
{
    std::string_view found;
    for (int i = 1; i + 1 < argc; ++i) {
        std::string_view option(argv[i]);
        if (option.starts_with("--"))
            option.remove_prefix(2);
        else if (option.starts_with("-"))
            option.remove_prefix(1);
        if (option == name)
            found = argv[i + 1];
    }
    return found;
}

bool x11DisplayAnswers(std::string_view name)
{
    const std::string display(name);
    xcb_connection_t *connection = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
    const bool answers = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return answers;
}

// The compositor's socket, where Qt's Wayland plugin looks for it.
bool waylandDisplayAnswers()
{
    std::string path(environment("WAYLAND_DISPLAY"));
    if (path.empty())
        path = "wayland-0";
    if (path.front() != '/') {
        const std::string_view runtime = environment("XDG_RUNTIME_DIR");
        if (runtime.empty())
            return false;
        path = std::string(runtime) + '/' + path;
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

bool displayToShowOn(int argc, char **argv)
{
    std::string_view platform = argument(argc, argv, "platform");
    if (platform.empty())
        platform = environment("QT_QPA_PLATFORM");
    // Qt takes a list of platforms to try; by default Wayland, then X11.
    const bool x11 = platform.empty() || platform.find("xcb") != std::string_view::npos;
    const bool wayland = platform.empty() || platform.find("wayland") != std::string_view::npos;
    if (!x11 && !wayland)
        return true;
    if (wayland && waylandDisplayAnswers())
        return true;
    if (!x11)
        return false;
    const std::string display = x11DisplayName(argc, argv);
    return !display.empty() && x11DisplayAnswers(display);
}

std::string x11DisplayName(int argc, char **argv)
{
    std::string_view display = argument(argc, argv, "display");
    if (display.empty())
        display = environment("DISPLAY");
    return std::string(display);
}
