#pragma once

#include <string>
#include <vector>

class CalculatorLauncher {
public:
    virtual ~CalculatorLauncher() = default;
    // Starts the calculator detached. A missing program or a failed start
    // leaves the lab as it is, with a warning in wavelength-lab.calculator.
    virtual void launch() = 0;
};

// Starts the first of a fixed list of desktop calculators found on PATH,
// without a shell.
class PathCalculatorLauncher final : public CalculatorLauncher {
public:
    PathCalculatorLauncher();
    explicit PathCalculatorLauncher(std::vector<std::string> candidates);
    void launch() override;
    // The full path that launch() would start, or empty.
    std::string findCalculator() const;

private:
    std::vector<std::string> candidates_;
};
