#pragma once

#include "controls/controls.h"

#include <QImage>
#include <deque>
#include <functional>
#include <cstdint>
#include <thread>

class Laboratory;
class QLabel;

// The on/off button. Its caption names what a press does («вкл» while off);
// screen readers get its state as a checked toggle besides.
class GeneratorSwitch : public LabButton {
    Q_OBJECT
public:
    GeneratorSwitch(QWidget *bench, const QFont &font);
    bool isOn() const { return on_; }
    void showState(bool on);

private:
    bool on_ = false;
};

// The sound generator: its front panel, the two screens with their readouts,
// and the five buttons that switch it and step its frequency and level.
//
// Switching on asks the sound device whether it answers, on a thread of its
// own: a stalled sound server takes up to a second. The switch and the
// waveform show at once; the tone, or the error box, follows the answer.
// Presses on the bench meanwhile wait for it, and count in their order.
class GeneratorPanel : public QObject {
    Q_OBJECT
public:
    GeneratorPanel(QWidget *bench, Laboratory &lab);
    // Waits for a question still out: it works on the lab.
    ~GeneratorPanel() override;

    PictureControl *frontPanel = nullptr;
    PictureControl *waveformScreen = nullptr;
    QLabel *frequencyReadout = nullptr;
    QLabel *frequencyCaption = nullptr;
    PictureControl *levelMeter = nullptr;
    QLabel *levelReadout = nullptr;
    GeneratorSwitch *generatorSwitch = nullptr;
    QPushButton *levelDown = nullptr;
    QPushButton *levelUp = nullptr;
    QPushButton *frequencyDown = nullptr;
    QPushButton *frequencyUp = nullptr;

    void toggleGenerator();
    void lowerLevel();
    void raiseLevel();
    void lowerFrequency();
    void raiseFrequency();
    // The waveform screen and the level meter.
    void drawWaveform();
    void drawLevelMeter();

    // The frequency readout from the state, as at start.
    void showFrequency();
    // The piston has moved: the microphone's level, its readout, the tone and the meter follow.
    void pistonMovedTo(std::int32_t knobLeft);

    // From «вкл» until the sound device has answered.
    bool awaitingSoundDevice() const { return awaiting_; }
    // The window is closing: the answer still to come opens no box and starts no tone.
    void dropSoundDeviceAnswer();

signals:
    // The sound device answered «вкл», whether or not the answer was still wanted.
    void soundDeviceAnswered(bool answers);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void askSoundDevice();
    void takeSoundDeviceAnswer(unsigned question, bool answers);
    void holdInput(bool held);
    // True when the press must wait for the answer; it is kept to be made then.
    bool heldForTheAnswer(void (GeneratorPanel::*press)());
    void replayHeldInput();

    QWidget *bench_;
    Laboratory &lab_;
    QImage waveformBitmap_;
    std::thread question_;
    // Numbers the questions, so that a dropped one's late answer is told apart.
    unsigned questionNumber_ = 0;
    bool awaiting_ = false;
    std::deque<std::function<void()>> heldInput_;
};
