// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>

// What the lab has to say about the system it runs on, for whoever looks
// after it: one category per part, all under wavelength-lab. Silent unless
// asked for, e.g.
// QT_LOGGING_RULES='wavelength-lab.*=true' wavelength-lab
Q_DECLARE_LOGGING_CATEGORY(lcDisplay)        // wavelength-lab.display
Q_DECLARE_LOGGING_CATEGORY(lcSound)          // wavelength-lab.sound
Q_DECLARE_LOGGING_CATEGORY(lcCalculator)     // wavelength-lab.calculator
Q_DECLARE_LOGGING_CATEGORY(lcSingleInstance) // wavelength-lab.single-instance
Q_DECLARE_LOGGING_CATEGORY(lcSpeech)         // wavelength-lab.speech
Q_DECLARE_LOGGING_CATEGORY(lcScreenReader)   // wavelength-lab.screen-reader
