#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>

class ExperimentPage;
class Laboratory;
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

    BenchVoice(ExperimentPage &page, const Laboratory &lab);

    void setSpeech(SpeechOutput *speech) { speech_ = speech; }
    void setEnabled(bool enabled);
    bool isEnabled() const { return enabled_ && speech_ != nullptr; }

    // Frequency, level, the knob's reading and on/off, on the student's request.
    void sayReadouts();
    // Said even as the voice is turned off, so the student knows why it went quiet.
    void sayVoicingChanged(bool enabled);

    // The texts, for the ear.
    static QString spokenFrequency(std::int32_t hertz);
    static QString spokenLevel(const QString &readout);
    static QString spokenReading(std::int32_t knobLeft);
    static QString spokenCentimetres(const QString &number);

private:
    void say(const QString &text);
    void knobRested();

    ExperimentPage &page_;
    const Laboratory &lab_;
    SpeechOutput *speech_ = nullptr;
    bool enabled_ = false;
    QTimer rest_;
};
