#pragma once

#include <QtGlobal>

class SpeechOutput;

// The speech module's one entry point, which loadSpeechOutput() finds by name: a new output, or
// nullptr when the speech service can't be had. The limit is loadSpeechOutput's unstartedLimit.
extern "C" Q_DECL_EXPORT SpeechOutput *wavelength_lab_create_speech_output(int unstartedLimitMilliseconds);
inline constexpr char kSpeechFactoryName[] = "wavelength_lab_create_speech_output";
