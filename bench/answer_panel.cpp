// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/answer_panel.h"

#include "lab/experiment_rules.h"
#include "lab/experiment_state.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <limits>

namespace {
const QColor kGreen(0, 128, 0);

AnswerField *answerField(QWidget *parent, int left, int top, const QFont &font)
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

AnswerPanel::AnswerPanel(QWidget *page, const ExperimentState &state) : FrameBox(page, 16, 504, 977, 105), state_(state)
{
    setObjectName(QStringLiteral("GroupBox4"));
    const QFont font = arialFont(16, true, true);
    // A line edit lays out its text as it is made, in the font it inherits:
    // the window's default would cost a family lookup of its own for nothing.
    setFont(font);
    // Created in drawing order.
    QLabel *firstMaxLabel = fittedLabel(this, 6, 12, QStringLiteral("Позиция первого максимума"), font);
    QLabel *firstMaxUnit = fittedLabel(this, 317, 12, QStringLiteral("см"), font);
    QLabel *secondMaxUnit = fittedLabel(this, 317, 44, QStringLiteral("см"), font);
    QLabel *wavelengthLabel = fittedLabel(this, 422, 12, QStringLiteral("Длина звуковой волны"), font);
    QLabel *referenceLabel = fittedLabel(this, 422, 44, QStringLiteral("Проверка"), font);
    QLabel *wavelengthUnit = fittedLabel(this, 685, 12, QStringLiteral("см"), font);
    QLabel *referenceUnit = fittedLabel(this, 685, 44, QStringLiteral("см"), font);
    QLabel *secondMaxLabel = fittedLabel(this, 6, 44, QStringLiteral("Позиция второго максимума"), font);
    checkButton_ = pushButton(this, 720, 10, 120, 26, QStringLiteral("Проверить"), font);
    resetButton_ = pushButton(this, 720, 42, 120, 26, QStringLiteral("Сброс"), font);
    firstMaxField_ = answerField(this, 256, 7, font);
    secondMaxField_ = answerField(this, 256, 39, font);
    wavelengthField_ = answerField(this, 624, 7, font);
    referenceField_ = answerField(this, 624, 39, font);
    setTextColour(referenceField_, QPalette::Text, kGreen);

    const std::pair<QWidget *, const char *> names[] = {
        {firstMaxLabel, "Label13"},   {firstMaxUnit, "Label5"},    {secondMaxUnit, "Label6"},
        {wavelengthLabel, "Label12"}, {referenceLabel, "Label14"}, {wavelengthUnit, "Label2"},
        {referenceUnit, "Label15"},   {secondMaxLabel, "Label4"},  {checkButton_, "Button6"},
        {resetButton_, "Button7"},    {firstMaxField_, "Ed_a"},    {secondMaxField_, "Ed_b"},
        {wavelengthField_, "Ed_v"},   {referenceField_, "Ed_o"},
    };
    for (const auto &[control, objectName] : names)
        control->setObjectName(QString::fromLatin1(objectName));
    // The buttons are named by their captions, which Qt reads itself.
    checkButton_->setAccessibleDescription(QStringLiteral("Показать контрольную длину волны"));
    resetButton_->setAccessibleDescription(QStringLiteral("Очистить поля и вернуть поршень в начало"));
    firstMaxField_->setAccessibleName(QStringLiteral("Позиция первого максимума, сантиметры"));
    secondMaxField_->setAccessibleName(QStringLiteral("Позиция второго максимума, сантиметры"));
    wavelengthField_->setAccessibleName(QStringLiteral("Длина звуковой волны, сантиметры"));
    referenceField_->setAccessibleName(QStringLiteral("Проверка: контрольная длина волны, сантиметры"));
    // Screen readers read a labelled field by its label; the unit comes after.
    for (QLineEdit *field : {firstMaxField_, secondMaxField_, wavelengthField_, referenceField_})
        field->setAccessibleDescription(QStringLiteral("в сантиметрах"));

    connect(checkButton_, &QPushButton::clicked, this, &AnswerPanel::showReference);
    connect(resetButton_, &QPushButton::clicked, this, &AnswerPanel::clearAnswers);
    // Each field is labelled by the words before it, for screen readers.
    firstMaxLabel->setBuddy(firstMaxField_);
    secondMaxLabel->setBuddy(secondMaxField_);
    wavelengthLabel->setBuddy(wavelengthField_);
    referenceLabel->setBuddy(referenceField_);
}

QList<QWidget *> AnswerPanel::tabOrder() const
{
    return {checkButton_, resetButton_, firstMaxField_, secondMaxField_, wavelengthField_, referenceField_};
}

void AnswerField::keyPressEvent(QKeyEvent *event)
{
    // Keys that type no character (arrows, Delete, Home, End, Tab) pass unfiltered.
    const QString typed = event->text();
    if (typed.isEmpty() || event->key() == Qt::Key_Delete || event->key() == Qt::Key_Tab
        || event->key() == Qt::Key_Backtab) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    switch (answerKeyVerdict(typed.front(), text())) {
    case KeyVerdict::Pass:
        QLineEdit::keyPressEvent(event);
        return;
    case KeyVerdict::ReplaceWithComma:
        insert(QStringLiteral(","));
        break;
    case KeyVerdict::Discard:
        break;
    }
    event->accept();
}

void AnswerPanel::showReference()
{
    referenceField_->setText(referenceWavelengthText(state_.frequency, QLocale()));
    emit referenceShown(referenceField_->text());
}

void AnswerPanel::clearAnswers()
{
    for (QLineEdit *field : {firstMaxField_, secondMaxField_, wavelengthField_, referenceField_})
        field->setText(QString());
    emit answersCleared();
}
