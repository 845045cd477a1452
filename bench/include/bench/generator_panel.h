// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "controls/controls.h"

#include <QImage>
#include <QList>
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

    // The switch, then the level's and the frequency's buttons, in the order Tab visits them.
    QList<QWidget *> tabOrder() const;
    // Puts the buttons over whatever the bench made after them.
    void raiseButtons();

    // The waveform screen and the level meter.
    void drawWaveform();
    void drawLevelMeter();
    // What the level readout shows; with the generator off it keeps its last number.
    QString levelReading() const;

    // The piston has moved: the microphone's level, its readout, the tone and the meter follow.
    void pistonMovedTo(std::int32_t knobLeft);

    // From «вкл» until the sound device has answered.
    bool awaitingSoundDevice() const { return awaiting_; }
    // The window is closing: the answer still to come opens no box and starts no tone.
    void dropSoundDeviceAnswer();

signals:
    // The sound device answered «вкл», whether or not the answer was still wanted.
    void soundDeviceAnswered(bool answers);
    // A frequency or a level button was pressed, after the panel took the press.
    void frequencyPressed();
    void levelPressed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void toggleGenerator();
    void lowerLevel();
    void raiseLevel();
    void lowerFrequency();
    void raiseFrequency();
    // The frequency readout from the state.
    void showFrequency();

    void askSoundDevice();
    void takeSoundDeviceAnswer(unsigned question, bool answers);
    void holdInput(bool held);
    // True when the press must wait for the answer; it is kept to be made then.
    bool heldForTheAnswer(void (GeneratorPanel::*press)());
    void replayHeldInput();

    QWidget *bench_;
    Laboratory &lab_;
    PictureControl *waveformScreen_ = nullptr;
    QLabel *frequencyReadout_ = nullptr;
    PictureControl *levelMeter_ = nullptr;
    QLabel *levelReadout_ = nullptr;
    GeneratorSwitch *generatorSwitch_ = nullptr;
    QPushButton *levelDown_ = nullptr;
    QPushButton *levelUp_ = nullptr;
    QPushButton *frequencyDown_ = nullptr;
    QPushButton *frequencyUp_ = nullptr;
    QImage waveformBitmap_;
    std::thread question_;
    // Numbers the questions, so that a dropped one's late answer is told apart.
    unsigned questionNumber_ = 0;
    bool awaiting_ = false;
    std::deque<std::function<void()>> heldInput_;
};
