#pragma once

#include "controls/controls.h"

#include <QImage>
#include <cstdint>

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
class GeneratorPanel : public QObject {
    Q_OBJECT
public:
    GeneratorPanel(QWidget *bench, Laboratory &lab);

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

private:
    bool askSoundDevice();

    Laboratory &lab_;
    QImage waveformBitmap_;
};
