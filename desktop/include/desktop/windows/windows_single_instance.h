#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class QWinEventNotifier;
class QWidget;

// One lab per Windows session (one user's login), because two would each
// save the other's 1024 x 768 as the size to restore. The lock is a named
// mutex in the session's own namespace (Local\), which ends with the process,
// so a crash leaves no lock behind; beside it, two named events through which
// a newcomer asks the holder to raise its window and hears that it did.
class WindowsSingleInstance {
public:
    enum class Claim {
        Held,   // no other lab: this one runs
        Raised, // another lab runs and was asked to come to the front
        Busy,   // another lab holds the lock but did not answer in time
    };

    // `name` tells the objects apart from other programs'; tests give names of their own.
    explicit WindowsSingleInstance(std::wstring name = L"wavelength-lab");
    ~WindowsSingleInstance(); // lets the lock go
    WindowsSingleInstance(const WindowsSingleInstance &) = delete;
    WindowsSingleInstance &operator=(const WindowsSingleInstance &) = delete;

    // Takes the lock or asks its holder to raise its window. A holder that
    // does not answer (it is closing and restoring the display, or has not
    // shown its window yet) is waited for up to `patience`; if it lets the
    // lock go meanwhile, this one takes it. Needs no event loop.
    Claim claim(std::chrono::milliseconds patience);

    // While the lock is held, newcomers are answered from the event loop:
    // `raise` brings the window to the front and returns true, or returns
    // false once the lab is closing, after which newcomers are left waiting
    // for the lock.
    void answerWith(std::function<bool()> raise);
    // Leaves newcomers waiting, the lock still held.
    void stopAnswering();

    bool held() const { return held_; }

private:
    void answer();

    std::wstring name_;
    void *mutex_ = nullptr;
    void *raiseRequest_ = nullptr; // set by a newcomer
    void *raised_ = nullptr;       // set by the holder once its window is in front
    bool held_ = false;
    std::function<bool()> raise_;
    std::unique_ptr<QWinEventNotifier> notifier_;
};

// Raises the window, and a modal box open over it, and gives the focus to
// the front one, on behalf of a newcomer; Windows lets it come to the front
// because the newcomer, in front itself, allowed it.
void bringWindowToFront(QWidget *window);
