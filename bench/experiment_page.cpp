// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/experiment_page.h"

#include "bench/accessibility.h"
#include "bench/answer_panel.h"
#include "bench/bench_voice.h"
#include "bench/generator_panel.h"
#include "bench/piston_track.h"
#include "lab/laboratory.h"

#include <QLabel>

namespace {
const QColor kGreen(0, 128, 0);
const QColor kGray(128, 128, 128);

void wire(QWidget *bench, const char *name, int left, int top, int width, int height)
{
    auto *shape = new ShapeControl(bench, left, top, width, height, kGray, 2, Qt::white);
    shape->setObjectName(QString::fromLatin1(name));
}
} // namespace

ExperimentPage::ExperimentPage(QWidget *window, Laboratory &lab) : PageControl(window, true)
{
    installBenchAccessibility();
    setObjectName(QStringLiteral("P3"));
    setAccessibleName(QStringLiteral("Эксперимент"));
    setGeometry(0, 0, 992, 617);
    auto *bench = new FrameBox(this, 8, 8, 976, 490);
    bench->setObjectName(QStringLiteral("GroupBox3"));
    answerPanel_ = new AnswerPanel(this, lab.experiment);

    // Later controls lie over earlier ones. Only the wires overlap another
    // part: they run over the generator's edge and the loudspeaker.
    generator_ = new GeneratorPanel(bench, lab);
    auto *loudspeaker = new PictureControl(bench, 16, 304, 150, 150);
    loudspeaker->loadSvg(QStringLiteral(":/wavelength-lab/loudspeaker.svg"));
    loudspeaker->setObjectName(QStringLiteral("Img_din"));
    loudspeaker->setAccessibleName(QStringLiteral("Громкоговоритель"));
    track_ = new PistonTrack(bench);
    QLabel *soundReminder =
        fittedLabel(bench, 686, 52, QStringLiteral("Не забудьте включить звук !!!"), arialFont(16, true, true));
    soundReminder->setObjectName(QStringLiteral("Label8"));
    setTextColour(soundReminder, QPalette::WindowText, kGreen);

    // From the generator's output down to the loudspeaker.
    wire(bench, "Shape2", 32, 176, 3, 200);
    wire(bench, "Shape3", 16, 160, 3, 225);
    wire(bench, "Shape4", 32, 176, 10, 3);
    wire(bench, "Shape5", 16, 160, 26, 3);
    wire(bench, "Shape6", 16, 382, 42, 3);
    wire(bench, "Shape7", 32, 373, 26, 3);
    auto *microphone = new PictureControl(bench, 864, 224, 67, 177);
    microphone->loadSvg(QStringLiteral(":/wavelength-lab/microphone.svg"));
    microphone->setObjectName(QStringLiteral("Image3"));
    microphone->setAccessibleName(QStringLiteral("Микрофон"));
    // From the microphone back to the generator's input.
    wire(bench, "Shape8", 898, 160, 3, 64);
    wire(bench, "Shape9", 892, 176, 3, 48);
    wire(bench, "Shape10", 389, 160, 510, 3);
    wire(bench, "Shape11", 389, 176, 506, 3);

    // Buttons lie over every picture, label and shape of the bench.
    generator_->raiseButtons();

    // A knob move reaches the microphone's level through the piston.
    connect(track_, &PistonTrack::pistonMoved, generator_, &GeneratorPanel::pistonMovedTo);
    connect(answerPanel_, &AnswerPanel::answersCleared, track_, &PistonTrack::returnToStart);
    connect(generator_, &GeneratorPanel::soundDeviceAnswered, this, &ExperimentPage::soundDeviceAnswered);
    voice_ = new BenchVoice(this, lab, *generator_, *track_, *answerPanel_);
}

void ExperimentPage::showEvent(QShowEvent *event)
{
    track_->drawRuler();
    PageControl::showEvent(event);
}

QList<QWidget *> ExperimentPage::tabOrder() const
{
    // The knob follows the generator's buttons: the bench is worked first,
    // then the readings are written down.
    return generator_->tabOrder() + track_->tabOrder() + answerPanel_->tabOrder();
}

void ExperimentPage::focusFirstControl()
{
    tabOrder().first()->setFocus(Qt::OtherFocusReason);
}

bool ExperimentPage::awaitingSoundDevice() const
{
    return generator_->awaitingSoundDevice();
}

void ExperimentPage::dropSoundDeviceAnswer()
{
    generator_->dropSoundDeviceAnswer();
}

void ExperimentPage::redrawWaveform()
{
    generator_->drawWaveform();
}

void ExperimentPage::redrawLevelMeter()
{
    generator_->drawLevelMeter();
}

void ExperimentPage::speakThrough(SpeechOutput *speech)
{
    voice_->setSpeech(speech);
}

bool ExperimentPage::isVoiced() const
{
    return voice_->isEnabled();
}

void ExperimentPage::setVoiced(bool on, bool announced)
{
    voice_->setEnabled(on, announced);
}

void ExperimentPage::repeatReadouts()
{
    voice_->sayReadouts();
}
