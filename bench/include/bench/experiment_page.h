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

    FrameBox *GroupBox3 = nullptr;
    AnswerPanel *GroupBox4 = nullptr;
    GeneratorPanel *generator = nullptr;
    PistonTrack *track = nullptr;
    // Speaks for the bench while a screen reader runs.
    BenchVoice *voice = nullptr;
    PictureControl *Img_din = nullptr;
    QLabel *Label8 = nullptr;
    ShapeControl *Shape2 = nullptr;
    ShapeControl *Shape3 = nullptr;
    ShapeControl *Shape4 = nullptr;
    ShapeControl *Shape5 = nullptr;
    ShapeControl *Shape6 = nullptr;
    ShapeControl *Shape7 = nullptr;
    PictureControl *Image3 = nullptr;
    ShapeControl *Shape8 = nullptr;
    ShapeControl *Shape9 = nullptr;
    ShapeControl *Shape10 = nullptr;
    ShapeControl *Shape11 = nullptr;

    // The page's controls in the order Tab visits them.
    QList<QWidget *> tabOrder() const;
    // Where the work starts: the focus goes there when the page opens.
    QWidget *firstControl() const;

protected:
    void showEvent(QShowEvent *event) override;
};
