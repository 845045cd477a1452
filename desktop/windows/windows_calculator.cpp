// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/calculator.h"

#include "base/logging.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <windows.h>

QProcessEnvironment userEnvironment(QProcessEnvironment environment)
{
    // Windows hands a program no startup token in its environment; the lab
    // sets nothing there for itself.
    return environment;
}

SystemCalculatorLauncher::SystemCalculatorLauncher(QProcessEnvironment environment)
    : environment_(std::move(environment))
{
}

std::string SystemCalculatorLauncher::findCalculator() const
{
    // The system directory itself, never PATH or the working directory, where
    // anybody could have put a calc.exe of their own.
    wchar_t directory[MAX_PATH];
    const UINT length = GetSystemDirectoryW(directory, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    const QString path =
        QDir(QString::fromWCharArray(directory, static_cast<qsizetype>(length))).filePath(QStringLiteral("calc.exe"));
    return QFileInfo(path).isFile() ? QDir::toNativeSeparators(path).toStdString() : std::string();
}

CalculatorLauncher::Outcome SystemCalculatorLauncher::launch()
{
    const std::string program = findCalculator();
    if (program.empty()) {
        qCWarning(lcCalculator, "No calculator was started: there is no calc.exe in the system directory");
        return Outcome::NotFound;
    }
    QProcess process;
    process.setProgram(QString::fromStdString(program));
    process.setProcessEnvironment(environment_);
    return startDetached(process, program);
}
