#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

// The system could not create a worker's thread; what() reads
// "Thread creation error: " followed by the system's text for the error.
class ThreadCreationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A thread object whose thread starts only once the object is fully built,
// whose terminate request only sets a flag, and which outlives its thread
// until its owner releases it. Releasing (WorkerRelease, used by WorkerPtr)
// waits for a running thread.
class WorkerThread {
public:
    WorkerThread(const WorkerThread &) = delete;
    WorkerThread &operator=(const WorkerThread &) = delete;
    virtual ~WorkerThread();

    void Terminate() noexcept { terminated_.store(true, std::memory_order_relaxed); }
    bool Terminated() const noexcept { return terminated_.load(std::memory_order_relaxed); }
    // The flag itself, for a wait inside the thread body that must end on a stop request.
    const std::atomic<bool> &TerminatedFlag() const noexcept { return terminated_; }
    bool Finished() const noexcept { return finished_.load(std::memory_order_acquire); }
    // Starts a thread that was created suspended; does nothing otherwise.
    // Throws ThreadCreationError when the system can't create the thread;
    // the object is then left as if it had never been resumed.
    void Resume();
    // An exception that escaped the thread body, kept until release.
    std::exception_ptr KeptException() const;

    // Sets the flag, waits for the thread if it has started, and returns
    // once it has ended. Used by release; safe to call more than once.
    void TerminateAndWait();

    // For tests only: the next `count` thread starts fail as they do when the
    // system is out of threads (EAGAIN). 0 ends it.
    static void FailNextThreadCreations(int count) noexcept;

protected:
    WorkerThread() = default;
    virtual void Execute() = 0;

private:
    void run() noexcept;

    std::thread thread_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    std::exception_ptr kept_;
};

struct WorkerRelease {
    void operator()(WorkerThread *worker) const noexcept
    {
        worker->TerminateAndWait();
        delete worker;
    }
};

template <class T> using WorkerPtr = std::unique_ptr<T, WorkerRelease>;

// Builds the object first, then starts its thread unless createSuspended.
// Throws ThreadCreationError, with the object released, when the thread
// can't be created.
template <class T, class... Args> WorkerPtr<T> CreateWorker(bool createSuspended, Args &&...args)
{
    WorkerPtr<T> worker(new T(std::forward<Args>(args)...));
    if (!createSuspended)
        worker->Resume();
    return worker;
}
