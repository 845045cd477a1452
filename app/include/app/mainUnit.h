#pragma once

#include "lab/laboratory.h"
#include "platform/display_mode.h"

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
class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(PlatformServices services);
    ~TForm1() override;

    // Shows the window centred on the screen as it is after the mode switch.
    void showCentred();

    Laboratory &lab() { return lab_; }

    std::uint16_t SavedScreenWidth = 0;
    std::uint16_t SavedScreenHeight = 0;

    TitlePage *P1 = nullptr;
    InstructionsPage *P2 = nullptr;
    ExperimentPage *P3 = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;
    QPushButton *Button3 = nullptr;
    QPushButton *Button4 = nullptr;
    QPushButton *Button5 = nullptr;

    void FormCreate();
    void FormDestroy();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void SetScreenResolution(std::uint16_t width, std::uint16_t height);

    // A screen reader started or stopped: the lab's own voice follows it,
    // unless the student chose by hand.
    void screenReaderChanged(bool running);
    // The student's key: the voice on or off, whatever the screen reader does.
    void toggleVoicing();

private:
    void showPage(QWidget *page);
    void setVoicing(bool on);

    PlatformServices services_;
    Laboratory lab_;
    bool destroyed_ = false;
    std::unique_ptr<SpeechOutput> speech_;
    bool voicingChosenByHand_ = false;
};
