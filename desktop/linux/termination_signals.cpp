// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/linux/termination_signals.h"

#include "desktop/modal_boxes.h"

#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// [0] is written by the handler, [1] read by the event loop.
int signalPipe[2] = {-1, -1};

extern "C" void forwardSignal(int)
{
    // Only async-signal-safe work here; the event loop does the rest. The
    // write end never blocks: when it is full a wake-up is pending already,
    // and a blocked write would hang every thread that takes a signal.
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[0], &byte, 1);
    errno = savedErrno;
}

bool openSignalPipe()
{
    if (signalPipe[0] >= 0)
        return true;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
        return false;
    return true;
}

void drainSignalPipe()
{
    char bytes[256];
    while (::read(signalPipe[1], bytes, sizeof bytes) > 0) {
    }
}

} // namespace

void closeOnTerminationSignals(QWidget *window)
{
    if (!openSignalPipe())
        return;
    // Wake-ups left from an earlier window are not for this one.
    drainSignalPipe();
    auto *notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
        drainSignalPipe();
        closeModalWidgets();
        window->close();
    });
    struct sigaction action = {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // Ignored at start (nohup, a background job's SIGINT): the caller meant it.
        struct sigaction previous = {};
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
}
