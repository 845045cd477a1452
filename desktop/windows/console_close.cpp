// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/windows/console_close.h"

#include "desktop/modal_boxes.h"

#include "display/display_mode.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <windows.h>

#include <cstdio>

namespace {
// Windows gives a console's close 5 s before it ends the process.
constexpr DWORD kCloseWaitMilliseconds = 3000;

QPointer<QWidget> closingWindow;
HANDLE windowGone = nullptr; // manual-reset, set once the window is destroyed

// On a thread of Windows' own, not the user-interface thread.
BOOL WINAPI consoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    // The window is looked at on its own thread only.
    if (QCoreApplication *application = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            application,
            [] {
                if (!closingWindow)
                    return;
                closeModalWidgets();
                closingWindow->close();
            },
            Qt::QueuedConnection);
    }
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        return TRUE; // the program ends by itself, once the window has closed
    // Windows ends the process as soon as this returns.
    if (windowGone)
        WaitForSingleObject(windowGone, kCloseWaitMilliseconds);
    restoreWindowsDisplayMode();
    return TRUE;
}
} // namespace

void attachToParentConsole()
{
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    const auto unset = [](DWORD which) {
        const HANDLE handle = GetStdHandle(which);
        return handle == nullptr || handle == INVALID_HANDLE_VALUE || GetFileType(handle) == FILE_TYPE_UNKNOWN;
    };
    if (unset(STD_OUTPUT_HANDLE))
        std::freopen("CONOUT$", "w", stdout);
    if (unset(STD_ERROR_HANDLE))
        std::freopen("CONOUT$", "w", stderr);
}

void closeOnConsoleEvents(QWidget *window)
{
    closingWindow = window;
    if (!windowGone)
        windowGone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    else
        ResetEvent(windowGone);
    QObject::connect(window, &QObject::destroyed, [] {
        if (windowGone)
            SetEvent(windowGone);
    });
    SetConsoleCtrlHandler(consoleEvent, TRUE);
}
