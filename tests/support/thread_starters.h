// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/worker_thread.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

// A thread starter (platform/worker_thread.h) whose next `failures` starts
// fail as they do when the system is out of threads (EAGAIN); the starts
// after those make threads as usual. Copies share the count.
class FailingThreadStarter {
public:
    explicit FailingThreadStarter(int failures) : left_(std::make_shared<std::atomic<int>>(failures)) {}

    std::jthread operator()(ThreadBody body) const
    {
        int left = left_->load();
        while (left > 0)
            if (left_->compare_exchange_weak(left, left - 1))
                throw std::system_error(EAGAIN, std::generic_category());
        return startJThread(std::move(body));
    }
    // The failures still to come.
    int failuresLeft() const { return left_->load(); }

private:
    std::shared_ptr<std::atomic<int>> left_;
};

// A thread starter whose thread has its stop requested before the body can
// start, as when a stop request comes first: the worker runs none of it.
inline std::jthread startStoppedFirst(ThreadBody body)
{
    std::jthread thread([body = std::move(body)](std::stop_token stop) {
        // Held here until the stop below has been requested.
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        never.wait(lock, stop, [] { return false; });
        body(std::move(stop));
    });
    thread.request_stop();
    return thread;
}
