#pragma once

// A modal box runs its own event loop inside the handler that opened it; a
// program asked to end from outside could not end until it is answered.
// Dismisses every open one (rejected, as Esc would), so that the window can
// close by its normal path.
void closeModalWidgets();
