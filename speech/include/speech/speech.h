// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <chrono>
#include <memory>

// Speaks short texts through the desktop's speech service (speech-dispatcher), in Russian.
class SpeechOutput {
public:
    virtual ~SpeechOutput() = default;
    // Queues text. Never cuts off another program's speech (a screen reader's). While an earlier
    // text of ours is still being spoken, only the newest text waits: a newer one replaces it.
    virtual void say(const QString &text) = 0;
};

// How long a text of ours may wait in the speech service's queue without starting before it
// counts as lost. Another program that cancels every client's speech also drops ours unstarted,
// and the service's plugin reports nothing of that; without a limit the lab would fall silent.
inline constexpr std::chrono::milliseconds kUnstartedSpeechLimit{10000};

// Loads the speech module from moduleDirectory (an absolute path) on first call; each call makes
// a new output, to be used and destroyed in the thread that runs the event loop. Keep one at a
// time: Qt's plugin hands each output's progress to all of them. nullptr when the module or Qt's
// speech plugin is missing; then nothing else happens (no message box, no delay).
//
// The call returns at once. The output connects to speech-dispatcher and lists its voices (with
// espeak-ng's 13,000 that is about 1.7 s) in a thread of its own, where it also speaks; texts said
// meanwhile wait, the newest replacing the others. An output whose service can't be had (none
// running, no voice) stays silent for good and says why in the wavelength-lab.speech logging category.
// It reads the program's locale while it starts: don't change it (QLocale::setDefault) meanwhile.
// Destroying it waits up to 2 s for its thread; a thread still stuck in Qt's plugin then finishes
// by itself, without speaking, or ends with the program.
std::unique_ptr<SpeechOutput> loadSpeechOutput(const QString &moduleDirectory,
                                               std::chrono::milliseconds unstartedLimit = kUnstartedSpeechLimit);

// Where the program's module lives: <executable's dir>/../lib/wavelength-lab (both in the build
// tree and installed). Needs the QCoreApplication.
QString speechModuleDirectory();
