#pragma once

#include "controls/controls.h"

#include <QList>

class AnswerPanel;
class BenchVoice;
class GeneratorPanel;
class Laboratory;
class PistonTrack;

// The experiment page: the bench, with the generator panel, the loudspeaker,
// the piston track and the microphone joined by their wires, and below it the
// answer panel.
class ExperimentPage : public PageControl {
    Q_OBJECT
public:
    ExperimentPage(QWidget *window, Laboratory &lab);

    FrameBox *benchFrame = nullptr;
    AnswerPanel *answerPanel = nullptr;
    GeneratorPanel *generator = nullptr;
    PistonTrack *track = nullptr;
    // Speaks for the bench while a screen reader runs.
    BenchVoice *voice = nullptr;
    PictureControl *loudspeaker = nullptr;
    QLabel *soundReminder = nullptr;
    QList<ShapeControl *> speakerWires;
    PictureControl *microphone = nullptr;
    QList<ShapeControl *> microphoneWires;

    // The page's controls in the order Tab visits them.
    QList<QWidget *> tabOrder() const;
    // Where the work starts: the focus goes there when the page opens.
    QWidget *firstControl() const;

protected:
    void showEvent(QShowEvent *event) override;
};
