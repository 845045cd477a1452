#include "bench/answer_panel.h"

#include "lab/bench_rules.h"
#include "lab/experiment_state.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <limits>

namespace {
const QColor kGreen(0, 128, 0);

QLineEdit *answerField(QWidget *parent, int left, int top, const QFont &font)
{
    // The text comes after the font, so it is laid out once, in that font.
    auto *field = new AnswerField(parent);
    field->setGeometry(left, top, 49, 26);
    field->setFont(font);
    field->setText(QStringLiteral("0"));
    field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // No limit of our own: a paste is taken whole.
    field->setMaxLength(std::numeric_limits<int>::max());
    return field;
}
} // namespace

AnswerPanel::AnswerPanel(QWidget *page, const ExperimentState &state)
    : FrameBox(page, 16, 504, 977, 105), state_(state)
{
    setObjectName(QStringLiteral("GroupBox4"));
    const QFont font = arialFont(16, true, true);
    // A line edit lays out its text as it is made, in the font it inherits:
    // the window's default would cost a family lookup of its own for nothing.
    setFont(font);
    // Created in drawing order.
    Label13 = fittedLabel(this, 6, 12, QStringLiteral("Позиция первого максимума"), font);
    Label5 = fittedLabel(this, 317, 12, QStringLiteral("см"), font);
    Label6 = fittedLabel(this, 317, 44, QStringLiteral("см"), font);
    Label12 = fittedLabel(this, 422, 12, QStringLiteral("Длина звуковой волны"), font);
    Label14 = fittedLabel(this, 422, 44, QStringLiteral("Проверка"), font);
    Label2 = fittedLabel(this, 685, 12, QStringLiteral("см"), font);
    Label15 = fittedLabel(this, 685, 44, QStringLiteral("см"), font);
    Label4 = fittedLabel(this, 6, 44, QStringLiteral("Позиция второго максимума"), font);
    Button6 = pushButton(this, 720, 10, 120, 26, QStringLiteral("Проверить"), font);
    Button7 = pushButton(this, 720, 42, 120, 26, QStringLiteral("Сброс"), font);
    Ed_a = answerField(this, 256, 7, font);
    Ed_b = answerField(this, 256, 39, font);
    Ed_v = answerField(this, 624, 7, font);
    Ed_o = answerField(this, 624, 39, font);
    setTextColour(Ed_o, QPalette::Text, kGreen);

    const std::pair<QWidget *, const char *> names[] = {
        {Label13, "Label13"}, {Label5, "Label5"},   {Label6, "Label6"},   {Label12, "Label12"},
        {Label14, "Label14"}, {Label2, "Label2"},   {Label15, "Label15"}, {Label4, "Label4"},
        {Button6, "Button6"}, {Button7, "Button7"}, {Ed_a, "Ed_a"},       {Ed_b, "Ed_b"},
        {Ed_v, "Ed_v"},       {Ed_o, "Ed_o"},
    };
    for (const auto &[control, objectName] : names)
        control->setObjectName(QString::fromLatin1(objectName));
    // The buttons are named by their captions, which Qt reads itself.
    Button6->setAccessibleDescription(QStringLiteral("Показать контрольную длину волны"));
    Button7->setAccessibleDescription(QStringLiteral("Очистить поля и вернуть поршень в начало"));
    Ed_a->setAccessibleName(QStringLiteral("Позиция первого максимума, сантиметры"));
    Ed_b->setAccessibleName(QStringLiteral("Позиция второго максимума, сантиметры"));
    Ed_v->setAccessibleName(QStringLiteral("Длина звуковой волны, сантиметры"));
    Ed_o->setAccessibleName(QStringLiteral("Проверка: контрольная длина волны, сантиметры"));
    // Screen readers read a labelled field by its label; the unit comes after.
    for (QLineEdit *field : {Ed_a, Ed_b, Ed_v, Ed_o})
        field->setAccessibleDescription(QStringLiteral("в сантиметрах"));

    connect(Button6, &QPushButton::clicked, this, &AnswerPanel::Button6Click);
    connect(Button7, &QPushButton::clicked, this, &AnswerPanel::Button7Click);
    for (QLineEdit *field : {Ed_a, Ed_b, Ed_v, Ed_o})
        field->installEventFilter(this);
    // Each field is labelled by the words before it, for screen readers.
    Label13->setBuddy(Ed_a);
    Label4->setBuddy(Ed_b);
    Label12->setBuddy(Ed_v);
    Label14->setBuddy(Ed_o);
}

bool AnswerPanel::filterAnswerKey(QLineEdit *field, QKeyEvent *event)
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

bool AnswerPanel::Ed_aKeyPress(QKeyEvent *event) { return filterAnswerKey(Ed_a, event); }
bool AnswerPanel::Ed_bKeyPress(QKeyEvent *event) { return filterAnswerKey(Ed_b, event); }
bool AnswerPanel::Ed_vKeyPress(QKeyEvent *event) { return filterAnswerKey(Ed_v, event); }
bool AnswerPanel::Ed_oKeyPress(QKeyEvent *event) { return filterAnswerKey(Ed_o, event); }

bool AnswerPanel::eventFilter(QObject *watched, QEvent *event)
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
    return FrameBox::eventFilter(watched, event);
}

void AnswerPanel::Button6Click()
{
    Ed_o->setText(referenceWavelengthText(state_.Frequency, QLocale()));
}

void AnswerPanel::Button7Click()
{
    for (QLineEdit *field : {Ed_a, Ed_b, Ed_v, Ed_o})
        field->setText(QString());
    emit pistonReturnRequested();
}
