// SPDX-License-Identifier: GPL-3.0-or-later
#include "linux/connection_guards.h"

#include "display/display_mode.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {
QtMessageHandler qtMessages = nullptr;

[[noreturn]] void endWithTheDisplayPutBack()
{
    restoreDisplayAfterConnectionLoss();
    std::fflush(nullptr);
    std::_Exit(1);
}

void endWhereTheConnectionBroke(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    qtMessages(type, context, message);
    if (type != QtWarningMsg)
        return;
    if (!message.startsWith(QLatin1String("The X11 connection broke"))
        && !message.startsWith(QLatin1String("The Wayland connection broke")))
        return;
    endWithTheDisplayPutBack();
}

// Qt's X connection, for the fault handler below.
std::atomic<xcb_connection_t *> qtConnection{nullptr};

// Qt 6.4's screen update after a RandR event reads its replies without a
// check, and crashes when the connection breaks while it waits for them (a
// window manager's force-quit during a display change). A fault with that
// connection broken is its end, as Qt's own exit(1) would be, and the display
// is put back; any other fault is left to crash as it would.
void endAtAFaultOnABrokenConnection(int signalNumber)
{
    xcb_connection_t *const connection = qtConnection.load();
    if (!connection || xcb_connection_has_error(connection) == 0) {
        std::signal(signalNumber, SIG_DFL);
        std::raise(signalNumber);
        return;
    }
    static const char line[] = "wavelength-lab: Qt crashed on the broken X11 connection; the display is put back\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line, sizeof line - 1);
    endWithTheDisplayPutBack();
}

// Qt 6.4 looks at its X connection only before it takes the queued events;
// a RandR event handled after the connection broke meanwhile crashes it (the
// screen update reads an output's EDID from a null reply). An event that
// comes with the connection broken ends the program here instead.
class EndAtEventsOfABrokenConnection final : public QObject, public QAbstractNativeEventFilter {
public:
    explicit EndAtEventsOfABrokenConnection(xcb_connection_t *connection) : connection_(connection) {}
    bool nativeEventFilter(const QByteArray &eventType, void *, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        if (const int error = xcb_connection_has_error(connection_)) {
            std::fprintf(stderr, "wavelength-lab: the X11 connection broke (error %d)\n", error);
            endWithTheDisplayPutBack();
        }
        return false;
    }

private:
    xcb_connection_t *const connection_;
};
} // namespace

void endWhereQtsConnectionBreaks()
{
    std::atexit(restoreDisplayAfterConnectionLoss);
    qtMessages = qInstallMessageHandler(endWhereTheConnectionBroke);
}

std::unique_ptr<QObject> endAtABrokenXConnection(QApplication &application)
{
    auto *x11 = application.nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return nullptr;
    auto watch = std::make_unique<EndAtEventsOfABrokenConnection>(x11->connection());
    application.installNativeEventFilter(watch.get());
    qtConnection = x11->connection();
    std::signal(SIGSEGV, endAtAFaultOnABrokenConnection);
    std::signal(SIGBUS, endAtAFaultOnABrokenConnection);
    return watch;
}
