// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/single_instance.h"

#include "desktop/modal_boxes.h"

#include <QWidget>

#include <windows.h>

void bringToFront(QWidget *window, const Activation &)
{
    QWidget *const front = raiseWithItsModalBox(window);
    front->activateWindow();
    SetForegroundWindow(reinterpret_cast<HWND>(front->winId()));
}
