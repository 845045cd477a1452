// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/bench_voice.h"

#include "bench/answer_panel.h"
#include "bench/generator_panel.h"
#include "bench/piston_track.h"
#include "lab/laboratory.h"
#include "speech/speech.h"

#include <cstdlib>

BenchVoice::BenchVoice(QObject *parent, const Laboratory &lab, const GeneratorPanel &generator,
                       const PistonTrack &track, const AnswerPanel &answers)
    : QObject(parent), lab_(lab), generator_(generator), track_(track)
{
    rest_.setSingleShot(true);
    rest_.setInterval(kRestDelay);
    connect(&rest_, &QTimer::timeout, this, &BenchVoice::knobRested);

    connect(&generator, &GeneratorPanel::frequencyPressed, this,
            [this] { say(spokenFrequency(lab_.experiment.frequency)); });
    connect(&generator, &GeneratorPanel::levelPressed, this, [this] { say(spokenLevel(generator_.levelReading())); });
    // Each step would be one utterance too many; the reading waits for the knob to rest.
    connect(&track, &PistonTrack::pistonMoved, this, [this] {
        if (isEnabled())
            rest_.start();
    });
    connect(&answers, &AnswerPanel::referenceShown, this,
            [this](const QString &reference) { say(QStringLiteral("Проверка: ") + spokenCentimetres(reference)); });
    // Connected after the page's own answer, so the piston is back when this is said.
    connect(&answers, &AnswerPanel::answersCleared, this,
            [this] { say(QStringLiteral("Поля очищены, поршень в начале")); });
}

void BenchVoice::setEnabled(bool enabled, bool announced)
{
    if (!enabled && announced)
        sayVoicingChanged(false);
    enabled_ = enabled;
    if (!enabled)
        rest_.stop();
    if (enabled && announced && isEnabled())
        sayVoicingChanged(true);
}

void BenchVoice::say(const QString &text)
{
    if (isEnabled())
        speech_->say(text);
}

void BenchVoice::knobRested()
{
    QString text = spokenReading(track_.knobLeft());
    if (lab_.experiment.generatorOn)
        text += QStringLiteral(", ") + spokenLevel(generator_.levelReading());
    say(text);
}

void BenchVoice::sayReadouts()
{
    const bool on = lab_.experiment.generatorOn;
    say(QStringLiteral("Частота %1, %2, поршень %3, генератор %4")
            .arg(spokenFrequency(lab_.experiment.frequency), spokenLevel(generator_.levelReading()),
                 spokenReading(track_.knobLeft()), on ? QStringLiteral("включён") : QStringLiteral("выключен")));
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
