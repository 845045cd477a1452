#pragma once

#include "platform/auto_reset_event.h"
#include "platform/wave_out.h"
#include "support/call_log.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

// Thrown by a scripted device. Counts its live copies, so a test can tell
// whether a kept exception has been let go.
class ScriptedDeviceError : public std::runtime_error {
public:
    ScriptedDeviceError() : std::runtime_error("scripted device error") { ++live(); }
    ScriptedDeviceError(const ScriptedDeviceError &other) : std::runtime_error(other) { ++live(); }
    ~ScriptedDeviceError() override { --live(); }
    static std::atomic<int> &live()
    {
        static std::atomic<int> count{0};
        return count;
    }
};

// How a FakeWaveOut behaves.
struct FakeDeviceScript {
    bool openFails = false;
    // The call, counted from 0 over the whole log, that throws ScriptedDeviceError.
    int throwAtCall = -1;
    // Holds open() until allowOpen(), so a test can act while it runs.
    bool holdOpen = false;
    // Signal as soon as a buffer is written, like a back end that copies it away.
    bool signalOnWrite = false;
    // After this many writes the first device reports failed() and signals
    // nothing more, as when its sound server goes away.
    int failAfterWrites = -1;
    // Once the first device has failed, this many openings fail before the
    // server is back and one succeeds; -1: it never comes back.
    int failedReopens = 0;
    // Automatic pacing: a buffer finishes each period while any is queued.
    std::chrono::milliseconds pacing{0};
    // Writes after this many stall, like a sound server that hasn't started
    // the stream yet, until the worker's stop request is seen (or 10 s pass).
    int stallAfterWrites = -1;
};

// A wave-output device for tests. It logs every call as text ("open 1",
// "prepare 0", "write 1", "reset", ...; header numbers follow the output
// buffers' order in memory), keeps the queue of written headers and a copy
// of each written buffer, and notes every breach of the device contract.
// Buffers finish only when the test says so (finishOldest), or, with
// automatic pacing, every pacing period as a real device would.
class FakeWaveOut final : public WaveOut {
public:

    using Script = FakeDeviceScript;

    explicit FakeWaveOut(Script script = {}, CallLog *log = nullptr) : script_(script), log_(log)
    {
        if (script_.pacing.count() > 0)
            player_ = std::thread([this] { play(); });
    }

    ~FakeWaveOut() override
    {
        {
            std::lock_guard lock(mutex_);
            stopPlayer_ = true;
        }
        changed_.notify_all();
        if (player_.joinable())
            player_.join();
    }

