// SPDX-License-Identifier: GPL-3.0-or-later
#include "lab/experiment_rules.h"

#include "base/rounding.h"

#include <QLocale>
#include <algorithm>
#include <cstdlib>

std::int32_t halfWavelengthPixels(std::int32_t frequency)
{
    return roundHalfEven(330.0L / static_cast<long double>(frequency) * 500.0L);
}

ZoneLevel zoneAndExtraLevel(std::int32_t knobLeft, std::int32_t firstMax, std::int32_t secondMax)
{
    const std::int32_t l = knobLeft;
    // Tested in this order, a later match replacing an earlier one.
    ZoneLevel result;
    if (l < firstMax)
        result = {0, 0};
    if (firstMax - 20 <= l && l < firstMax)
        result = {1, 400 * std::abs(std::abs(firstMax - l) - 20)};
    if (firstMax <= l && l < firstMax + 20)
        result = {2, 400 * std::abs(std::abs(l - firstMax) - 20)};
    if (firstMax + 20 <= l && l < secondMax - 20)
        result = {3, 0};
    if (secondMax - 20 <= l && l < secondMax)
        result = {4, 400 * std::abs(std::abs(secondMax - l) - 20)};
    if (secondMax <= l && l < secondMax + 20)
        result = {5, 400 * std::abs(std::abs(l - secondMax) - 20)};
    if (l >= secondMax + 20)
        result = {6, 0};
    return result;
}

std::int32_t levelAfterStepDown(std::int32_t level)
{
    return level > kMinLevel ? level - kLevelStep : level;
}

std::int32_t levelAfterStepUp(std::int32_t level)
{
    return level <= 8000 ? level + kLevelStep : level;
}

std::int32_t clampKnobLeft(std::int32_t left)
{
    return std::clamp(left, kKnobLeftMin, kKnobLeftMax);
}

QString referenceWavelengthText(std::int32_t frequency, const QLocale &locale)
{
    const double centimetres = static_cast<double>(330.0L / static_cast<long double>(frequency) * 100.0L);
    // The locale's separator, but Latin digits: those are what the student types and compares.
    QString text = QString::number(centimetres, 'f', 2);
    text.replace(QLatin1Char('.'), locale.decimalPoint());
    return text;
}

KeyVerdict answerKeyVerdict(QChar typed, const QString &currentText)
{
    if (typed == QChar(8))
        return KeyVerdict::Pass;
    if (typed >= QLatin1Char('0') && typed <= QLatin1Char('9'))
        return KeyVerdict::Pass;
    if (typed == QLatin1Char('.') || typed == QLatin1Char(',')) {
        // The whole current text counts, not what the typing would replace.
        if (currentText.contains(QLatin1Char(',')))
            return KeyVerdict::Discard;
        return typed == QLatin1Char('.') ? KeyVerdict::ReplaceWithComma : KeyVerdict::Pass;
    }
    return KeyVerdict::Discard;
}

QString frequencyText(std::int32_t frequency)
{
    return QString::number(frequency) + QStringLiteral(" Гц");
}
