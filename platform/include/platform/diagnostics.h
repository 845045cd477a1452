#pragma once

#include <QLoggingCategory>

// What the lab has to say about the system it runs on, for whoever looks
// after it. Silent unless asked for, e.g.
// QT_LOGGING_RULES='wavelength-lab.*=true' wavelength-lab
Q_DECLARE_LOGGING_CATEGORY(lcDisplay)
Q_DECLARE_LOGGING_CATEGORY(lcSound)
Q_DECLARE_LOGGING_CATEGORY(lcCalculator)
Q_DECLARE_LOGGING_CATEGORY(lcSingleInstance)
