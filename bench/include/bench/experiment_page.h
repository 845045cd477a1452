// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "controls/controls.h"

#include <QList>

class AnswerPanel;
class BenchVoice;
class GeneratorPanel;
class Laboratory;
class PistonTrack;
class SpeechOutput;

// The experiment page: the bench, with the generator panel, the loudspeaker,
// the piston track and the microphone joined by their wires, and below it the
// answer panel.
class ExperimentPage : public PageControl {
    Q_OBJECT
public:
    ExperimentPage(QWidget *window, Laboratory &lab);

    // The page's controls in the order Tab visits them.
    QList<QWidget *> tabOrder() const;
    // The focus goes where the work starts, as the page opens.
    void focusFirstControl();

    // From «вкл» until the sound device has answered.
    bool awaitingSoundDevice() const;
    // The window is closing: the answer still to come opens no box and starts no tone.
    void dropSoundDeviceAnswer();

    // The generator's screens drawn anew from the lab's state.
    void redrawWaveform();
    void redrawLevelMeter();

    // The page's own voice, which speaks for the bench while a screen reader
    // runs or the student asks for it; it speaks through speech.
    void speakThrough(SpeechOutput *speech);
    bool isVoiced() const;
    // Announced, the change is said too.
    void setVoiced(bool on, bool announced);
    // The frequency, the level, the knob's reading and on/off, said again.
    void repeatReadouts();

signals:
    // The sound device answered «вкл», whether or not the answer was still wanted.
    void soundDeviceAnswered(bool answers);

protected:
    void showEvent(QShowEvent *event) override;

private:
    AnswerPanel *answerPanel_ = nullptr;
    GeneratorPanel *generator_ = nullptr;
    PistonTrack *track_ = nullptr;
    BenchVoice *voice_ = nullptr;
};
