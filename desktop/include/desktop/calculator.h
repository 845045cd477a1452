// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <optional>
#include <string>
#include <vector>

class CalculatorLauncher {
public:
    enum class Outcome {
        Started,
        NotFound, // none of the calculators is installed
        Failed,   // one was found but would not start
    };
    virtual ~CalculatorLauncher() = default;
    // Starts the calculator detached. A missing program or a failed start
    // leaves the lab as it is, with a warning in wavelength-lab.calculator.
    virtual Outcome launch() = 0;

protected:
    // Starts `process`, made ready for `program`, detached, and says so in
    // wavelength-lab.calculator.
    static Outcome startDetached(QProcess &process, const std::string &program);
};

// The environment the user started the lab with, for the programs the lab
// starts on the user's behalf: `environment` as the lab found it first
// thing in main(), before it set variables meant for itself alone (its
// scale, its name in the mixers). The launcher's startup id is left out: it
// announced the lab, not them.
QProcessEnvironment userEnvironment(QProcessEnvironment environment = QProcessEnvironment::systemEnvironment());

// Starts the first of a fixed list of desktop calculators found on PATH,
// without a shell.
class PathCalculatorLauncher final : public CalculatorLauncher {
public:
    // The calculator gets the lab's environment as it is at the launch.
    PathCalculatorLauncher();
    explicit PathCalculatorLauncher(std::vector<std::string> candidates);
    // The calculator gets exactly `environment`, and is looked for on its PATH.
    explicit PathCalculatorLauncher(QProcessEnvironment environment);
    Outcome launch() override;
    // The full path that launch() would start, or empty.
    std::string findCalculator() const;

private:
    QString searchPath() const;

    std::vector<std::string> candidates_;
    std::optional<QProcessEnvironment> environment_;
};

// Windows: calc.exe from the system directory (System32), nothing searched
// on PATH.
class SystemCalculatorLauncher final : public CalculatorLauncher {
public:
    explicit SystemCalculatorLauncher(QProcessEnvironment environment);
    Outcome launch() override;
    // The full path that launch() would start, or empty when it isn't there.
    std::string findCalculator() const;

private:
    QProcessEnvironment environment_;
};
