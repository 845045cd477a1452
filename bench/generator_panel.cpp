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
    frontPanel = new PictureControl(bench, 40, 8, 350, 190);
    frontPanel->loadSvg(QStringLiteral(":/wavelength-lab/generator.svg"));
    waveformScreen = new PictureControl(bench, 65, 45, 162, 110);
    frequencyReadout = fixedLabel(bench, 72, 45, 81, 18, QStringLiteral("500 Гц"), readoutFont, Qt::AlignLeft);
    setTextColour(frequencyReadout, QPalette::WindowText, Qt::white);
    frequencyCaption =
        fixedLabel(bench, 88, 174, 81, 18, QStringLiteral("ЧАСТОТА"), arialFont(15, true, false), Qt::AlignLeft);
    setTextColour(frequencyCaption, QPalette::WindowText, Qt::white);
    levelMeter = new PictureControl(bench, 257, 64, 105, 97);
    levelReadout =
        fixedLabel(bench, 256, 45, 105, 18, QString::number(lab_.experiment.baseLevel), readoutFont, Qt::AlignHCenter);
    setTextColour(levelReadout, QPalette::WindowText, Qt::white);

    generatorSwitch = new GeneratorSwitch(bench, readoutFont);
    levelDown = pushButton(bench, 312, 172, 25, 22, QStringLiteral("<<"), readoutFont);
    levelUp = pushButton(bench, 342, 172, 25, 22, QStringLiteral(">>"), readoutFont);
    frequencyDown = pushButton(bench, 60, 172, 25, 22, QStringLiteral("<<"), readoutFont);
    frequencyUp = pushButton(bench, 164, 172, 25, 22, QStringLiteral(">>"), readoutFont);

    name(frontPanel, "Img_gen", "Звуковой генератор");
    name(waveformScreen, "Img_graf", "Экран генератора: форма сигнала");
    // The readouts' names are their numbers, so screen readers read those.
    name(frequencyReadout, "Lbl_ton");
    frequencyReadout->setAccessibleDescription(QStringLiteral("Частота генератора"));
    name(frequencyCaption, "Label3");
    name(levelMeter, "Img_ur", "Экран генератора: уровень сигнала микрофона");
    name(levelReadout, "Lbl_lev");
    levelReadout->setAccessibleDescription(QStringLiteral("Уровень сигнала микрофона"));
    // The switch's name is its caption, which changes with it.
    name(generatorSwitch, "Button8");
    describe(generatorSwitch, "Включить или выключить генератор");
    // «<<» and «>>» are no words to say: these read what they change.
    name(levelDown, "Button9", "Уменьшить уровень сигнала");
    name(levelUp, "Button10", "Увеличить уровень сигнала");
    name(frequencyDown, "Button11", "Уменьшить частоту");
    name(frequencyUp, "Button12", "Увеличить частоту");

    connect(generatorSwitch, &QPushButton::clicked, this, &GeneratorPanel::toggleGenerator);
    connect(levelDown, &QPushButton::clicked, this, &GeneratorPanel::lowerLevel);
    connect(levelUp, &QPushButton::clicked, this, &GeneratorPanel::raiseLevel);
    connect(frequencyDown, &QPushButton::clicked, this, &GeneratorPanel::lowerFrequency);
    connect(frequencyUp, &QPushButton::clicked, this, &GeneratorPanel::raiseFrequency);
}

void GeneratorPanel::showFrequency()
{
    frequencyReadout->setText(frequencyText(lab_.experiment.frequency));
}

void GeneratorPanel::lowerFrequency()
{
    if (lab_.stepFrequencyDown())
        showFrequency();
    if (lab_.experiment.generatorOn)
        drawWaveform();
}

void GeneratorPanel::raiseFrequency()
{
    if (lab_.stepFrequencyUp())
        showFrequency();
    if (lab_.experiment.generatorOn)
        drawWaveform();
}

void GeneratorPanel::lowerLevel()
{
    lab_.stepLevelDown();
    levelReadout->setText(QString::number(lab_.experiment.baseLevel));
    drawLevelMeter();
}

void GeneratorPanel::raiseLevel()
{
    lab_.stepLevelUp();
    levelReadout->setText(QString::number(lab_.experiment.baseLevel));
    drawLevelMeter();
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

void GeneratorPanel::toggleGenerator()
{
    if (!lab_.experiment.generatorOn) {
        drawWaveform();
        lab_.experiment.generatorOn = true;
        generatorSwitch->showState(true);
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
        drawLevelMeter();
    } else {
        lab_.experiment.generatorOn = false;
        generatorSwitch->showState(false);
        lab_.stopTone();
    }
}

void GeneratorPanel::pistonMovedTo(std::int32_t knobLeft)
{
    lab_.knobMovedTo(knobLeft);
    if (lab_.experiment.generatorOn)
        levelReadout->setText(QString::number(lab_.microphoneLevel()));
    drawLevelMeter();
}

void GeneratorPanel::drawWaveform()
{
    // The screen keeps its own bitmap, made white on first use.
    if (waveformBitmap_.isNull())
        waveformBitmap_ = blankWaveformImage(waveformScreen->devicePixelRatioF());
    paintWaveform(waveformBitmap_, lab_.experiment.frequency);
    waveformScreen->setPicture(waveformBitmap_);
}

void GeneratorPanel::drawLevelMeter()
{
    const auto randomBelow = [this](std::int32_t n) { return lab_.random.below(n); };
    levelMeter->setPicture(composeLevelMeter(lab_.experiment.generatorOn,
                                             lab_.rightChannel.amplitude.load(std::memory_order_relaxed), randomBelow,
                                             levelMeter->devicePixelRatioF()));
}
