#pragma once

#include "controls/controls.h"

class QLabel;

extern const QString kInstructionsFirst;
extern const QString kInstructionsSecond;

// The title page: the name of the work and a picture of sound waves.
class TitlePage : public PageControl {
    Q_OBJECT
public:
    explicit TitlePage(QWidget *window);

    QLabel *workTitle = nullptr;
    FrameBox *titleFrame = nullptr;
    ShapeControl *titleBox = nullptr;
    PictureControl *titleLettering = nullptr;
    PictureControl *soundWaves = nullptr;
};

// The instructions page: how the experiment is done.
class InstructionsPage : public PageControl {
    Q_OBJECT
public:
    explicit InstructionsPage(QWidget *window);

    FrameBox *instructionsFrame = nullptr;
    QLabel *firstPart = nullptr;
    QLabel *secondPart = nullptr;
};
