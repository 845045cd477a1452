// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/title_pages.h"

#include <QLabel>

namespace {
QLabel *instructionLabel(QWidget *parent, int left, int top, int width, int height, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setGeometry(left, top, width, height);
    label->setFont(arialFont(16, true));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // It takes the focus, so a screen reader reads it as the page opens and
    // on Tab. No text cursor: it would blink in the text for everyone.
    label->setFocusPolicy(Qt::StrongFocus);
    return label;
}

// The title bar colour of an active window; styles without one get a plain blue.
QColor activeCaptionColour(const QPalette &palette)
{
    const QColor highlight = palette.color(QPalette::Active, QPalette::Highlight);
    if (highlight == palette.color(QPalette::Window) || highlight.saturation() < 40)
        return QColor(0, 84, 227);
    return highlight;
}
} // namespace

const QString kInstructionsFirst =
    QStringLiteral("     В прозрачной цилиндрической трубке из органического стекла, закреплённой в штативах, "
                   "свободно и с малым трением перемещается поршень. Положение поршня отсчитывают по шкале. "
                   "Поршень соединён штоком с рукояткой.\n"
                   "В начале опыта поршень отводят влево. Однополюсные вилки громкоговорителя вставляют "
                   "в выходные гнёзда звукового генератора. Ручками, обозначенными надписью «ЧАСТОТА», "
                   "устанавливают нужную частоту и увеличивают уровень выходного сигнала до тех пор, пока звук "
                   "не станет хорошо слышен во всём классе.\n"
                   "Включают звуковой генератор. В трубке образуется стоячая волна — результат сложения прямой "
                   "звуковой волны, идущей от громкоговорителя, и волны, отражённой от поршня.\n"
                   "Поршень перемещают вправо до тех пор, пока сигнал на выходе микрофона не достигнет "
                   "максимума. Положение поршня измеряют по шкале и записывают.\n"
                   "Поршень перемещают дальше вправо и останавливают там, где уровень сигнала на выходе "
                   "усилителя снова достигает максимума.");

const QString kInstructionsSecond =
    QStringLiteral("     Новое положение поршня отсчитывают по шкале.\n"
                   "Расстояние между первым и вторым положениями поршня равно половине длины звуковой волны. "
                   "По известной скорости звука в воздухе (330 м/с) вычисляют длину волны и сравнивают её "
                   "с контрольным значением. Оценивают погрешность измерения.");

TitlePage::TitlePage(QWidget *window) : PageControl(window, false)
{
    setObjectName(QStringLiteral("P1"));
    setAccessibleName(QStringLiteral("Титульная страница"));
    setGeometry(0, 0, 992, 617);
    auto *workTitle = new QLabel(QStringLiteral("Лабораторная работа"), this);
    workTitle->setFont(arialFont(21, false));
    workTitle->move(144, 16);
    workTitle->adjustSize();

    auto *titleFrame = new FrameBox(this, 8, 104, 977, 385);
    auto *titleBox = new ShapeControl(titleFrame, 32, 8, 510, 149, activeCaptionColour(palette()), 1, Qt::white);
    auto *titleLettering = new PictureControl(titleFrame, 552, 10, 375, 80);
    titleLettering->loadSvg(QStringLiteral(":/wavelength-lab/title_lettering.svg"));
    auto *soundWaves = new PictureControl(titleFrame, 37, 13, 500, 139);
    soundWaves->loadSvg(QStringLiteral(":/wavelength-lab/sound_waves.svg"));

    workTitle->setObjectName(QStringLiteral("Label1"));
    titleFrame->setObjectName(QStringLiteral("GroupBox2"));
    titleBox->setObjectName(QStringLiteral("Shape1"));
    titleLettering->setObjectName(QStringLiteral("Image1"));
    soundWaves->setObjectName(QStringLiteral("Image2"));
    titleLettering->setAccessibleName(QStringLiteral("Определение длины звуковой волны"));
    soundWaves->setAccessibleName(QStringLiteral("Звуковые волны от движущегося источника"));
}

InstructionsPage::InstructionsPage(QWidget *window) : PageControl(window, false)
{
    setObjectName(QStringLiteral("P2"));
    setAccessibleName(QStringLiteral("Ход работы"));
    setGeometry(0, 0, 992, 617);
    auto *instructionsFrame = new FrameBox(this, 8, 8, 976, 490);
    firstPart_ = instructionLabel(instructionsFrame, 16, 16, 900, 257, kInstructionsFirst);
    secondPart_ = instructionLabel(instructionsFrame, 16, 272, 900, 100, kInstructionsSecond);
    instructionsFrame->setObjectName(QStringLiteral("GroupBox1"));
    firstPart_->setObjectName(QStringLiteral("Label9"));
    secondPart_->setObjectName(QStringLiteral("Label10"));
}

QList<QWidget *> InstructionsPage::tabOrder() const
{
    return {firstPart_, secondPart_};
}

void InstructionsPage::focusFirstControl()
{
    firstPart_->setFocus(Qt::OtherFocusReason);
}
