// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "lab/laboratory.h"
#include "display/display_mode.h"

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

class CalculatorLauncher;
class ExperimentPage;
class InstructionsPage;
class SpeechOutput;
class TitlePage;
class WaveOut;

// What the window needs from the system, injected so tests can use fakes.
struct PlatformServices {
    DisplayMode &display;
    CalculatorLauncher &calculator;
    WaveOut &waveOut;
    // Called when the lab first has something to say; none, or a null
    // result, leaves it silent.
    std::function<std::unique_ptr<SpeechOutput>()> loadSpeech = {};
};

// The lab's one window: the three pages and the row of buttons under them.
// It owns the experiment's state for as long as it lives.
class LabWindow : public QWidget {
    Q_OBJECT
public:
    explicit LabWindow(PlatformServices services);
    ~LabWindow() override;

    // Shows the window centred on the screen as it is after the mode switch.
    void showCentred();

    Laboratory &lab() { return lab_; }

    // Releases the tone and puts the display back as it was; once, whether
    // the window's end or the application's comes first.
    void shutDown();

    // What the bottom row's page buttons do.
    void showTitle();
    void showInstructions();
    void showExperiment();

    // A screen reader started or stopped: the lab's own voice follows it,
    // unless the student chose by hand.
    void screenReaderChanged(bool running);
    // The student's key: the voice on or off, whatever the screen reader does.
    void toggleVoicing();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void startUp();
    void startCalculator();
    void closeLab();
    void setScreenResolution(std::uint16_t width, std::uint16_t height);
    void showPage(QWidget *page);
    void setVoicing(bool on, bool announced);

    PlatformServices services_;
    Laboratory lab_;
    bool destroyed_ = false;
    std::unique_ptr<SpeechOutput> speech_;
    bool voicingChosenByHand_ = false;
    std::uint16_t savedScreenWidth_ = 0;
    std::uint16_t savedScreenHeight_ = 0;

    TitlePage *titlePage_ = nullptr;
    InstructionsPage *instructionsPage_ = nullptr;
    ExperimentPage *experimentPage_ = nullptr;
};
