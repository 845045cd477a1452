// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "controls/controls.h"

#include <QList>

class QLabel;

extern const QString kInstructionsFirst;
extern const QString kInstructionsSecond;

// The title page: the name of the work and a picture of sound waves.
class TitlePage : public PageControl {
    Q_OBJECT
public:
    explicit TitlePage(QWidget *window);
};

// The instructions page: how the experiment is done.
class InstructionsPage : public PageControl {
    Q_OBJECT
public:
    explicit InstructionsPage(QWidget *window);

    // The two parts of the text, in the order Tab visits them.
    QList<QWidget *> tabOrder() const;
    // The focus goes to the start of the text, as the page opens.
    void focusFirstControl();

private:
    QLabel *firstPart_ = nullptr;
    QLabel *secondPart_ = nullptr;
};
