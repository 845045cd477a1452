#pragma once

class QWidget;

// Windows: Ctrl+C, Ctrl+Break and the closing of the console the lab was
// started from (and a console's log-off and shut-down) close the window by
// its normal path, so the tone stops and the display mode is restored as
// with «Закрыть»; an open modal box is dismissed first. Where Windows ends
// the process once the handler returns (the console's close, log-off,
// shut-down) the handler waits for that, up to a few seconds, and then
// puts the display back itself if the window hasn't.
void closeOnConsoleEvents(QWidget *window);
