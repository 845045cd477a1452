// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/random.h"
#include "readouts/readout_painting.h"
#include "support/lab_window_fixture.h"

#include <QApplication>
#include <QMouseEvent>
#include <QStyleFactory>
#include <QTest>
#include <QWindow>
#include <benchmark/benchmark.h>

namespace {
void waveformRedraw(benchmark::State &state)
{
    QImage image(kWaveformWidth, kWaveformHeight, QImage::Format_RGB32);
    std::int32_t frequency = 400;
    for (auto _ : state) {
        paintWaveform(image, frequency);
        benchmark::DoNotOptimize(image.constBits());
        frequency = frequency == 1400 ? 400 : frequency + 50;
    }
}
BENCHMARK(waveformRedraw)->Unit(benchmark::kMicrosecond);

void levelMeterRedraw(benchmark::State &state)
{
    RandomGenerator random;
    random.seedWith(1);
    const auto randomBelow = [&random](std::int32_t n) { return random.below(n); };
    for (auto _ : state) {
        QImage picture = composeLevelMeter(true, 16100, randomBelow);
        benchmark::DoNotOptimize(picture.constBits());
    }
}
BENCHMARK(levelMeterRedraw)->Unit(benchmark::kMicrosecond);

// The window's own redraw routines, including handing the picture to the control.
void formGrafAndUrov(benchmark::State &state)
{
    LabWindowFixture fixture;
    fixture.create();
    ExperimentPage &page = fixture.experimentPage();
    fixture.lab().experiment.generatorOn = true;
    fixture.lab().rightChannel.amplitude = 16100;
    const bool graf = state.range(0) == 0;
    for (auto _ : state) {
        if (graf)
            page.redrawWaveform();
        else
            page.redrawLevelMeter();
    }
    state.SetLabel(graf ? "Graf" : "urov");
}
BENCHMARK(formGrafAndUrov)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One knob move: from the mouse event to the repainted level meter.
void knobMove(benchmark::State &state)
{
    LabWindowFixture fixture;
    if (!fixture.createShown(true)) {
        state.SkipWithError("the window was never shown");
        return;
    }
    fixture.lab().experiment.generatorOn = true;
    QWindow *window = fixture.window->windowHandle();
    QWidget *levelMeter = control(fixture.window.get(), "Img_ur");
    const auto benchPoint = [](int x) { return QPoint(x + 8 + 8, 428 + 8); };
    QTest::mouseMove(window, benchPoint(250));
    QTest::mousePress(window, Qt::LeftButton, {}, benchPoint(250));
    int x = 250, step = 3;
    for (auto _ : state) {
        x += step;
        if (x >= 745 || x <= 255)
            step = -step;
        QTest::mouseMove(window, benchPoint(x));
        levelMeter->repaint();
    }
    QTest::mouseRelease(window, Qt::LeftButton, {}, benchPoint(x));
}
BENCHMARK(knobMove)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
