// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QWidget;

// Windows: a program of the windowed kind has no console of its own. Started
// from one (cmd, PowerShell), the lab shares it: --help and the logging
// categories print there unless the caller redirected them, and the
// console's Ctrl+C and close reach closeOnConsoleEvents(). Nothing happens
// when the lab was started otherwise (from Explorer, a shortcut).
void attachToParentConsole();

// Ctrl+C, Ctrl+Break and the closing of the console the lab was
// started from (and a console's log-off and shut-down) close the window by
// its normal path, so the tone stops and the display mode is restored as
// with «Закрыть»; an open modal box is dismissed first. Where Windows ends
// the process once the handler returns (the console's close, log-off,
// shut-down) the handler waits for that, up to a few seconds, and then
// puts the display back itself if the window hasn't.
void closeOnConsoleEvents(QWidget *window);
