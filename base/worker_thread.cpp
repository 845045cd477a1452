// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/worker_thread.h"

#include <string>
#include <system_error>
#include <utility>

std::jthread startJThread(ThreadBody body)
{
    return std::jthread(std::move(body));
}

Worker::Worker(ThreadBody body, const ThreadStarter &start) : body_(std::move(body))
{
    try {
        thread_ = start([this](std::stop_token stop) { run(std::move(stop)); });
    } catch (const std::system_error &error) {
        // Left to the caller to show: no body has started, so there is
        // nothing to wait for.
        throw ThreadCreationError("Thread creation error: " + error.code().message());
    }
}

void Worker::run(std::stop_token stop) noexcept
{
    if (!stop.stop_requested()) {
        try {
            body_(std::move(stop));
        } catch (...) {
            escaped_ = std::current_exception();
        }
    }
    finished_.store(true, std::memory_order_release);
}
