// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/startup.h"
#include "desktop/single_instance.h"

#include <QObject>
#include <functional>
#include <memory>

class CalculatorLauncher;
class DisplayMode;
class LabWindow;
class QApplication;
class SpeechOutput;
class WaveOut;
struct LaunchEnvironment;

// What main()'s start-up takes from the system it runs on, asked for in the
// order main() needs it. app/linux/ and app/windows/ each make one.
class SystemServices {
public:
    virtual ~SystemServices() = default;

    // Whether Qt will find a display to show the window on; without one its
    // GUI would abort the program with advice to reinstall it.
    virtual bool displayToShowOn() const = 0;
    // The one-copy lock of the display the window is shown on (of the
    // session on Windows), not claimed yet.
    virtual std::unique_ptr<SingleInstance> makeLock() const = 0;

    // Once the lock is ours, before Qt exists, which is when Qt takes its
    // platform and its scale: the display mode the window may switch, Qt's
    // scale chosen for it (startup.h), and what else Qt and the sound's
    // plugins are to find in the environment.
    virtual void prepareForQt() = 0;
    // Work that runs alongside Qt's start: begun just before the
    // QApplication is made, waited for once the lab has set up its parts of Qt.
    virtual void startAlongsideQt() {}
    virtual void finishAlongsideQt() {}
    // Once the QApplication exists: what the system adds to it. What that
    // needs lasts as long as the object returned (if any), which is to go
    // before the application does.
    virtual std::unique_ptr<QObject> setUpApplication(QApplication &) { return nullptr; }

    virtual std::unique_ptr<CalculatorLauncher> makeCalculator() const = 0;
    virtual std::unique_ptr<WaveOut> makeWaveOut() const = 0;
    // The display mode the window switches, asked once Qt exists: only Qt
    // knows for sure where it shows the window.
    virtual DisplayMode &windowDisplay() = 0;
    // Where the lab's voice comes from; none leaves it silent.
    virtual std::function<std::unique_ptr<SpeechOutput>()> speechLoader() const { return {}; }

    // The system's ways of asking the lab to end close the window by its
    // normal path, so the tone stops and the display mode is restored.
    virtual void closeOnRequests(LabWindow &window) = 0;
    // Once the window is made, before it is first shown.
    virtual void nameWindow(LabWindow &) {}
    // Once the window is shown: what it follows of the desktop meanwhile,
    // for as long as the object returned (if any) lasts.
    virtual std::unique_ptr<QObject> followTheDesktop(LabWindow &) { return nullptr; }
};

// Made first, before the command line is answered: on Windows that is when
// the lab takes the console it was started from, where the answer goes.
std::unique_ptr<SystemServices> makeSystemServices(const LaunchEnvironment &launch);

// The system this build is for.
extern const System kThisSystem;
