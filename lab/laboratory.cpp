#include "lab/laboratory.h"

#include "lab/bench_rules.h"
#include "platform/wave_out.h"
#include "sound/service_thread.h"

Laboratory::Laboratory(WaveOut &waveOut) : waveOut_(waveOut)
{
}

Laboratory::~Laboratory()
{
    releaseTone();
}

void Laboratory::placeMaxima(std::int32_t firstMaxBase, std::int32_t spread)
{
    Experiment.FirstMax = firstMaxBase + Random.RandomInt(spread);
    Experiment.SecondMax = Experiment.FirstMax + halfWavelengthPixels(Experiment.Frequency);
}

bool Laboratory::stepFrequencyDown()
{
    bool moved = false;
    if (Experiment.Frequency > kMinFrequency) {
        Experiment.Frequency -= kFrequencyStep;
        placeMaxima(280, 50);
        Channel2.Frequency.store(Experiment.Frequency, std::memory_order_relaxed);
        moved = true;
    }
    if (Experiment.Frequency <= kMinFrequency)
        Experiment.Frequency = kMinFrequency;
    return moved;
}

bool Laboratory::stepFrequencyUp()
{
    bool moved = false;
    if (Experiment.Frequency < kMaxFrequency) {
        Experiment.Frequency += kFrequencyStep;
        placeMaxima(260, 20);
        Channel2.Frequency.store(Experiment.Frequency, std::memory_order_relaxed);
        moved = true;
    }
    if (Experiment.Frequency > kMaxFrequency)
        Experiment.Frequency = kMaxFrequency;
    return moved;
}

void Laboratory::stepLevelDown()
{
    Experiment.BaseLevel = levelAfterStepDown(Experiment.BaseLevel);
    Channel2.Amplitude.store(Experiment.BaseLevel, std::memory_order_relaxed);
}

void Laboratory::stepLevelUp()
{
    Experiment.BaseLevel = levelAfterStepUp(Experiment.BaseLevel);
    Channel2.Amplitude.store(Experiment.BaseLevel, std::memory_order_relaxed);
}

bool Laboratory::soundDeviceAnswers()
{
    return waveOut_.queryCapabilities();
}

void Laboratory::startTone()
{
    // The earlier worker must be gone before the clocks are reset.
    releaseTone();
    Channel1.set(Silence, 0, 0, 0.0);
    Channel2.set(Sine, Experiment.Frequency, Experiment.BaseLevel, 0.0);
    ToneThread = CreateWorker<TServiceThread>(false, waveOut_, Channel1, Channel2);
}

void Laboratory::stopTone()
{
    if (ToneThread)
        ToneThread->Terminate();
}

void Laboratory::releaseTone()
{
    ToneThread.reset();
}

void Laboratory::knobMovedTo(std::int32_t knobLeft)
{
    if (Experiment.GeneratorOn == 1) {
        const ZoneLevel found = zoneAndExtraLevel(knobLeft, Experiment.FirstMax, Experiment.SecondMax);
        Experiment.Zone = found.zone;
        Experiment.ExtraLevel = found.extraLevel;
    }
    // Also with the generator off, with the extra level last found.
    Channel2.Amplitude.store(microphoneLevel(), std::memory_order_relaxed);
}
