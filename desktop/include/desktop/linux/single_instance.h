// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "desktop/single_instance.h"

#include <memory>
#include <string>

class QSocketNotifier;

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

// The lock is a file in `directory` held with flock(); the doorbell a
// listening unix socket beside it. An empty directory means no lock at all.
class LinuxSingleInstance final : public SingleInstance {
public:
    LinuxSingleInstance(const std::string &directory, const std::string &lockName);
    ~LinuxSingleInstance() override; // lets the lock go

    Claim claim(std::chrono::milliseconds patience, const Activation &activation = {}) override;
    using SingleInstance::answerWith;
    void answerWith(std::function<bool(const Activation &)> raise) override;
    void stopAnswering() override;
    bool held() const override { return lock_ >= 0; }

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
