// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "desktop/single_instance.h"

#include <memory>
#include <string>

class QWinEventNotifier;

// One lab per Windows session (one user's login). The lock is a named mutex
// in the session's own namespace (Local\); the doorbell two named events
// through which a newcomer asks the holder to raise its window and hears
// that it did. Windows hands a program no activation to pass on: the
// newcomer, in front itself, lets the holder take the front instead.
class WindowsSingleInstance final : public SingleInstance {
public:
    // `name` tells the objects apart from other programs'; tests give names of their own.
    explicit WindowsSingleInstance(std::wstring name = L"wavelength-lab");
    ~WindowsSingleInstance() override; // lets the lock go

    Claim claim(std::chrono::milliseconds patience, const Activation &activation = {}) override;
    using SingleInstance::answerWith;
    void answerWith(std::function<bool(const Activation &)> raise) override;
    void stopAnswering() override;
    bool held() const override { return held_; }

private:
    void answer();

    std::wstring name_;
    void *mutex_ = nullptr;
    void *raiseRequest_ = nullptr; // set by a newcomer
    void *raised_ = nullptr;       // set by the holder once its window is in front
    bool held_ = false;
    std::function<bool(const Activation &)> raise_;
    std::unique_ptr<QWinEventNotifier> notifier_;
};
