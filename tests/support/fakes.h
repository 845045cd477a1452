#pragma once

#include "platform/auto_reset_event.h"
#include "platform/calculator.h"
#include "platform/display_mode.h"
#include "platform/wave_out.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

// One log shared by the fakes, so a test can see the order of calls across them.
class CallLog {
public:
    void add(const QString &entry)
    {
        std::lock_guard lock(mutex_);
        entries_ << entry;
    }
    QStringList entries() const
    {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    mutable std::mutex mutex_;
    QStringList entries_;
};

class FakeDisplayMode final : public DisplayMode {
public:
    FakeDisplayMode(CallLog &log, ScreenSize start) : log_(log), size_(start) {}
    ScreenSize currentSize() override { return size_; }
    void setResolution(std::uint16_t width, std::uint16_t height) override
    {
        log_.add(QStringLiteral("display %1x%2").arg(width).arg(height));
        size_ = {width, height};
    }
    ScreenSize size() const { return size_; }

private:
    CallLog &log_;
    ScreenSize size_;
};

class FakeCalculator final : public CalculatorLauncher {
public:
    void launch() override { ++launches; }
    int launches = 0;
};

// Plays nothing, but paces the worker like a real device: each write is
// handed back after a short while, from the worker's own thread.
class FakeWaveOut final : public WaveOut {
public:
    explicit FakeWaveOut(CallLog &log) : log_(log) {}

    bool queryCapabilities() override
    {
        ++queries;
        return capabilitiesAnswer;
    }

    std::unique_ptr<WaveOutDevice> open(const PcmFormat &, AutoResetEvent &done) override
    {
        if (!openSucceeds)
            return nullptr;
        log_.add(QStringLiteral("device open"));
        const int nowOpen = ++openDevices;
        int seen = maxOpenDevices.load();
        while (nowOpen > seen && !maxOpenDevices.compare_exchange_weak(seen, nowOpen)) {
        }
        ++opens;
        done.set();
        return std::make_unique<Device>(*this, done);
    }

    bool capabilitiesAnswer = true;
    bool openSucceeds = true;
    std::atomic<int> queries{0};
    std::atomic<int> opens{0};
    std::atomic<int> openDevices{0};
    std::atomic<int> maxOpenDevices{0};
    std::atomic<int> writes{0};
    std::atomic<std::int16_t> lastRightPeak{0};

private:
    class Device final : public WaveOutDevice {
    public:
        Device(FakeWaveOut &owner, AutoResetEvent &done) : owner_(owner), done_(done) {}
        void prepareHeader(WaveHeader &header) override { header.prepared = true; }
        void write(WaveHeader &header) override
        {
            const auto *samples = static_cast<const std::int16_t *>(header.data);
            std::int16_t peak = 0;
            for (std::uint32_t i = 1; i < header.bufferLength / 2; i += 2)
                peak = std::max<std::int16_t>(peak, samples[i]);
            owner_.lastRightPeak = peak;
            ++owner_.writes;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            done_.set();
        }
        void reset() override {}
        void unprepareHeader(WaveHeader &header) override { header.prepared = false; }
        void close() override
        {
            --owner_.openDevices;
            owner_.log_.add(QStringLiteral("device close"));
        }

    private:
        FakeWaveOut &owner_;
        AutoResetEvent &done_;
    };

    CallLog &log_;
};
