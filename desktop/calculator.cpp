// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/calculator.h"

#include "base/logging.h"

CalculatorLauncher::Outcome CalculatorLauncher::startDetached(QProcess &process, const std::string &program)
{
    qint64 pid = 0;
    if (!process.startDetached(&pid)) {
        qCWarning(lcCalculator, "%s could not be started: %s", program.c_str(), qPrintable(process.errorString()));
        return Outcome::Failed;
    }
    qCDebug(lcCalculator, "Started %s, process %lld", program.c_str(), static_cast<long long>(pid));
    return Outcome::Started;
}
