// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

class SpeechOutput;

// The speech module's one entry point, which loadSpeechOutput() finds by name: a new output, which
// connects to the speech service in the background, or nullptr when Qt's speechd plugin is not
// installed. The limit is loadSpeechOutput's unstartedLimit.
extern "C" Q_DECL_EXPORT SpeechOutput *wavelength_lab_create_speech_output(int unstartedLimitMilliseconds);
inline constexpr char kSpeechFactoryName[] = "wavelength_lab_create_speech_output";
