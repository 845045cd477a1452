// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "lab/experiment_state.h"
#include "base/random.h"
#include "base/worker_thread.h"
#include "sound/channel_settings.h"

#include <cstdint>
#include <memory>

class WaveOut;

// Everything the experiment knows, for as long as the window lives: the
// state the handlers read and write, the two channels the tone worker plays,
// the worker itself and the random generator. The steps here are what the
// bench's handlers do to that state, without any widget.
class Laboratory {
public:
    explicit Laboratory(WaveOut &waveOut);
    // Releases the worker, waiting for it if it still plays.
    ~Laboratory();
    Laboratory(const Laboratory &) = delete;
    Laboratory &operator=(const Laboratory &) = delete;

    ExperimentState experiment;
    ChannelSettings leftChannel;
    // The tone plays on this one.
    ChannelSettings rightChannel;
    // The tone worker last started, kept after it ends until it is released.
    std::unique_ptr<Worker> toneWorker;
    // How the tone worker's thread is started; a test may put in one that fails.
    ThreadStarter threadStarter = startJThread;
    RandomGenerator random;

    // Frequency steps; true when the frequency moved and the maxima were placed anew.
    bool stepFrequencyDown();
    bool stepFrequencyUp();
    // Level steps; the tone gets the generator's level alone.
    void stepLevelDown();
    void stepLevelUp();

    // Whether the sound output can be opened right now; one that takes
    // longer than about a second to open counts as not answering.
    bool soundDeviceAnswers();
    // Releases the previous worker, sets both channels up from the state and
    // starts a new worker. Throws ThreadCreationError when its thread can't be
    // created; no worker exists then, and a later call may succeed.
    void startTone();
    // Asks the worker to stop, without waiting for it.
    void stopTone();
    // Waits for the worker to end and frees it.
    void releaseTone();

    // The knob's left edge has moved to knobLeft: with the generator on, the
    // zone and extra level follow it; the tone's amplitude takes the level.
    void knobMovedTo(std::int32_t knobLeft);
    // What the microphone's readout shows.
    std::int32_t microphoneLevel() const { return experiment.baseLevel + experiment.extraLevel; }

private:
    void placeMaxima(std::int32_t firstMaxBase, std::int32_t spread);

    WaveOut &waveOut_;
};
