#include "bench/generator_panel.h"

#include "lab/bench_rules.h"
#include "lab/laboratory.h"
#include "screens/screen_painting.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <future>
#include <system_error>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <exception>

namespace {
void showMessage(const QString &text)
{
    // No parent: the box is centred on the screen, not on the window.
    QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
}

void name(QWidget *control, const char *objectName, const char *accessibleName = nullptr)
{
    control->setObjectName(QString::fromLatin1(objectName));
    if (accessibleName)
        control->setAccessibleName(QString::fromUtf8(accessibleName));
}

// A control's name is what the student sees on it, for those who say what
// they see; what it does goes in the description.
void describe(QWidget *control, const char *description)
{
    control->setAccessibleDescription(QString::fromUtf8(description));
}
} // namespace

GeneratorSwitch::GeneratorSwitch(QWidget *bench, const QFont &font) : LabButton(QStringLiteral("вкл"), bench)
{
    setGeometry(257, 172, 50, 22);
    setFont(font);
}

void GeneratorSwitch::showState(bool on)
{
    on_ = on;
    setText(on ? QStringLiteral("выкл") : QStringLiteral("вкл"));
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

GeneratorPanel::GeneratorPanel(QWidget *bench, Laboratory &lab) : QObject(bench), lab_(lab)
{
    const QFont readoutFont = arialFont(16, true, true);
    // Created in drawing order: the readouts lie over the screens.
    Img_gen = new PictureControl(bench, 40, 8, 350, 190);
    Img_gen->loadSvg(QStringLiteral(":/wavelength-lab/generator.svg"));
    Img_graf = new PictureControl(bench, 65, 45, 162, 110);
    Lbl_ton = fixedLabel(bench, 72, 45, 81, 18, QStringLiteral("500 Гц"), readoutFont, Qt::AlignLeft);
    setTextColour(Lbl_ton, QPalette::WindowText, Qt::white);
    Label3 = fixedLabel(bench, 88, 174, 81, 18, QStringLiteral("ЧАСТОТА"), arialFont(15, true, false),
                        Qt::AlignLeft);
    setTextColour(Label3, QPalette::WindowText, Qt::white);
    Img_ur = new PictureControl(bench, 257, 64, 105, 97);
    Lbl_lev = fixedLabel(bench, 256, 45, 105, 18, QString::number(lab_.Experiment.BaseLevel), readoutFont,
                         Qt::AlignHCenter);
    setTextColour(Lbl_lev, QPalette::WindowText, Qt::white);

    Button8 = new GeneratorSwitch(bench, readoutFont);
    Button9 = pushButton(bench, 312, 172, 25, 22, QStringLiteral("<<"), readoutFont);
    Button10 = pushButton(bench, 342, 172, 25, 22, QStringLiteral(">>"), readoutFont);
    Button11 = pushButton(bench, 60, 172, 25, 22, QStringLiteral("<<"), readoutFont);
    Button12 = pushButton(bench, 164, 172, 25, 22, QStringLiteral(">>"), readoutFont);

    name(Img_gen, "Img_gen", "Звуковой генератор");
    name(Img_graf, "Img_graf", "Экран генератора: форма сигнала");
    // The readouts' names are their numbers, so screen readers read those.
    name(Lbl_ton, "Lbl_ton");
    Lbl_ton->setAccessibleDescription(QStringLiteral("Частота генератора"));
    name(Label3, "Label3");
    name(Img_ur, "Img_ur", "Экран генератора: уровень сигнала микрофона");
    name(Lbl_lev, "Lbl_lev");
    Lbl_lev->setAccessibleDescription(QStringLiteral("Уровень сигнала микрофона"));
    // The switch's name is its caption, which changes with it.
    name(Button8, "Button8");
    describe(Button8, "Включить или выключить генератор");
    // «<<» and «>>» are no words to say: these read what they change.
    name(Button9, "Button9", "Уменьшить уровень сигнала");
    name(Button10, "Button10", "Увеличить уровень сигнала");
    name(Button11, "Button11", "Уменьшить частоту");
    name(Button12, "Button12", "Увеличить частоту");

    connect(Button8, &QPushButton::clicked, this, &GeneratorPanel::Button8Click);
    connect(Button9, &QPushButton::clicked, this, &GeneratorPanel::Button9Click);
    connect(Button10, &QPushButton::clicked, this, &GeneratorPanel::Button10Click);
    connect(Button11, &QPushButton::clicked, this, &GeneratorPanel::Button11Click);
    connect(Button12, &QPushButton::clicked, this, &GeneratorPanel::Button12Click);
}

void GeneratorPanel::showFrequency()
{
    Lbl_ton->setText(frequencyText(lab_.Experiment.Frequency));
}

void GeneratorPanel::Button11Click()
{
    if (lab_.stepFrequencyDown())
        showFrequency();
    if (lab_.Experiment.GeneratorOn == 1)
        Graf();
}

void GeneratorPanel::Button12Click()
{
    if (lab_.stepFrequencyUp())
        showFrequency();
    if (lab_.Experiment.GeneratorOn == 1)
        Graf();
}

void GeneratorPanel::Button9Click()
{
    lab_.stepLevelDown();
    Lbl_lev->setText(QString::number(lab_.Experiment.BaseLevel));
    urov();
}

void GeneratorPanel::Button10Click()
{
    lab_.stepLevelUp();
    Lbl_lev->setText(QString::number(lab_.Experiment.BaseLevel));
    urov();
}

bool GeneratorPanel::askSoundDevice()
{
    // A stalled sound server keeps the answer for up to a second. Meanwhile
    // the window keeps painting and answering the desktop; the student's
    // input waits until the answer is in.
    std::future<bool> answer;
    try {
        answer = std::async(std::launch::async, [this] { return lab_.soundDeviceAnswers(); });
    } catch (const std::system_error &) {
        return lab_.soundDeviceAnswers();
    }
    while (answer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 5);
    return answer.get();
}

void GeneratorPanel::Button8Click()
{
    if (lab_.Experiment.GeneratorOn == 0) {
        Graf();
        lab_.Experiment.GeneratorOn = 1;
        Button8->showState(true);
        if (!askSoundDevice()) {
            showMessage(QStringLiteral("Ошибка аудиоустройства"));
            return;
        }
        try {
            lab_.startTone();
        } catch (const std::exception &error) {
            // Nothing may leave a Qt handler; the lab goes on without a tone.
            showMessage(QString::fromUtf8(error.what()));
            return;
        }
        urov();
    } else {
        lab_.Experiment.GeneratorOn = 0;
        Button8->showState(false);
        lab_.stopTone();
    }
}

void GeneratorPanel::pistonMovedTo(std::int32_t knobLeft)
{
    lab_.knobMovedTo(knobLeft);
    if (lab_.Experiment.GeneratorOn == 1)
        Lbl_lev->setText(QString::number(lab_.microphoneLevel()));
    urov();
}

void GeneratorPanel::Graf()
{
    // The screen keeps its own bitmap, made white on first use.
    if (waveformBitmap_.isNull())
        waveformBitmap_ = blankWaveformImage(Img_graf->devicePixelRatioF());
    paintWaveform(waveformBitmap_, lab_.Experiment.Frequency);
    Img_graf->setPicture(waveformBitmap_);
}

void GeneratorPanel::urov()
{
    const auto randomBelow = [this](std::int32_t n) { return lab_.Random.RandomInt(n); };
    Img_ur->setPicture(composeLevelMeter(lab_.Experiment.GeneratorOn == 1,
                                         lab_.Channel2.Amplitude.load(std::memory_order_relaxed), randomBelow,
                                         Img_ur->devicePixelRatioF()));
}
