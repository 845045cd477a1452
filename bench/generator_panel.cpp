#include "app/mainUnit.h"

#include "bench/bench_rules.h"
#include "bench/experiment_state.h"
#include "platform/random.h"
#include "platform/wave_out.h"
#include "sound/service_thread.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace {
void placeMaxima(std::int32_t firstMaxBase, std::int32_t spread)
{
    Experiment.FirstMax = firstMaxBase + RandomInt(spread);
    Experiment.SecondMax = Experiment.FirstMax + halfWavelengthPixels(Experiment.Frequency);
}

void showAudioDeviceError()
{
    // No parent: the box is centred on the screen, not on the window.
    QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(),
                    QStringLiteral("Ошибка аудиоустройства"), QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
}
} // namespace

void TForm1::Button11Click()
{
    if (Experiment.Frequency > kMinFrequency) {
        Experiment.Frequency -= kFrequencyStep;
        Lbl_ton->setText(frequencyText(Experiment.Frequency));
        placeMaxima(280, 50);
        Channel2.Frequency.store(Experiment.Frequency, std::memory_order_relaxed);
    }
    if (Experiment.Frequency <= kMinFrequency)
        Experiment.Frequency = kMinFrequency;
    if (Experiment.GeneratorOn == 1)
        Graf();
}

void TForm1::Button12Click()
{
    if (Experiment.Frequency < kMaxFrequency) {
        Experiment.Frequency += kFrequencyStep;
        Lbl_ton->setText(frequencyText(Experiment.Frequency));
        placeMaxima(260, 20);
        Channel2.Frequency.store(Experiment.Frequency, std::memory_order_relaxed);
    }
    if (Experiment.Frequency > kMaxFrequency)
        Experiment.Frequency = kMaxFrequency;
    if (Experiment.GeneratorOn == 1)
        Graf();
}

void TForm1::Button9Click()
{
    Experiment.BaseLevel = levelAfterStepDown(Experiment.BaseLevel);
    Lbl_lev->setText(QString::number(Experiment.BaseLevel));
    Channel2.Amplitude.store(Experiment.BaseLevel, std::memory_order_relaxed);
    urov();
}

void TForm1::Button10Click()
{
    Experiment.BaseLevel = levelAfterStepUp(Experiment.BaseLevel);
    Lbl_lev->setText(QString::number(Experiment.BaseLevel));
    Channel2.Amplitude.store(Experiment.BaseLevel, std::memory_order_relaxed);
    urov();
}

void TForm1::Button8Click()
{
    if (Experiment.GeneratorOn == 0) {
        Graf();
        Experiment.GeneratorOn = 1;
        Button8->setText(QStringLiteral("выкл"));
        if (!services_.waveOut.queryCapabilities()) {
            showAudioDeviceError();
            return;
        }
        // The earlier worker must be gone before the clocks are reset.
        ToneThread.reset();
        Channel1.set(Silence, 0, 0, 0.0);
        Channel2.set(Sine, Experiment.Frequency, Experiment.BaseLevel, 0.0);
        ToneThread = CreateWorker<TServiceThread>(false, services_.waveOut, Channel1, Channel2);
        urov();
    } else {
        Experiment.GeneratorOn = 0;
        Button8->setText(QStringLiteral("вкл"));
        if (ToneThread)
            ToneThread->Terminate();
    }
}
