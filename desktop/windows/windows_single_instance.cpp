// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/windows/windows_single_instance.h"

#include "base/logging.h"

#include <QWinEventNotifier>

#include <windows.h>

namespace {
// Local\: the namespace of this session alone, so another user logged in
// at the same time (fast user switching, a terminal server) has a lab of
// their own. The objects get the creator's default security, which leaves
// other users out.
std::wstring sessionObject(const std::wstring &name, const wchar_t *part)
{
    return L"Local\\" + name + part;
}

// Auto-reset: one signal answers one wait.
HANDLE sessionEvent(const std::wstring &name)
{
    return CreateEventW(nullptr, FALSE, FALSE, name.c_str());
}
} // namespace

WindowsSingleInstance::WindowsSingleInstance(std::wstring name) : name_(std::move(name)) {}

WindowsSingleInstance::~WindowsSingleInstance()
{
    notifier_.reset();
    if (held_)
        ReleaseMutex(mutex_);
    for (void *handle : {raised_, raiseRequest_, mutex_})
        if (handle)
            CloseHandle(handle);
}

Claim WindowsSingleInstance::claim(std::chrono::milliseconds patience, const Activation &)
{
    if (held_)
        return Claim::Held;
    if (!mutex_) {
        mutex_ = CreateMutexW(nullptr, FALSE, sessionObject(name_, L".lock").c_str());
        raiseRequest_ = sessionEvent(sessionObject(name_, L".raise"));
        raised_ = sessionEvent(sessionObject(name_, L".raised"));
    }
    if (!mutex_ || !raiseRequest_ || !raised_) {
        // Better one lab unguarded than none.
        qCWarning(lcSingleInstance,
                  "No lock, the lab runs unguarded: the session's objects could not be made (error %lu)",
                  GetLastError());
        return Claim::Held;
    }
    // Abandoned: a lab that was killed; the lock is ours now all the same.
    const DWORD first = WaitForSingleObject(mutex_, 0);
    if (first == WAIT_OBJECT_0 || first == WAIT_ABANDONED) {
        held_ = true;
        qCDebug(lcSingleInstance, "Lock %ls claimed", sessionObject(name_, L".lock").c_str());
        return Claim::Held;
    }
    // The newcomer is the program the user has just started, in front; it
    // lets the holder take the front from it.
    AllowSetForegroundWindow(ASFW_ANY);
    SetEvent(raiseRequest_);
    const HANDLE answers[] = {raised_, mutex_};
    const DWORD answer = WaitForMultipleObjects(2, answers, FALSE, static_cast<DWORD>(patience.count()));
    switch (answer) {
    case WAIT_OBJECT_0:
        qCDebug(lcSingleInstance, "Another lab holds the lock and raised its window");
        return Claim::Raised;
    case WAIT_OBJECT_0 + 1:
    case WAIT_ABANDONED_0 + 1:
        // The holder was closing and has let the lock go.
        held_ = true;
        qCDebug(lcSingleInstance, "The earlier lab let the lock go; claimed");
        return Claim::Held;
    default:
        qCWarning(lcSingleInstance, "Another lab holds the lock and does not answer");
        return Claim::Busy;
    }
}

void WindowsSingleInstance::answerWith(std::function<bool(const Activation &)> raise)
{
    if (!held_ || !raiseRequest_)
        return;
    raise_ = std::move(raise);
    // A request made while the window was being made is still signalled.
    notifier_ = std::make_unique<QWinEventNotifier>(raiseRequest_);
    QObject::connect(notifier_.get(), &QWinEventNotifier::activated, notifier_.get(), [this] { answer(); });
}

void WindowsSingleInstance::stopAnswering()
{
    notifier_.reset();
}

void WindowsSingleInstance::answer()
{
    if (!raise_({})) {
        // Closing: newcomers wait for the lock from now on.
        qCDebug(lcSingleInstance, "Closing: newcomers wait for the lock from now on");
        notifier_->setEnabled(false);
        return;
    }
    SetEvent(raised_);
    qCDebug(lcSingleInstance, "A newcomer was answered: the window is raised");
}