    bool queryCapabilities() override
    {
        ++queries_;
        if (const int delay = queryDelayMilliseconds_.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        return queryAnswer_.load() && !script_.openFails;
    }
    // How long the capability query takes from now on, like a stalled server.
    void setQueryDelay(std::chrono::milliseconds delay) { queryDelayMilliseconds_ = int(delay.count()); }
    // What the capability query answers from now on.
    void setQueryAnswer(bool answer) { queryAnswer_ = answer; }
    int queryCount() const { return queries_.load(); }

    std::unique_ptr<WaveOutDevice> open(const PcmFormat &format, AutoResetEvent &done,
                                        const std::atomic<bool> *) override
    {
        std::unique_lock lock(mutex_);
        const int number = ++opened_;
        logLocked(QStringLiteral("open %1").arg(number));
        openTimes_.push_back(std::chrono::steady_clock::now());
        openFormat_ = format;
        if (script_.holdOpen) {
            opening_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return openAllowed_; });
            opening_ = false;
        }
        if (script_.openFails)
            return nullptr;
        if (number > 1 && firstDeviceFailedLocked()
            && (script_.failedReopens < 0 || failedReopensSoFar_ < script_.failedReopens)) {
            ++failedReopensSoFar_;
            return nullptr;
        }
        if (openDevices_ != 0)
            violationLocked(QStringLiteral("device %1 opened while another is open").arg(number));
        ++openDevices_;
        maxOpenDevices_ = std::max(maxOpenDevices_, openDevices_);
        if (log_)
            log_->add(QStringLiteral("device open"));
        event_ = &done;
        done.set();
        return std::make_unique<Device>(*this, number);
    }

    // Test side.
    QStringList calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    QStringList violations() const
    {
        std::lock_guard lock(mutex_);
        return violations_;
    }
    int openCount() const
    {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    // When each open() began, in order.
    std::vector<std::chrono::steady_clock::time_point> openTimes() const
    {
        std::lock_guard lock(mutex_);
        return openTimes_;
    }
    int openDeviceCount() const
    {
        std::lock_guard lock(mutex_);
        return openDevices_;
    }
    int maxOpenDeviceCount() const
    {
        std::lock_guard lock(mutex_);
        return maxOpenDevices_;
    }
    // The loudest right-channel sample of the latest buffer written.
    std::int16_t lastRightPeak() const
    {
        std::lock_guard lock(mutex_);
        std::int16_t peak = 0;
        if (!written_.empty())
            for (std::size_t i = 1; i < written_.back().size(); i += 2)
                peak = std::max(peak, written_.back()[i]);
        return peak;
    }
    int writeCount() const
    {
        std::lock_guard lock(mutex_);
        return static_cast<int>(written_.size());
    }
    std::vector<std::int16_t> writtenBuffer(int write) const
    {
        std::lock_guard lock(mutex_);
        return written_.at(static_cast<std::size_t>(write));
    }
    std::vector<int> queuedHeaders() const
    {
        std::lock_guard lock(mutex_);
        std::vector<int> headers;
        for (const WaveHeader *header : queue_)
            headers.push_back(headerNumberLocked(header->data));
        return headers;
    }
    PcmFormat openFormat() const
    {
        std::lock_guard lock(mutex_);
        return openFormat_;
    }
    bool opening() const
    {
        std::lock_guard lock(mutex_);
        return opening_;
    }
    void allowOpen()
    {
        {
            std::lock_guard lock(mutex_);
            openAllowed_ = true;
        }
        changed_.notify_all();
    }
    // Plays out the oldest queued buffer; false when none is queued.
    bool finishOldest()
    {
        std::lock_guard lock(mutex_);
        return finishOldestLocked();
    }

private:
    class Device final : public WaveOutDevice {
    public:
        Device(FakeWaveOut &owner, int number) : owner_(owner), number_(number) {}
        ~Device() override { owner_.destroyed(number_, closed_); }

        void prepareHeader(WaveHeader &header) override { owner_.prepare(header, closed_); }
        void write(WaveHeader &header) override
        {
            owner_.write(header, number_, closed_);
            if (owner_.script_.stallAfterWrites >= 0 && owner_.writeCount() > owner_.script_.stallAfterWrites)
                owner_.stallUntilStopRequested(stopRequested_);
        }
        void watchStopRequest(const std::atomic<bool> *stopRequested) override { stopRequested_ = stopRequested; }
        void reset() override { owner_.reset(closed_); }
        void unprepareHeader(WaveHeader &header) override { owner_.unprepare(header, closed_); }
        void close() override
        {
            owner_.close(closed_);
            closed_ = true;
        }
        bool failed() const noexcept override { return owner_.failed(number_); }

    private:
        FakeWaveOut &owner_;
        const int number_;
        bool closed_ = false;
        const std::atomic<bool> *stopRequested_ = nullptr;
    };

    void stallUntilStopRequested(const std::atomic<bool> *stopRequested)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (stopRequested && stopRequested->load()) {
                stallEndedByStopRequest_ = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

public:
    bool stallEndedByStopRequest() const { return stallEndedByStopRequest_.load(); }

private:
    std::atomic<bool> stallEndedByStopRequest_{false};

    void logLocked(const QString &call)
    {
        const bool throws = calls_.size() == script_.throwAtCall;
        calls_ << call;
        if (throws)
            throw ScriptedDeviceError();
    }
    void violationLocked(const QString &what) { violations_ << what; }
    void checkOpenLocked(bool closed, const char *call)
    {
        if (closed)
            violationLocked(QStringLiteral("%1 after close").arg(QLatin1String(call)));
    }
    // Output buffer 0 lies below output buffer 1 in the worker's block.
    int headerNumberLocked(const void *data) const
    {
        for (const void *seen : dataSeen_)
            if (seen < data)
                return 1;
        return 0;
    }
    void noteHeaderLocked(const WaveHeader &header)
    {
        for (const void *seen : dataSeen_)
            if (seen == header.data)
                return;
        dataSeen_.push_back(header.data);
    }

    void prepare(WaveHeader &header, bool closed)
    {
        std::lock_guard lock(mutex_);
        checkOpenLocked(closed, "prepare");
        noteHeaderLocked(header);
        if (header.prepared)
            violationLocked(QStringLiteral("header prepared twice"));
        if (header.data == nullptr || header.bufferLength != 8192 || header.flags != 0 || header.loops != 0)
            violationLocked(QStringLiteral("header not set up as one 8192-byte buffer"));
        header.prepared = true;
        logLocked(QStringLiteral("prepare %1").arg(headerNumberLocked(header.data)));
    }

    void write(WaveHeader &header, int number, bool closed)
    {
        std::lock_guard lock(mutex_);
        checkOpenLocked(closed, "write");
        logLocked(QStringLiteral("write %1").arg(headerNumberLocked(header.data)));
        if (!header.prepared)
            violationLocked(QStringLiteral("unprepared header written"));
        for (const WaveHeader *queued : queue_)
            if (queued == &header)
                violationLocked(QStringLiteral("header written while still queued"));
        const auto *samples = static_cast<const std::int16_t *>(header.data);
        written_.emplace_back(samples, samples + header.bufferLength / 2);
        if (number == 1)
            ++firstDeviceWrites_;
        if (failedLocked(number))
            return;
        queue_.push_back(&header);
        if (script_.signalOnWrite)
            finishOldestLocked();
        changed_.notify_all();
    }

    void reset(bool closed)
    {
        std::lock_guard lock(mutex_);
        checkOpenLocked(closed, "reset");
        logLocked(QStringLiteral("reset"));
        queue_.clear();
    }

    void unprepare(WaveHeader &header, bool closed)
    {
        std::lock_guard lock(mutex_);
        checkOpenLocked(closed, "unprepare");
        logLocked(QStringLiteral("unprepare %1").arg(headerNumberLocked(header.data)));
        for (const WaveHeader *queued : queue_)
            if (queued == &header)
                violationLocked(QStringLiteral("header unprepared while queued"));
        header.prepared = false;
    }

    void close(bool closed)
    {
        std::lock_guard lock(mutex_);
        checkOpenLocked(closed, "close");
        // The event belongs to the worker and may go once the device is closed.
        event_ = nullptr;
        --openDevices_;
        logLocked(QStringLiteral("close"));
        if (log_)
            log_->add(QStringLiteral("device close"));
    }

    void destroyed(int number, bool closed)
    {
        std::lock_guard lock(mutex_);
        if (!closed) {
            violationLocked(QStringLiteral("device %1 destroyed without close").arg(number));
            event_ = nullptr;
            --openDevices_;
        }
    }

    bool firstDeviceFailedLocked() const
    {
        return script_.failAfterWrites >= 0 && firstDeviceWrites_ >= script_.failAfterWrites;
    }
    bool failedLocked(int number) const { return number == 1 && firstDeviceFailedLocked(); }
    bool failed(int number) const
    {
        std::lock_guard lock(mutex_);
        return failedLocked(number);
    }

    bool finishOldestLocked()
    {
        if (queue_.empty() || event_ == nullptr)
            return false;
        queue_.pop_front();
        event_->set();
        return true;
    }

    void play()
    {
        std::unique_lock lock(mutex_);
        while (!stopPlayer_) {
            changed_.wait_for(lock, script_.pacing, [this] { return stopPlayer_; });
            finishOldestLocked();
        }
    }

    const Script script_;
    CallLog *const log_;
    std::atomic<bool> queryAnswer_{true};
    std::atomic<int> queries_{0};
    std::atomic<int> queryDelayMilliseconds_{0};
    int maxOpenDevices_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    QStringList calls_;
    QStringList violations_;
    std::vector<std::vector<std::int16_t>> written_;
    std::deque<WaveHeader *> queue_;
    std::vector<const void *> dataSeen_;
    AutoResetEvent *event_ = nullptr;
    PcmFormat openFormat_;
    int opened_ = 0;
    std::vector<std::chrono::steady_clock::time_point> openTimes_;
    int firstDeviceWrites_ = 0;
    int failedReopensSoFar_ = 0;
    int openDevices_ = 0;
    bool opening_ = false;
    bool openAllowed_ = false;
    bool stopPlayer_ = false;
    std::thread player_;
};
