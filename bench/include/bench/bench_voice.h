// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>

class AnswerPanel;
class GeneratorPanel;
class Laboratory;
class PistonTrack;
class SpeechOutput;

// The lab's own voice, for what a screen reader can't say on this desktop:
// a readout after its step, the level once the knob rests, the result. It
// says what the bench shows, in words for the ear ("3,8 сантиметра", not
// "3,8 см"), and is silent until it is given a speech output and enabled.
class BenchVoice : public QObject {
    Q_OBJECT
public:
    // The knob must rest this long before its reading and level are said.
    static constexpr std::chrono::milliseconds kRestDelay{300};

    // It speaks for the panels of one bench, and goes with parent.
    BenchVoice(QObject *parent, const Laboratory &lab, const GeneratorPanel &generator, const PistonTrack &track,
               const AnswerPanel &answers);

    void setSpeech(SpeechOutput *speech) { speech_ = speech; }
    // Announced, the change is said, even as the voice goes off, so that the
    // student knows why it went quiet.
    void setEnabled(bool enabled, bool announced = false);
    bool isEnabled() const { return enabled_ && speech_ != nullptr; }

    // Frequency, level, the knob's reading and on/off, on the student's request.
    void sayReadouts();

    // The texts, for the ear.
    static QString spokenFrequency(std::int32_t hertz);
    static QString spokenLevel(const QString &readout);
    static QString spokenReading(std::int32_t knobLeft);
    static QString spokenCentimetres(const QString &number);

private:
    void say(const QString &text);
    void sayVoicingChanged(bool enabled);
    void knobRested();

    const Laboratory &lab_;
    const GeneratorPanel &generator_;
    const PistonTrack &track_;
    SpeechOutput *speech_ = nullptr;
    bool enabled_ = false;
    QTimer rest_;
};
