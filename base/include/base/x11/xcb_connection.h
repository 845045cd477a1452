// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The X helpers of the display and desktop code: a connection of its own, replies that
// free themselves, checked requests whose errors come back to the caller
// (never to a process-wide handler), the server grab, and X errors as text.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

template <typename T> struct XcbFree {
    void operator()(T *p) const { std::free(p); }
};
template <typename T> using XcbReply = std::unique_ptr<T, XcbFree<T>>;

// A client connection to exactly the display named, or to $DISPLAY's when
// the name is null.
class XcbConnection {
public:
    explicit XcbConnection(const char *displayName);
    ~XcbConnection();
    XcbConnection(const XcbConnection &) = delete;
    XcbConnection &operator=(const XcbConnection &) = delete;

    bool ok() const { return screen_ != nullptr; }
    xcb_connection_t *get() const { return connection_; }
    // The screen the name chose; null when not connected.
    const xcb_screen_t *screen() const { return screen_; }
    // Screen zero's, where the desktop keeps its resources.
    const xcb_screen_t *firstScreen() const;
    // The name as given, or $DISPLAY's at the time of connecting.
    const std::string &name() const { return name_; }

private:
    xcb_connection_t *connection_ = nullptr;
    const xcb_screen_t *screen_ = nullptr;
    std::string name_;
};

// An X error as a line for the log: "BadMatch, request 140.7". RandR's own
// errors are named from `randrErrorBase` on, when it is not 0.
std::string describeError(const xcb_generic_error_t &error, std::uint8_t randrErrorBase);

// Waits for a request sent with its _checked variant: empty when it
// succeeded, else the error as describeError tells it.
std::optional<std::string> failureOf(xcb_connection_t *connection, xcb_void_cookie_t cookie,
                                     std::uint8_t randrErrorBase);

// Takes a reply with its error: the error is described into `failure` and freed.
template <typename Reply> XcbReply<Reply> takeReply(Reply *reply, xcb_generic_error_t *error,
                                                    std::uint8_t randrErrorBase, std::string *failure = nullptr)
{
    if (error && failure)
        *failure = describeError(*error, randrErrorBase);
    std::free(error);
    return XcbReply<Reply>(reply);
}

// The desktop's X resources (RESOURCE_MANAGER on screen zero's root, where
// xrdb puts them); empty when there are none.
std::string resourceManagerString(xcb_connection_t *connection, xcb_window_t firstRoot);

// Nobody else's requests are served while this lives, so that a state read
// is still the state when the plan made from it is applied.
class ServerGrab {
public:
    explicit ServerGrab(xcb_connection_t *connection);
    ~ServerGrab();
    ServerGrab(const ServerGrab &) = delete;
    ServerGrab &operator=(const ServerGrab &) = delete;

private:
    xcb_connection_t *connection_;
};

// The atom of that name, made if the server has none yet; XCB_ATOM_NONE when
// the server does not answer.
inline xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}
