// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/x11/xcb_connection.h"

#include <array>
#include <cstdlib>

XcbConnection::XcbConnection(const char *displayName)
{
    if (displayName) {
        name_ = displayName;
    } else if (const char *fromEnvironment = std::getenv("DISPLAY")) {
        name_ = fromEnvironment;
    }
    // Natively on Wayland there is no display to name: no connection is tried.
    if (name_.empty())
        return;
    int screenNumber = 0;
    connection_ = xcb_connect(name_.c_str(), &screenNumber);
    if (xcb_connection_has_error(connection_))
        return;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it)) {
        if (i == screenNumber) {
            screen_ = it.data;
            break;
        }
    }
}

XcbConnection::~XcbConnection()
{
    // xcb_connect never returns null: a failed connection is freed the same way.
    if (connection_)
        xcb_disconnect(connection_);
}

const xcb_screen_t *XcbConnection::firstScreen() const
{
    if (!ok())
        return nullptr;
    return xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
}

std::string describeError(const xcb_generic_error_t &error, std::uint8_t randrErrorBase)
{
    static constexpr std::array<const char *, 18> core = {
        "Success",   "BadRequest", "BadValue",    "BadWindow",   "BadPixmap", "BadAtom",
        "BadCursor", "BadFont",    "BadMatch",    "BadDrawable", "BadAccess", "BadAlloc",
        "BadColor",  "BadGC",      "BadIDChoice", "BadName",     "BadLength", "BadImplementation"};
    static constexpr std::array<const char *, 4> randr = {"BadRROutput", "BadRRCrtc", "BadRRMode", "BadRRProvider"};
    std::string name;
    if (error.error_code < core.size())
        name = core[error.error_code];
    else if (randrErrorBase != 0 && error.error_code >= randrErrorBase
             && error.error_code - randrErrorBase < int(randr.size()))
        name = randr[std::size_t(error.error_code - randrErrorBase)];
    else
        name = "error " + std::to_string(error.error_code);
    return name + ", request " + std::to_string(error.major_code) + '.' + std::to_string(error.minor_code);
}

std::optional<std::string> failureOf(xcb_connection_t *connection, xcb_void_cookie_t cookie,
                                     std::uint8_t randrErrorBase)
{
    xcb_generic_error_t *error = xcb_request_check(connection, cookie);
    if (!error)
        return std::nullopt;
    std::string text = describeError(*error, randrErrorBase);
    std::free(error);
    return text;
}

ServerGrab::ServerGrab(xcb_connection_t *connection) : connection_(connection)
{
    xcb_grab_server(connection_);
}

ServerGrab::~ServerGrab()
{
    xcb_ungrab_server(connection_);
    xcb_flush(connection_);
}

std::string resourceManagerString(xcb_connection_t *connection, xcb_window_t firstRoot)
{
    // As much as the server holds: a resource database is a few kilobytes.
    auto cookie = xcb_get_property(connection, 0, firstRoot, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0,
                                   std::uint32_t(1) << 24);
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr));
    if (!reply || reply->format != 8)
        return {};
    return std::string(static_cast<const char *>(xcb_get_property_value(reply.get())),
                       std::size_t(xcb_get_property_value_length(reply.get())));
}
