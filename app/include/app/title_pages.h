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

    QLabel *Label1 = nullptr;
    FrameBox *GroupBox2 = nullptr;
    ShapeControl *Shape1 = nullptr;
    PictureControl *Image1 = nullptr;
    PictureControl *Image2 = nullptr;
};

// The instructions page: how the experiment is done.
class InstructionsPage : public PageControl {
    Q_OBJECT
public:
    explicit InstructionsPage(QWidget *window);

    FrameBox *GroupBox1 = nullptr;
    QLabel *Label9 = nullptr;
    QLabel *Label10 = nullptr;
};
