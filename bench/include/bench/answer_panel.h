// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "controls/controls.h"

#include <QLineEdit>
#include <QList>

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

    // The buttons, then the fields, in the order Tab visits them.
    QList<QWidget *> tabOrder() const;

signals:
    // «Проверить» wrote the reference wavelength, as the field shows it.
    void referenceShown(const QString &reference);
    // «Сброс» emptied the fields: the knob and the piston go back to their start.
    void answersCleared();

private:
    void showReference();
    void clearAnswers();

    const ExperimentState &state_;
    QPushButton *checkButton_ = nullptr;
    QPushButton *resetButton_ = nullptr;
    AnswerField *firstMaxField_ = nullptr;
    AnswerField *secondMaxField_ = nullptr;
    AnswerField *wavelengthField_ = nullptr;
    AnswerField *referenceField_ = nullptr;
};
