// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/single_instance.h"

#include "desktop/modal_boxes.h"
#include "desktop/x11/window_identity.h"

#include <QGuiApplication>
#include <QWidget>
#include <cstdlib>

void bringToFront(QWidget *window, const Activation &activation)
{
    QWidget *const front = raiseWithItsModalBox(window);
    if (QGuiApplication::platformName() == QLatin1String("wayland")) {
        // Qt's Wayland plugin activates with the token in XDG_ACTIVATION_TOKEN
        // and takes it out again. mutter takes a startup id for a token.
        const std::string &token = !activation.waylandToken.empty() ? activation.waylandToken : activation.startupId;
        if (!token.empty())
            ::setenv("XDG_ACTIVATION_TOKEN", token.c_str(), 1);
        front->activateWindow();
        return;
    }
    front->activateWindow();
    activateOnX11(front, activation.startupId);
}
