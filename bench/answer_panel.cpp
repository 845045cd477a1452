#include "app/mainUnit.h"

#include "app/controls.h"
#include "bench/bench_rules.h"
#include "bench/experiment_state.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>

bool TForm1::filterAnswerKey(QLineEdit *field, QKeyEvent *event)
{
    // Keys that type no character (arrows, Delete, Home, End, Tab) pass unfiltered.
    const QString typed = event->text();
    if (typed.isEmpty() || event->key() == Qt::Key_Delete || event->key() == Qt::Key_Tab
        || event->key() == Qt::Key_Backtab)
        return false;
    switch (answerKeyVerdict(typed.front(), field->text())) {
    case KeyVerdict::Pass:
        return false;
    case KeyVerdict::ReplaceWithComma:
        field->insert(QStringLiteral(","));
        return true;
    case KeyVerdict::Discard:
        return true;
    }
    return true;
}

bool TForm1::Ed_aKeyPress(QKeyEvent *event) { return filterAnswerKey(Ed_a, event); }
bool TForm1::Ed_bKeyPress(QKeyEvent *event) { return filterAnswerKey(Ed_b, event); }
bool TForm1::Ed_vKeyPress(QKeyEvent *event) { return filterAnswerKey(Ed_v, event); }
bool TForm1::Ed_oKeyPress(QKeyEvent *event) { return filterAnswerKey(Ed_o, event); }

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (watched == Ed_a)
            return Ed_aKeyPress(key);
        if (watched == Ed_b)
            return Ed_bKeyPress(key);
        if (watched == Ed_v)
            return Ed_vKeyPress(key);
        if (watched == Ed_o)
            return Ed_oKeyPress(key);
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::Button6Click()
{
    Ed_o->setText(referenceWavelengthText(Experiment.Frequency, QLocale()));
}

void TForm1::Button7Click()
{
    for (QLineEdit *field : {Ed_a, Ed_b, Ed_v, Ed_o})
        field->setText(QString());
    Img_polz->move(kKnobLeftMin, kKnobTop);
    Img_por->move(kKnobLeftMin - kPistonOffset, kPistonTop);
}
