// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "audio/wave_out.h"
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
#include <span>
#include <stdexcept>
#include <stop_token>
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
    // A buffer is finished with as soon as it is written, like a back end
    // that copies it away (as ALSA's does).
    bool signalOnWrite = false;
    // After this many writes the first stream reports failed() and takes
    // nothing more, as when its sound server goes away.
    int failAfterWrites = -1;
    // Once the first stream has failed, this many openings fail before the
    // server is back and one succeeds; -1: it never comes back.
    int failedReopens = 0;
    // Automatic pacing: a buffer finishes each period while any is queued.
    std::chrono::milliseconds pacing{0};
    // Writes after this many stall, like a sound server that hasn't started
    // the stream yet, until the stop that open() was given is requested (or 10 s pass).
    int stallAfterWrites = -1;
};

// A sound output for tests. It logs every call as text ("open 1", "write 0",
// "write 1", "stop", "close"; buffer numbers follow the worker's buffers'
// order in memory), keeps the queue of written buffers (it holds on to them,
// unlike ALSA, so that a refill under a queued buffer shows) and a copy of
// each one, and notes every breach of the stream contract. It has room for
// two buffers; one finishes only when the test says so (finishOldest), or,
// with automatic pacing, every pacing period as a real device would.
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

    bool canOpen() override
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

    std::unique_ptr<PlaybackStream> open(const PcmFormat &format, std::stop_token stop) override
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
        return std::make_unique<Stream>(*this, number, std::move(stop));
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
    std::vector<int> queuedBuffers() const
    {
        std::lock_guard lock(mutex_);
        std::vector<int> buffers;
        for (const std::int16_t *buffer : queue_)
            buffers.push_back(bufferNumberLocked(buffer));
        return buffers;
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
    class Stream final : public PlaybackStream {
    public:
        Stream(FakeWaveOut &owner, int number, std::stop_token stop)
            : owner_(owner), number_(number), stop_(std::move(stop))
        {
        }
        ~Stream() override { owner_.destroyed(number_, closed_); }

        void write(std::span<const std::int16_t> samples) override
        {
            owner_.write(samples, number_, closed_);
            if (owner_.script_.stallAfterWrites >= 0 && owner_.writeCount() > owner_.script_.stallAfterWrites)
                owner_.stallUntilStopRequested(stop_);
        }
        bool waitForRoom(std::chrono::milliseconds limit) override { return owner_.waitForRoom(limit, closed_); }
        void stop() override { owner_.stop(closed_); }
        void close() override
        {
            owner_.close(closed_);
            closed_ = true;
        }
        bool failed() const noexcept override { return owner_.failed(number_); }

    private:
        FakeWaveOut &owner_;
        const int number_;
        const std::stop_token stop_;
        bool closed_ = false;
    };

    void stallUntilStopRequested(const std::stop_token &stop)
    {
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        never.wait_for(lock, stop, std::chrono::seconds(10), [] { return false; });
        if (stop.stop_requested())
            stallEndedByStopRequest_ = true;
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
    // The worker's buffer 0 lies below its buffer 1 in memory.
    int bufferNumberLocked(const std::int16_t *data) const
    {
        for (const std::int16_t *seen : buffersSeen_)
            if (seen < data)
                return 1;
        return 0;
    }
    void noteBufferLocked(const std::int16_t *data)
    {
        for (const std::int16_t *seen : buffersSeen_)
            if (seen == data)
                return;
        buffersSeen_.push_back(data);
    }

    void write(std::span<const std::int16_t> samples, int number, bool closed)
    {
        std::lock_guard lock(mutex_);
        checkOpenLocked(closed, "write");
        noteBufferLocked(samples.data());
        logLocked(QStringLiteral("write %1").arg(bufferNumberLocked(samples.data())));
        if (samples.size() != 4096)
            violationLocked(QStringLiteral("buffer written is not one buffer of 4096 values"));
        for (const std::int16_t *queued : queue_)
            if (queued == samples.data())
                violationLocked(QStringLiteral("buffer written while still queued"));
        if (queue_.size() >= kRoom)
            violationLocked(QStringLiteral("buffer written with no room for it"));
        written_.emplace_back(samples.begin(), samples.end());
        if (number == 1)
            ++firstDeviceWrites_;
        if (failedLocked(number))
            return;
        queue_.push_back(samples.data());
        if (script_.signalOnWrite)
            finishOldestLocked();
        changed_.notify_all();
    }

    bool waitForRoom(std::chrono::milliseconds limit, bool closed)
    {
        std::unique_lock lock(mutex_);
        checkOpenLocked(closed, "waitForRoom");
        return changed_.wait_for(lock, limit, [this] { return queue_.size() < kRoom; });
    }

    void stop(bool closed)
    {
        std::lock_guard lock(mutex_);
        checkOpenLocked(closed, "stop");
        logLocked(QStringLiteral("stop"));
        queue_.clear();
    }

    void close(bool closed)
    {
        std::lock_guard lock(mutex_);
        checkOpenLocked(closed, "close");
        if (!queue_.empty())
            violationLocked(QStringLiteral("closed with buffers queued"));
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
        if (queue_.empty() || openDevices_ == 0)
            return false;
        queue_.pop_front();
        changed_.notify_all();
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
    static constexpr std::size_t kRoom = 2;
    std::deque<const std::int16_t *> queue_;
    std::vector<const std::int16_t *> buffersSeen_;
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
