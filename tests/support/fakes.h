// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "desktop/calculator.h"
#include "display/display_mode.h"
#include "support/call_log.h"
#include "support/fake_wave_out.h"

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
    Outcome launch() override
    {
        ++launches;
        return outcome;
    }
    int launches = 0;
    Outcome outcome = Outcome::Started; // what every launch reports
};
