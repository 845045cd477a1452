#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;
class QWidget;

// The lock's name for one user's desktop login: the user id and the display
// the program shows on. Any of the display names may be null. Spellings of
// one X server (":0", ":00", ":0.0", "unix:0", "unix/:0") give one name.
std::string desktopLockName(unsigned userId, const char *x11Display, const char *waylandDisplay,
                            const char *runtimeDir);

// Where the user's lock lives: $XDG_RUNTIME_DIR when it is a directory of
// the user's own that nobody else may enter, else a directory made for it
// under `sharedParent` (/tmp), wavelength-lab-<uid>, with the same checks.
// Empty, with a warning, when neither can be trusted: a place another user
// can write to would let them stop the lab or pose as it.
std::string lockDirectory(unsigned userId, const char *runtimeDir, const std::string &sharedParent = "/tmp");

// One lab per desktop login, because two would each save the other's
// 1024 x 768 as the size to restore. The lock is a file in `directory`
// held with flock(), which ends with the process, so a crash leaves no lock
// behind; beside it, a listening unix socket through which newcomers ask
// the holder to raise its window. An empty directory means no lock at all.
class SingleInstance {
public:
    enum class Claim {
        Held,   // no other lab: this one runs
        Raised, // another lab runs and was asked to come to the front
        Busy,   // another lab holds the lock but did not answer in time
    };

    SingleInstance(const std::string &directory, const std::string &lockName);
    // In the user's own lock directory, as lockDirectory() finds it from
    // this process's $XDG_RUNTIME_DIR.
    explicit SingleInstance(const std::string &lockName);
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

    bool held() const { return lock_ >= 0; }

private:
    void answerPending();
    // Claim::Busy, with a warning that says so.
    Claim busy() const;
    // Claim::Held without the lock, with a warning that says why.
    Claim unguarded(const char *what, int error);
    // Opens the doorbell once the lock is ours.
    void listen();

    std::string socketPath_; // empty: no safe place for the lock
    std::string lockPath_;
    int lock_ = -1;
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
