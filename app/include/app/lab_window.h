#pragma once

#include "lab/laboratory.h"
#include "display/display_mode.h"

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

class QPushButton;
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

    std::uint16_t savedScreenWidth = 0;
    std::uint16_t savedScreenHeight = 0;

    TitlePage *titlePage = nullptr;
    InstructionsPage *instructionsPage = nullptr;
    ExperimentPage *experimentPage = nullptr;
    QPushButton *instructionsButton = nullptr;
    QPushButton *experimentButton = nullptr;
    QPushButton *calculatorButton = nullptr;
    QPushButton *titleButton = nullptr;
    QPushButton *closeButton = nullptr;

    void startUp();
    void shutDown();
    void showInstructions();
    void showExperiment();
    void startCalculator();
    void showTitle();
    void closeLab();
    void setScreenResolution(std::uint16_t width, std::uint16_t height);

    // A screen reader started or stopped: the lab's own voice follows it,
    // unless the student chose by hand.
    void screenReaderChanged(bool running);
    // The student's key: the voice on or off, whatever the screen reader does.
    void toggleVoicing();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void showPage(QWidget *page);
    void setVoicing(bool on);

    PlatformServices services_;
    Laboratory lab_;
    bool destroyed_ = false;
    std::unique_ptr<SpeechOutput> speech_;
    bool voicingChosenByHand_ = false;
};
