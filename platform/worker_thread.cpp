#include "platform/worker_thread.h"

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
    thread_ = std::thread([this] { run(); });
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
