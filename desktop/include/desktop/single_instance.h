#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QSocketNotifier;
class QWidget;

// What a launcher gives a program so that its window may come to the front
// over the window the user was in: a Wayland activation token
// (XDG_ACTIVATION_TOKEN, xdg-activation-v1) and an X11 startup-notification
// id (DESKTOP_STARTUP_ID, whose "_TIME<n>" tail is the launch's timestamp).
// A second start passes its own on to the running lab, which raises its
// window with them, as desktop frameworks' unique-application services do.
struct Activation {
    std::string waylandToken;
    std::string startupId;

    // From this process's environment, before Qt takes DESKTOP_STARTUP_ID out of it.
    static Activation fromEnvironment();
    // The message a newcomer sends, and what the holder reads back from it;
    // values with a line break or longer than a launcher's tokens are dropped.
    std::string message() const;
    static Activation fromMessage(std::string_view message);
    // The X server time in a startup id ("..._TIME12345"); 0 when there is none.
    static unsigned startupTime(std::string_view startupId);
    bool operator==(const Activation &) const = default;
};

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

    // Takes the lock or asks its holder to raise its window, handing it
    // `activation`. A holder that does not answer (it is closing and
    // restoring the display, or has not shown its window yet) is waited for
    // up to `patience`; if it lets the lock go meanwhile, this one takes it.
    // Needs no event loop.
    Claim claim(std::chrono::milliseconds patience, const Activation &activation = {});

    // While the lock is held, newcomers are answered from the event loop:
    // `raise` brings the window to the front with what the newcomer's
    // launcher gave it and returns true, or returns false once the lab is
    // closing, after which newcomers are left waiting for the lock.
    void answerWith(std::function<bool(const Activation &)> raise);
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
    std::function<bool(const Activation &)> raise_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

// Raises the window, and a modal box open over it, and gives the focus to
// the front one, on behalf of a newcomer, with the newcomer's activation.
// Natively on Wayland the compositor is asked through xdg-activation with
// the newcomer's token, or its startup id where the launcher set only that
// (GNOME 43's, through GLib 2.74); without either, Qt's own request is all
// there is. On X11 the window gets the startup id and asks for activation at
// the launch's time, and the launcher's startup notification is ended;
// without a startup id it asks as a pager would, as KDE's own start-up code
// does then, and sets the focus at the server's current time: the window's
// own last event time is older than the focus change that put another
// window in front, and the server would refuse it.
void bringToFront(QWidget *window, const Activation &activation = {});
