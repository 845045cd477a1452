// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/lab_window.h"
#include "bench/experiment_page.h"
#include "bench/piston_track.h"
#include "lab/laboratory.h"
#include "support/control_by_name.h"
#include "support/fakes.h"

#include <QApplication>
#include <QDir>
#include <QStyleFactory>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// Stands between the lab and a device and can keep the capability query
// waiting, as a stalled sound server does, until the test lets it through.
// It lets it through by itself after ten seconds, so that a press that
// never returns fails its test instead of hanging it.
class QueryGate final : public WaveOut {
public:
    explicit QueryGate(WaveOut &device) : device_(device) {}

    void hold()
    {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release()
    {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    // A query has come and waits at the gate.
    bool queryWaiting() const
    {
        std::lock_guard lock(mutex_);
        return waiting_ > 0;
    }
    // Queries that were let through and answered.
    int answered() const
    {
        std::lock_guard lock(mutex_);
        return answered_;
    }

    bool canOpen() override
    {
        {
            std::unique_lock lock(mutex_);
            ++waiting_;
            changed_.wait_for(lock, std::chrono::seconds(10), [this] { return !held_; });
            --waiting_;
        }
        const bool answers = device_.canOpen();
        std::lock_guard lock(mutex_);
        ++answered_;
        return answers;
    }
    std::unique_ptr<PlaybackStream> open(const PcmFormat &format, std::stop_token stop) override
    {
        return device_.open(format, std::move(stop));
    }

private:
    WaveOut &device_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    int waiting_ = 0;
    int answered_ = 0;
};

// A fresh LabWindow on fake platform services. The fake device plays like a
// sound card: a queued buffer finishes every few milliseconds.
struct LabWindowFixture {
    CallLog log;
    FakeDisplayMode display{log, {1280, 1024}};
    FakeCalculator calculator;
    FakeWaveOut waveOut{FakeDeviceScript{.pacing = std::chrono::milliseconds(5)}, &log};
    // The lab asks the device through it, so a test can hold «вкл»'s question.
    QueryGate soundQuery{waveOut};
    // What the window loads when it has something to say; none by default.
    std::function<std::unique_ptr<SpeechOutput>()> loadSpeech;
    std::unique_ptr<LabWindow> window;

    void create()
    {
        window = std::make_unique<LabWindow>(PlatformServices{display, calculator, soundQuery, loadSpeech});
    }

    // Created and shown, on the experiment page when asked; false when the
    // window never appeared.
    [[nodiscard]] bool createShown(bool onExperimentPage)
    {
        create();
        if (onExperimentPage)
            window->showExperiment();
        window->show();
        return QTest::qWaitForWindowExposed(window.get());
    }

    // A question still held would keep the window's end waiting.
    void destroy()
    {
        soundQuery.release();
        window.reset();
    }

    Laboratory &lab() { return window->lab(); }
    ExperimentPage &experimentPage() { return *control<ExperimentPage>(window.get(), "P3"); }
    // After «вкл»: true once the sound device's answer is in (the tone
    // started or the error box answered) and the bench takes presses again.
    [[nodiscard]] bool waitForSoundDevice()
    {
        return QTest::qWaitFor([this] { return !experimentPage().awaitingSoundDevice(); }, 5000);
    }

    ~LabWindowFixture() { destroy(); }
};

inline void useFixedStyle()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

// Pixels of a widget's rendering, in its own logical coordinates.
inline QImage grabImage(QWidget *widget)
{
    return widget->grab().toImage();
}

inline void saveArtefact(const QImage &image, const QString &name)
{
    const QString folder = qEnvironmentVariable("WAVELENGTH_ARTEFACTS", QStringLiteral("artefacts"));
    QDir().mkpath(folder);
    image.save(folder + QLatin1Char('/') + name);
}

// Presses on the knob grabX pixels from its left edge, moves the pointer
// along the track to put the knob's left edge at target, and releases, all
// through the window as a real pointer would, so Qt's mouse grab applies.
inline void dragKnobTo(LabWindow *labWindow, int target, Qt::MouseButton button = Qt::LeftButton, int grabX = 8)
{
    // Bench point (x, y) is window point (x + 8, y + 8); the knob's row is 428 there.
    const auto onWindow = [](int benchX) { return QPoint(benchX + 8, 428 + 8); };
    QWindow *window = labWindow->windowHandle();
    const int start = control<PistonKnob>(labWindow, "Img_polz")->x();
    QTest::mouseMove(window, onWindow(start + grabX));
    QTest::mousePress(window, button, {}, onWindow(start + grabX));
    const int step = target > start ? 7 : -7;
    for (int x = start; (step > 0 ? x < target : x > target); x += step)
        QTest::mouseMove(window, onWindow(x + grabX));
    QTest::mouseMove(window, onWindow(target + grabX));
    QTest::mouseRelease(window, button, {}, onWindow(target + grabX));
}
