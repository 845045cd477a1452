#pragma once

#include "app/controls.h"
#include "app/mainUnit.h"
#include "bench/experiment_state.h"
#include "support/fakes.h"

#include <QApplication>
#include <QDir>
#include <QStyleFactory>
#include <QTest>
#include <QWidget>
#include <memory>

// A real TForm1 on fake platform services, with the process-wide state as a
// fresh program would have it.
struct FormFixture {
    CallLog log;
    FakeDisplayMode display{log, {1280, 1024}};
    FakeCalculator calculator;
    FakeWaveOut waveOut{log};
    std::unique_ptr<TForm1> form;

    static void resetProcessState()
    {
        ToneThread.reset();
        Experiment = ExperimentState{};
        Channel1.set(0, 0, 0, 0.0);
        Channel2.set(0, 0, 0, 0.0);
    }

    void create()
    {
        resetProcessState();
        form = std::make_unique<TForm1>(PlatformServices{display, calculator, waveOut});
    }

    // Created and shown, on the experiment page when asked; false when the
    // window never appeared.
    [[nodiscard]] bool createShown(bool onExperimentPage)
    {
        create();
        if (onExperimentPage)
            form->Button2Click();
        form->show();
        return QTest::qWaitForWindowExposed(form.get());
    }

    void destroy()
    {
        form.reset();
        ToneThread.reset();
    }

    ~FormFixture() { destroy(); }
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
