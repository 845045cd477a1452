// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <thread>

// The system could not create a worker's thread; what() reads
// "Thread creation error: " followed by the system's text for the error.
class ThreadCreationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a thread runs: it gets the token of the thread's stop source.
using ThreadBody = std::function<void(std::stop_token)>;
// Starts a thread that runs the body and hands it back; throws
// std::system_error when the system can't create the thread.
using ThreadStarter = std::function<std::jthread(ThreadBody)>;
// The standard starter: a std::jthread of the body.
std::jthread startJThread(ThreadBody body);

// A body run on a std::jthread of its own. A stop request is the jthread's
// request_stop(): it only asks, and the body sees it through its stop token
// (waits that must end on it use the token: std::stop_callback,
// std::condition_variable_any). Destroying the worker requests a stop and
// waits for the thread, so the owner keeps the worker, ended or not, until it
// releases it.
class Worker {
public:
    // Starts the thread at once. Throws ThreadCreationError when the system
    // can't create it; nothing of the body has run then.
    explicit Worker(ThreadBody body, const ThreadStarter &start = startJThread);
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;
    ~Worker() = default;

    void requestStop() noexcept { thread_.request_stop(); }
    bool stopRequested() const noexcept { return thread_.get_stop_token().stop_requested(); }
    bool finished() const noexcept { return finished_.load(std::memory_order_acquire); }
    // An exception that escaped the body, kept with the worker instead of
    // ending the program; null while the body runs and when none escaped.
    std::exception_ptr escapedException() const noexcept { return finished() ? escaped_ : nullptr; }

private:
    void run(std::stop_token stop) noexcept;

    ThreadBody body_;
    std::atomic<bool> finished_{false};
    std::exception_ptr escaped_;
    // Last, so that it is joined before the body and the results go.
    std::jthread thread_;
};
