#include "platform/worker_thread.h"

#include <cerrno>
#include <string>
#include <system_error>

namespace {
std::atomic<int> scriptedCreationFailures{0};

bool takeScriptedCreationFailure() noexcept
{
    int left = scriptedCreationFailures.load(std::memory_order_relaxed);
    while (left > 0)
        if (scriptedCreationFailures.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
            return true;
    return false;
}
} // namespace

void WorkerThread::FailNextThreadCreations(int count) noexcept
{
    scriptedCreationFailures.store(count > 0 ? count : 0, std::memory_order_relaxed);
}

WorkerThread::~WorkerThread()
{
    // Normally joined by release already; a thread still running here would
    // outlive the derived part of the object.
    if (thread_.joinable())
        thread_.join();
}

void WorkerThread::Resume()
{
    if (thread_.joinable() || finished_.load(std::memory_order_acquire))
        return;
    try {
        if (takeScriptedCreationFailure())
            throw std::system_error(EAGAIN, std::generic_category());
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error &error) {
        // Left to the caller to show: a thread body never started, so there
        // is nothing to wait for or release but the object.
        throw ThreadCreationError("Thread creation error: " + error.code().message());
    }
}

void WorkerThread::run() noexcept
{
    if (!Terminated()) {
        try {
            Execute();
        } catch (...) {
            kept_ = std::current_exception();
        }
    }
    finished_.store(true, std::memory_order_release);
}

std::exception_ptr WorkerThread::KeptException() const
{
    return Finished() ? kept_ : nullptr;
}

void WorkerThread::TerminateAndWait()
{
    Terminate();
    if (thread_.joinable())
        thread_.join();
    kept_ = nullptr;
}
