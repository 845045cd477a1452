#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;
class QWidget;

// The lock's name for one user's desktop login: the user id and the display
// the program shows on. Any of the display names may be null. ":0", ":0.0"
// and "unix:0" name one X server and give one name.
std::string desktopLockName(unsigned userId, const char *x11Display, const char *waylandDisplay,
                            const char *runtimeDir);

// One lab per desktop login, because two would each save the other's
// 1024 x 768 as the size to restore. The lock is a listening unix socket in
// the abstract namespace: it ends with the process, so a crash leaves
// nothing behind to clean up.
class SingleInstance {
public:
    enum class Claim {
        Held,   // no other lab: this one runs
        Raised, // another lab runs and was asked to come to the front
        Busy,   // another lab holds the lock but did not answer in time
    };

    explicit SingleInstance(std::string lockName);
    ~SingleInstance(); // lets the lock go
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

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

    // Leaves newcomers waiting, the lock still held. Called before the
    // event loop's application object goes.
    void stopAnswering();

    bool held() const { return listener_ >= 0; }

private:
    void answerPending();
    // Claim::Busy, with a warning that says so.
    Claim busy() const;

    std::string name_;
    int listener_ = -1;
    std::function<bool()> raise_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

// Raises the window, and a modal box open over it, and gives the focus to
// the front one, on behalf of a newcomer. On X11
// the focus is set at the server's current time: the window's own last
// event time is older than the focus change that put another window in
// front, and the server would refuse it.
void bringToFront(QWidget *window);
