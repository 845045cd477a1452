// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/logging.h"

// Critical as the floor: a student sees no terminal, and the lab says its
// failures in its own window where they matter.
Q_LOGGING_CATEGORY(lcDisplay, "wavelength-lab.display", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcSound, "wavelength-lab.sound", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcCalculator, "wavelength-lab.calculator", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcSingleInstance, "wavelength-lab.single-instance", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcSpeech, "wavelength-lab.speech", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcScreenReader, "wavelength-lab.screen-reader", QtCriticalMsg)
