#pragma once

#include "app/lab_window.h"
#include "bench/answer_panel.h"
#include "bench/experiment_page.h"
#include "bench/generator_panel.h"
#include "bench/piston_track.h"
#include "app/title_pages.h"
#include "lab/laboratory.h"
#include "support/fakes.h"

#include <QApplication>
#include <QDir>
#include <QStyleFactory>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <functional>
#include <memory>

// A fresh LabWindow on fake platform services. The fake device plays like a
// sound card: a queued buffer finishes every few milliseconds.
struct FormFixture {
    CallLog log;
    FakeDisplayMode display{log, {1280, 1024}};
    FakeCalculator calculator;
    FakeWaveOut waveOut{FakeDeviceScript{.pacing = std::chrono::milliseconds(5)}, &log};
    // What the window loads when it has something to say; none by default.
    std::function<std::unique_ptr<SpeechOutput>()> loadSpeech;
    std::unique_ptr<LabWindow> form;

    void create() { form = std::make_unique<LabWindow>(PlatformServices{display, calculator, waveOut, loadSpeech}); }

    // Created and shown, on the experiment page when asked; false when the
    // window never appeared.
    [[nodiscard]] bool createShown(bool onExperimentPage)
    {
        create();
        if (onExperimentPage)
            form->showExperiment();
        form->show();
        return QTest::qWaitForWindowExposed(form.get());
    }

    void destroy() { form.reset(); }

    Laboratory &lab() { return form->lab(); }
    GeneratorPanel &generator() { return *form->experimentPage->generator; }
    PistonTrack &track() { return *form->experimentPage->track; }
    AnswerPanel &answers() { return *form->experimentPage->answerPanel; }

    ~FormFixture() { destroy(); }
};

// A control found by its name, as tools and tests see the window.
template <class Control = QWidget> Control *control(QObject *root, const char *name)
{
    auto *found = root->findChild<Control *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no control named %s", name);
    return found;
}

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
inline void dragKnobTo(LabWindow *form, int target, Qt::MouseButton button = Qt::LeftButton, int grabX = 8)
{
    // Bench point (x, y) is window point (x + 8, y + 8); the knob's row is 428 there.
    const auto onWindow = [](int benchX) { return QPoint(benchX + 8, 428 + 8); };
    QWindow *window = form->windowHandle();
    const int start = form->experimentPage->track->knob->x();
    QTest::mouseMove(window, onWindow(start + grabX));
    QTest::mousePress(window, button, {}, onWindow(start + grabX));
    const int step = target > start ? 7 : -7;
    for (int x = start; (step > 0 ? x < target : x > target); x += step)
        QTest::mouseMove(window, onWindow(x + grabX));
    QTest::mouseMove(window, onWindow(target + grabX));
    QTest::mouseRelease(window, button, {}, onWindow(target + grabX));
}
