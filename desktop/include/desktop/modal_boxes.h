// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QWidget;

// A modal box runs its own event loop inside the handler that opened it; a
// program asked to end from outside could not end until it is answered.
// Dismisses every open one (rejected, as Esc would), so that the window can
// close by its normal path.
void closeModalWidgets();

// Brings the window up from the taskbar and above the others, and above it
// the modal box it has open, if any: a box must not end up behind the window
// it blocks. Returns the one to activate, the box or the window.
QWidget *raiseWithItsModalBox(QWidget *window);
