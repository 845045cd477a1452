#pragma once

#include "controls/controls.h"

#include <QLineEdit>

class QKeyEvent;
class QLabel;
class QPushButton;
struct ExperimentState;

// A field of the answer panel: a line edit that screen readers read whole.
class AnswerField : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;
};

// Where the student writes the readings down, and the reference wavelength.
class AnswerPanel : public FrameBox {
    Q_OBJECT
public:
    AnswerPanel(QWidget *page, const ExperimentState &state);

    QLabel *Label13 = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *Label6 = nullptr;
    QLabel *Label12 = nullptr;
    QLabel *Label14 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label15 = nullptr;
    QLabel *Label4 = nullptr;
    QPushButton *Button6 = nullptr;
    QPushButton *Button7 = nullptr;
    QLineEdit *Ed_a = nullptr;
    QLineEdit *Ed_b = nullptr;
    QLineEdit *Ed_v = nullptr;
    QLineEdit *Ed_o = nullptr;

    void Button6Click();
    void Button7Click();
    // The four fields share one filter; true when the key was consumed.
    bool Ed_aKeyPress(QKeyEvent *event);
    bool Ed_bKeyPress(QKeyEvent *event);
    bool Ed_vKeyPress(QKeyEvent *event);
    bool Ed_oKeyPress(QKeyEvent *event);

signals:
    // "Сброс" puts the knob and the piston back to their start.
    void pistonReturnRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool filterAnswerKey(QLineEdit *field, QKeyEvent *event);

    const ExperimentState &state_;
};
