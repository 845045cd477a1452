#pragma once

#include "controls/controls.h"

#include <QLineEdit>

class QKeyEvent;
class QLabel;
class QPushButton;
struct ExperimentState;

// A field of the answer panel: a line edit that takes digits and one decimal
// comma (a full stop types the comma), and that screen readers read whole.
class AnswerField : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

// Where the student writes the readings down, and the reference wavelength.
class AnswerPanel : public FrameBox {
    Q_OBJECT
public:
    AnswerPanel(QWidget *page, const ExperimentState &state);

    QLabel *firstMaxLabel = nullptr;
    QLabel *firstMaxUnit = nullptr;
    QLabel *secondMaxUnit = nullptr;
    QLabel *wavelengthLabel = nullptr;
    QLabel *referenceLabel = nullptr;
    QLabel *wavelengthUnit = nullptr;
    QLabel *referenceUnit = nullptr;
    QLabel *secondMaxLabel = nullptr;
    QPushButton *checkButton = nullptr;
    QPushButton *resetButton = nullptr;
    AnswerField *firstMaxField = nullptr;
    AnswerField *secondMaxField = nullptr;
    AnswerField *wavelengthField = nullptr;
    AnswerField *referenceField = nullptr;

    void showReference();
    void clearAnswers();

signals:
    // "Сброс" puts the knob and the piston back to their start.
    void pistonReturnRequested();

private:
    const ExperimentState &state_;
};
