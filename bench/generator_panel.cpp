// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/generator_panel.h"

#include "lab/experiment_rules.h"
#include "lab/laboratory.h"
#include "readouts/readout_painting.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>

#include <exception>
#include <functional>
#include <memory>
#include <system_error>

namespace {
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

GeneratorPanel::GeneratorPanel(QWidget *bench, Laboratory &lab) : QObject(bench), bench_(bench), lab_(lab)
{
    const QFont readoutFont = arialFont(16, true, true);
    // Created in drawing order: the readouts lie over the screens.
    auto *frontPanel = new PictureControl(bench, 40, 8, 350, 190);
    frontPanel->loadSvg(QStringLiteral(":/wavelength-lab/generator.svg"));
    waveformScreen_ = new PictureControl(bench, 65, 45, 162, 110);
    frequencyReadout_ =
        fixedLabel(bench, 72, 45, 81, 18, frequencyText(lab_.experiment.frequency), readoutFont, Qt::AlignLeft);
    setTextColour(frequencyReadout_, QPalette::WindowText, Qt::white);
    QLabel *frequencyCaption =
        fixedLabel(bench, 88, 174, 81, 18, QStringLiteral("ЧАСТОТА"), arialFont(15, true, false), Qt::AlignLeft);
    setTextColour(frequencyCaption, QPalette::WindowText, Qt::white);
    levelMeter_ = new PictureControl(bench, 257, 64, 105, 97);
    levelReadout_ =
        fixedLabel(bench, 256, 45, 105, 18, QString::number(lab_.experiment.baseLevel), readoutFont, Qt::AlignHCenter);
    setTextColour(levelReadout_, QPalette::WindowText, Qt::white);

    generatorSwitch_ = new GeneratorSwitch(bench, readoutFont);
    levelDown_ = pushButton(bench, 312, 172, 25, 22, QStringLiteral("<<"), readoutFont);
    levelUp_ = pushButton(bench, 342, 172, 25, 22, QStringLiteral(">>"), readoutFont);
    frequencyDown_ = pushButton(bench, 60, 172, 25, 22, QStringLiteral("<<"), readoutFont);
    frequencyUp_ = pushButton(bench, 164, 172, 25, 22, QStringLiteral(">>"), readoutFont);

    name(frontPanel, "Img_gen", "Звуковой генератор");
    name(waveformScreen_, "Img_graf", "Экран генератора: форма сигнала");
    // The readouts' names are their numbers, so screen readers read those.
    name(frequencyReadout_, "Lbl_ton");
    frequencyReadout_->setAccessibleDescription(QStringLiteral("Частота генератора"));
    name(frequencyCaption, "Label3");
    name(levelMeter_, "Img_ur", "Экран генератора: уровень сигнала микрофона");
    name(levelReadout_, "Lbl_lev");
    levelReadout_->setAccessibleDescription(QStringLiteral("Уровень сигнала микрофона"));
    // The switch's name is its caption, which changes with it.
    name(generatorSwitch_, "Button8");
    describe(generatorSwitch_, "Включить или выключить генератор");
    // «<<» and «>>» are no words to say: these read what they change.
    name(levelDown_, "Button9", "Уменьшить уровень сигнала");
    name(levelUp_, "Button10", "Увеличить уровень сигнала");
    name(frequencyDown_, "Button11", "Уменьшить частоту");
    name(frequencyUp_, "Button12", "Увеличить частоту");

    connect(generatorSwitch_, &QPushButton::clicked, this, &GeneratorPanel::toggleGenerator);
    connect(levelDown_, &QPushButton::clicked, this, &GeneratorPanel::lowerLevel);
    connect(levelUp_, &QPushButton::clicked, this, &GeneratorPanel::raiseLevel);
    connect(frequencyDown_, &QPushButton::clicked, this, &GeneratorPanel::lowerFrequency);
    connect(frequencyUp_, &QPushButton::clicked, this, &GeneratorPanel::raiseFrequency);
    // After the handlers, so that whoever listens finds the readouts up to date.
    for (QPushButton *button : {frequencyDown_, frequencyUp_})
        connect(button, &QPushButton::clicked, this, &GeneratorPanel::frequencyPressed);
    for (QPushButton *button : {levelDown_, levelUp_})
        connect(button, &QPushButton::clicked, this, &GeneratorPanel::levelPressed);
}

GeneratorPanel::~GeneratorPanel()
{
    // The lab outlives the panel, but not by much; the wait is a second at most.
    if (question_.joinable())
        question_.join();
}

QList<QWidget *> GeneratorPanel::tabOrder() const
{
    return {generatorSwitch_, levelDown_, levelUp_, frequencyDown_, frequencyUp_};
}

void GeneratorPanel::raiseButtons()
{
    for (QWidget *button : tabOrder())
        button->raise();
}

QString GeneratorPanel::levelReading() const
{
    return levelReadout_->text();
}

void GeneratorPanel::showFrequency()
{
    frequencyReadout_->setText(frequencyText(lab_.experiment.frequency));
}

void GeneratorPanel::lowerFrequency()
{
    if (heldForTheAnswer(&GeneratorPanel::lowerFrequency))
        return;
    if (lab_.stepFrequencyDown())
        showFrequency();
    if (lab_.experiment.generatorOn)
        drawWaveform();
}

void GeneratorPanel::raiseFrequency()
{
    if (heldForTheAnswer(&GeneratorPanel::raiseFrequency))
        return;
    if (lab_.stepFrequencyUp())
        showFrequency();
    if (lab_.experiment.generatorOn)
        drawWaveform();
}

void GeneratorPanel::lowerLevel()
{
    if (heldForTheAnswer(&GeneratorPanel::lowerLevel))
        return;
    lab_.stepLevelDown();
    levelReadout_->setText(QString::number(lab_.experiment.baseLevel));
    drawLevelMeter();
}

void GeneratorPanel::raiseLevel()
{
    if (heldForTheAnswer(&GeneratorPanel::raiseLevel))
        return;
    lab_.stepLevelUp();
    levelReadout_->setText(QString::number(lab_.experiment.baseLevel));
    drawLevelMeter();
}

void GeneratorPanel::toggleGenerator()
{
    if (heldForTheAnswer(&GeneratorPanel::toggleGenerator))
        return;
    if (!lab_.experiment.generatorOn) {
        drawWaveform();
        lab_.experiment.generatorOn = true;
        generatorSwitch_->showState(true);
        askSoundDevice();
    } else {
        lab_.experiment.generatorOn = false;
        generatorSwitch_->showState(false);
        lab_.stopTone();
    }
}

void GeneratorPanel::askSoundDevice()
{
    // A dropped question may still be out; its answer is due within the second.
    if (question_.joinable())
        question_.join();
    const unsigned number = ++questionNumber_;
    holdInput(true);
    const auto answer = [this, number](bool answers) {
        QMetaObject::invokeMethod(
            this, [this, number, answers] { takeSoundDeviceAnswer(number, answers); }, Qt::QueuedConnection);
    };
    Laboratory &lab = lab_;
    try {
        question_ = std::thread([&lab, answer] { answer(lab.soundDeviceAnswers()); });
    } catch (const std::system_error &) {
        // No thread to be had: asked here, and answered as from the thread.
        answer(lab_.soundDeviceAnswers());
    }
}

void GeneratorPanel::takeSoundDeviceAnswer(unsigned question, bool answers)
{
    if (question != questionNumber_)
        return;
    if (question_.joinable())
        question_.join();
    const bool wanted = awaiting_;
    holdInput(false);
    emit soundDeviceAnswered(answers);
    if (!wanted)
        return;
    if (!answers) {
        // The box is modal: what was pressed meanwhile would land under it.
        heldInput_.clear();
        showMessage(QStringLiteral("Ошибка аудиоустройства"));
        return;
    }
    try {
        lab_.startTone();
    } catch (const std::exception &error) {
        heldInput_.clear();
        // Nothing may leave a Qt handler; the lab goes on without a tone.
        showMessage(QString::fromUtf8(error.what()));
        return;
    }
    drawLevelMeter();
    replayHeldInput();
}

void GeneratorPanel::dropSoundDeviceAnswer()
{
    if (awaiting_)
        holdInput(false);
    heldInput_.clear();
}

void GeneratorPanel::holdInput(bool held)
{
    awaiting_ = held;
    // Application-wide, so that the knob is held too; only for that second.
    if (held)
        QCoreApplication::instance()->installEventFilter(this);
    else
        QCoreApplication::instance()->removeEventFilter(this);
}

bool GeneratorPanel::heldForTheAnswer(void (GeneratorPanel::*press)())
{
    // A press that comes as no event, such as a screen reader's press action.
    if (!awaiting_)
        return false;
    heldInput_.push_back([this, press] { (this->*press)(); });
    return true;
}

void GeneratorPanel::replayHeldInput()
{
    // In the order they came; one of them may switch on again and hold the rest.
    while (!awaiting_ && !heldInput_.empty()) {
        const std::function<void()> input = std::move(heldInput_.front());
        heldInput_.pop_front();
        input();
    }
}

bool GeneratorPanel::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        // Moving the focus on is no press.
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab)
            return false;
        break;
    }
    default:
        return false;
    }
    auto *widget = watched->isWidgetType() ? static_cast<QWidget *>(watched) : nullptr;
    if (!widget || !(widget == bench_ || bench_->isAncestorOf(widget)))
        return false;
    // Held, not dropped: every press the student made counts, once the answer is in.
    heldInput_.push_back([receiver = QPointer<QWidget>(widget), copy = std::shared_ptr<QEvent>(event->clone())] {
        if (!receiver)
            return;
        if (copy->isPointerEvent()) {
            // Where the pointer was on the screen: the knob may have moved under it since.
            const auto *mouse = static_cast<const QMouseEvent *>(copy.get());
            const QPointF global = mouse->globalPosition();
            QMouseEvent moved(mouse->type(), receiver->mapFromGlobal(global), receiver->window()->mapFromGlobal(global),
                              global, mouse->button(), mouse->buttons(), mouse->modifiers(), mouse->pointingDevice());
            QCoreApplication::sendEvent(receiver, &moved);
            return;
        }
        QCoreApplication::sendEvent(receiver, copy.get());
    });
    return true;
}

void GeneratorPanel::pistonMovedTo(std::int32_t knobLeft)
{
    lab_.knobMovedTo(knobLeft);
    if (lab_.experiment.generatorOn)
        levelReadout_->setText(QString::number(lab_.microphoneLevel()));
    drawLevelMeter();
}

void GeneratorPanel::drawWaveform()
{
    // The screen keeps its own bitmap, made white on first use.
    if (waveformBitmap_.isNull())
        waveformBitmap_ = blankWaveformImage(waveformScreen_->devicePixelRatioF());
    paintWaveform(waveformBitmap_, lab_.experiment.frequency);
    waveformScreen_->setPicture(waveformBitmap_);
}

void GeneratorPanel::drawLevelMeter()
{
    const auto randomBelow = [this](std::int32_t n) { return lab_.random.below(n); };
    levelMeter_->setPicture(composeLevelMeter(lab_.experiment.generatorOn,
                                              lab_.rightChannel.amplitude.load(std::memory_order_relaxed), randomBelow,
                                              levelMeter_->devicePixelRatioF()));
}
