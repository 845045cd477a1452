#include "bench/bench_voice.h"

#include "bench/answer_panel.h"
#include "bench/experiment_page.h"
#include "bench/generator_panel.h"
#include "bench/piston_track.h"
#include "lab/laboratory.h"
#include "speech/speech.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstdlib>

BenchVoice::BenchVoice(ExperimentPage &page, const Laboratory &lab) : QObject(&page), page_(page), lab_(lab)
{
    rest_.setSingleShot(true);
    rest_.setInterval(kRestDelay);
    connect(&rest_, &QTimer::timeout, this, &BenchVoice::knobRested);

    // Connected after the panels' own handlers, so the readouts are up to date.
    GeneratorPanel *generator = page.generator;
    const auto sayFrequency = [this] { say(spokenFrequency(lab_.experiment.frequency)); };
    const auto sayLevel = [this, generator] { say(spokenLevel(generator->levelReadout->text())); };
    connect(generator->frequencyDown, &QPushButton::clicked, this, sayFrequency);
    connect(generator->frequencyUp, &QPushButton::clicked, this, sayFrequency);
    connect(generator->levelDown, &QPushButton::clicked, this, sayLevel);
    connect(generator->levelUp, &QPushButton::clicked, this, sayLevel);
    // Each step would be one utterance too many; the reading waits for the knob to rest.
    connect(page.track->knob, &PistonKnob::moved, this, [this] {
        if (isEnabled())
            rest_.start();
    });
    AnswerPanel *answers = page.answerPanel;
    connect(answers->checkButton, &QPushButton::clicked, this, [this, answers] {
        say(QStringLiteral("Проверка: ") + spokenCentimetres(answers->referenceField->text()));
    });
    connect(answers->resetButton, &QPushButton::clicked, this,
            [this] { say(QStringLiteral("Поля очищены, поршень в начале")); });
}

void BenchVoice::setEnabled(bool enabled)
{
    enabled_ = enabled;
    if (!enabled)
        rest_.stop();
}

void BenchVoice::say(const QString &text)
{
    if (isEnabled())
        speech_->say(text);
}

void BenchVoice::knobRested()
{
    QString text = spokenReading(page_.track->knob->x());
    if (lab_.experiment.generatorOn)
        text += QStringLiteral(", ") + spokenLevel(page_.generator->levelReadout->text());
    say(text);
}

void BenchVoice::sayReadouts()
{
    const bool on = lab_.experiment.generatorOn;
    say(QStringLiteral("Частота %1, %2, поршень %3, генератор %4")
            .arg(spokenFrequency(lab_.experiment.frequency), spokenLevel(page_.generator->levelReadout->text()),
                 spokenReading(page_.track->knob->x()), on ? QStringLiteral("включён") : QStringLiteral("выключен")));
}

void BenchVoice::sayVoicingChanged(bool enabled)
{
    if (speech_ != nullptr)
        speech_->say(enabled ? QStringLiteral("Озвучивание включено") : QStringLiteral("Озвучивание выключено"));
}

QString BenchVoice::spokenFrequency(std::int32_t hertz)
{
    return QStringLiteral("%1 герц").arg(hertz);
}

QString BenchVoice::spokenLevel(const QString &readout)
{
    return QStringLiteral("уровень ") + readout;
}

QString BenchVoice::spokenReading(std::int32_t knobLeft)
{
    // The comma the student types; a decimal takes the genitive singular.
    const std::int32_t millimetres = PistonKnob::rulerMillimetres(knobLeft);
    const QString number = QStringLiteral("%1,%2").arg(std::abs(millimetres) / 10).arg(std::abs(millimetres) % 10);
    return (millimetres < 0 ? QStringLiteral("минус ") : QString()) + spokenCentimetres(number);
}

QString BenchVoice::spokenCentimetres(const QString &number)
{
    // Said with the comma the student writes, whatever the desktop's locale shows.
    QString comma = number;
    comma.replace(QLatin1Char('.'), QLatin1Char(','));
    return comma + QStringLiteral(" сантиметра");
}
