// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "desktop/activation.h"

#include <chrono>
#include <functional>

class QWidget;

// One lab per display, because two would each save the other's 1024 x 768
// as the size to restore. The lock ends with the process, so a crash leaves
// none behind; beside it, a doorbell through which a newcomer asks the
// holder to raise its window. On Linux (linux/single_instance.h) they are
// a file held with flock() and a unix socket beside it, in the user's own
// directory, one pair per display; on Windows
// (windows/windows_single_instance.h) a named mutex and two named events of
// the session.
//
// The unix socket stays rather than org.freedesktop.Application on the
// session bus: a bus name is one per login, not per display, while the mode
// switch is per display, and the lab must work where there is no session
// bus at all.

enum class Claim {
    Held,   // no other lab: this one runs
    Raised, // another lab runs and was asked to come to the front
    Busy,   // another lab holds the lock but did not answer in time
};

class SingleInstance {
public:
    virtual ~SingleInstance() = default;

    // Takes the lock or asks its holder to raise its window, handing it
    // `activation` where the system has such a thing. A holder that does not
    // answer (it is closing and restoring the display, or has not shown its
    // window yet) is waited for up to `patience`; if it lets the lock go
    // meanwhile, this one takes it. Needs no event loop.
    virtual Claim claim(std::chrono::milliseconds patience, const Activation &activation = {}) = 0;

    // While the lock is held, newcomers are answered from the event loop:
    // `raise` brings the window to the front with what the newcomer's
    // launcher gave it and returns true, or returns false once the lab is
    // closing, after which newcomers are left waiting for the lock.
    virtual void answerWith(std::function<bool(const Activation &)> raise) = 0;
    void answerWith(std::function<bool()> raise)
    {
        answerWith([raise = std::move(raise)](const Activation &) { return raise(); });
    }

    // Leaves newcomers waiting, the lock still held. Called before the
    // event loop's application object goes.
    virtual void stopAnswering() = 0;

    virtual bool held() const = 0;

protected:
    SingleInstance() = default;
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;
};

// Raises the window, and a modal box open over it, and gives the focus to
// the front one, on behalf of a newcomer, with the newcomer's activation.
// Natively on Wayland the compositor is asked through xdg-activation with
// the newcomer's token, or its startup id where the launcher set only that
// (GNOME 43's, through GLib 2.74); without either, Qt's own request is all
// there is. On X11 the window gets the startup id and asks for activation at
// the launch's time, and the launcher's startup notification is ended;
// without a startup id it asks as a pager would, as KDE's own start-up code
// does then, and sets the focus at the server's current time: the window's
// own last event time is older than the focus change that put another
// window in front, and the server would refuse it. Windows lets the window
// come to the front because the newcomer, in front itself, allowed it.
void bringToFront(QWidget *window, const Activation &activation = {});
