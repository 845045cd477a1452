// SPDX-License-Identifier: GPL-3.0-or-later
#include "lab/laboratory.h"

#include "lab/experiment_rules.h"
#include "audio/wave_out.h"
#include "sound/tone_worker.h"

Laboratory::Laboratory(WaveOut &waveOut) : waveOut_(waveOut) {}

Laboratory::~Laboratory()
{
    releaseTone();
}

void Laboratory::placeMaxima(std::int32_t firstMaxBase, std::int32_t spread)
{
    experiment.firstMax = firstMaxBase + random.below(spread);
    experiment.secondMax = experiment.firstMax + halfWavelengthPixels(experiment.frequency);
}

bool Laboratory::stepFrequencyDown()
{
    bool moved = false;
    if (experiment.frequency > kMinFrequency) {
        experiment.frequency -= kFrequencyStep;
        placeMaxima(280, 50);
        rightChannel.frequency.store(experiment.frequency, std::memory_order_relaxed);
        moved = true;
    }
    if (experiment.frequency <= kMinFrequency)
        experiment.frequency = kMinFrequency;
    return moved;
}

bool Laboratory::stepFrequencyUp()
{
    bool moved = false;
    if (experiment.frequency < kMaxFrequency) {
        experiment.frequency += kFrequencyStep;
        placeMaxima(260, 20);
        rightChannel.frequency.store(experiment.frequency, std::memory_order_relaxed);
        moved = true;
    }
    if (experiment.frequency > kMaxFrequency)
        experiment.frequency = kMaxFrequency;
    return moved;
}

void Laboratory::stepLevelDown()
{
    experiment.baseLevel = levelAfterStepDown(experiment.baseLevel);
    rightChannel.amplitude.store(experiment.baseLevel, std::memory_order_relaxed);
}

void Laboratory::stepLevelUp()
{
    experiment.baseLevel = levelAfterStepUp(experiment.baseLevel);
    rightChannel.amplitude.store(experiment.baseLevel, std::memory_order_relaxed);
}

bool Laboratory::soundDeviceAnswers()
{
    return waveOut_.canOpen();
}

void Laboratory::startTone()
{
    // The earlier worker must be gone before the clocks are reset.
    releaseTone();
    leftChannel.set(Silence, 0, 0, 0.0);
    rightChannel.set(Sine, experiment.frequency, experiment.baseLevel, 0.0);
    toneWorker = std::make_unique<Worker>(ToneWorker(waveOut_, leftChannel, rightChannel), threadStarter);
}

void Laboratory::stopTone()
{
    if (toneWorker)
        toneWorker->requestStop();
}

void Laboratory::releaseTone()
{
    toneWorker.reset();
}

void Laboratory::knobMovedTo(std::int32_t knobLeft)
{
    if (experiment.generatorOn) {
        const ZoneLevel found = zoneAndExtraLevel(knobLeft, experiment.firstMax, experiment.secondMax);
        experiment.zone = found.zone;
        experiment.extraLevel = found.extraLevel;
    }
    // Also with the generator off, with the extra level last found.
    rightChannel.amplitude.store(microphoneLevel(), std::memory_order_relaxed);
}
