#include "app/mainUnit.h"

#include "app/controls.h"
#include "bench/experiment_state.h"
#include "platform/random.h"
#include "screens/screen_painting.h"

void TForm1::Graf()
{
    // The screen keeps its own bitmap, made white on first use.
    if (waveformBitmap_.isNull()) {
        waveformBitmap_ = QImage(kWaveformWidth, kWaveformHeight, QImage::Format_RGB32);
        waveformBitmap_.fill(Qt::white);
    }
    paintWaveform(waveformBitmap_, Experiment.Frequency);
    Img_graf->setPicture(waveformBitmap_);
}

void TForm1::urov()
{
    Img_ur->setPicture(composeLevelMeter(Experiment.GeneratorOn == 1,
                                         Channel2.Amplitude.load(std::memory_order_relaxed), RandomInt));
}
