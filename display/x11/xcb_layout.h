// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The X side of the display plans: reads a DisplayLayout from the server in
// one batch of requests, applies a plan's target with checked requests, and
// takes RandR's change events off the connection.

#include "display/display_layout.h"
#include "base/x11/xcb_connection.h"

#include <string>
#include <vector>

class RandrSession {
public:
    // Asks for RandR on the connection; randr() says whether it has 1.2.
    explicit RandrSession(const XcbConnection &connection);

    bool randr() const { return randr_; }
    unsigned major() const { return major_; }
    unsigned minor() const { return minor_; }
    xcb_connection_t *connection() const { return connection_; }
    xcb_window_t root() const { return root_; }

    // The whole arrangement; false when the server's resources could not be
    // read. Events waiting on the connection are taken on the way.
    bool read(DisplayLayout &layout);
    // The root window's size, for a server whose RandR can't be read.
    LayoutSize rootSize();

    // Changes the server from `now` (as read under the same grab) to
    // `target`: the screen grows first and shrinks last, so that no CRTC
    // ever sticks out of it. Each failure is described into `failures`;
    // what could be set stays set. Returns whether everything was.
    bool apply(const DisplayLayout &now, const DisplayLayout &target, std::vector<std::string> &failures);

    // From now on the server tells this connection of every change to the
    // screen, the CRTCs and the outputs.
    void watchChanges();
    // Takes every event waiting, from the socket too when `fromSocket`;
    // the screen's millimetres are kept from them.
    void takeEvents(bool fromSocket);
    // Whether a change event was taken since the last call.
    bool takeChangeSeen();

    // XWayland's RandR only pretends: a mode set there scales the windows of
    // the client that set it, while the compositor's output keeps its mode.
    bool isXWayland();
    // The desktop's Xft.dpi, 0 when unset.
    int xftDpi();

private:
    void handle(const xcb_generic_event_t &event);

    xcb_connection_t *connection_;
    xcb_window_t root_ = 0;
    xcb_window_t firstRoot_ = 0;
    bool randr_ = false;
    unsigned major_ = 0;
    unsigned minor_ = 0;
    std::uint8_t firstEvent_ = 0;
    std::uint8_t firstError_ = 0;
    std::uint32_t configTimestamp_ = 0;
    // The screen's millimetres: the connection's setup has them as they
    // were when it was made, screen-change events since.
    LayoutSize mm_;
    bool changeSeen_ = false;
};

// Says the plan's notes on the display's logging category and applies its
// target where it differs from `now`, saying what failed. Returns whether
// everything the plan asked for was done.
bool carryOut(RandrSession &session, const DisplayLayout &now, const LayoutPlan &plan);
