// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

class QApplication;
class QObject;

// Qt's X11 and Wayland plugins warn that their connection broke and call
// exit(1) from the main thread, while Qt's threads and ours still run;
// exit()'s static destructors then ran under them and now and then crashed
// the process. Called before Qt exists: at exit() the display is put back,
// and at that warning the process ends at once, with the display put back
// and the status Qt gives it.
void endWhereQtsConnectionBreaks();

// Qt 6.4 crashes on events and replies of an X connection that broke under
// it (a window manager's force-quit during a display change). Once the
// QApplication exists and draws through X11, an event or a fault that comes
// with its connection broken ends the program there, with the display put
// back. The watch lasts as long as the object returned (none off X11), which
// is to go before the application does.
std::unique_ptr<QObject> endAtABrokenXConnection(QApplication &application);
