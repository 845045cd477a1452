// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <QString>

class QLocale;

inline constexpr std::int32_t kMinFrequency = 400;
inline constexpr std::int32_t kMaxFrequency = 1400;
inline constexpr std::int32_t kFrequencyStep = 50;
inline constexpr std::int32_t kMinLevel = 800;
inline constexpr std::int32_t kLevelStep = 100;
inline constexpr std::int32_t kKnobLeftMin = 250;
inline constexpr std::int32_t kKnobLeftMax = 750;
inline constexpr std::int32_t kKnobTop = 420;
inline constexpr std::int32_t kPistonOffset = 10;
inline constexpr std::int32_t kPistonTop = 336;

// Half the wavelength in millimetres, which is pixels of knob travel.
std::int32_t halfWavelengthPixels(std::int32_t frequency);

struct ZoneLevel {
    std::int32_t zone = 0;
    std::int32_t extraLevel = 0;
};
// The knob's zone relative to the two maxima and the level it adds.
ZoneLevel zoneAndExtraLevel(std::int32_t knobLeft, std::int32_t firstMax, std::int32_t secondMax);

// The level buttons' step rule: 800 is the floor, and 8000 still steps up, to 8100.
std::int32_t levelAfterStepDown(std::int32_t level);
std::int32_t levelAfterStepUp(std::int32_t level);

std::int32_t clampKnobLeft(std::int32_t left);

// The reference wavelength in centimetres, fixed with two decimals in the locale's separator.
QString referenceWavelengthText(std::int32_t frequency, const QLocale &locale);

// What the answer fields do with a typed character.
enum class KeyVerdict { Pass, ReplaceWithComma, Discard };
KeyVerdict answerKeyVerdict(QChar typed, const QString &currentText);

QString frequencyText(std::int32_t frequency);
