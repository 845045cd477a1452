#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// An event that wakes one wait and resets itself. Signals that arrive while
// it is already set merge into one.
class AutoResetEvent {
public:
    void set()
    {
        {
            std::lock_guard lock(mutex_);
            signalled_ = true;
        }
        condition_.notify_one();
    }

    // True when the event was set within the timeout; the event is then reset.
    bool waitFor(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        if (!condition_.wait_for(lock, timeout, [this] { return signalled_; }))
            return false;
        signalled_ = false;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool signalled_ = false;
};
