// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

// What a launcher gives a program so that its window may come to the front
// over the window the user was in: a Wayland activation token
// (XDG_ACTIVATION_TOKEN, xdg-activation-v1) and an X11 startup-notification
// id (DESKTOP_STARTUP_ID, whose "_TIME<n>" tail is the launch's timestamp).
// A second start passes its own on to the running lab, which raises its
// window with them, as desktop frameworks' unique-application services do;
// the message carries them under the keys of org.freedesktop.Application's
// platform data, activation-token and desktop-startup-id.
struct Activation {
    std::string waylandToken;
    std::string startupId;

    // The message a newcomer sends, and what the holder reads back from it;
    // values with a line break or longer than a launcher's tokens are dropped.
    std::string message() const;
    static Activation fromMessage(std::string_view message);
    // The X server time in a startup id ("..._TIME12345"); 0 when there is none.
    static unsigned startupTime(std::string_view startupId);
    bool operator==(const Activation &) const = default;
};
