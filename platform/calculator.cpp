#include "platform/calculator.h"
// placeholder, replaced by the calculator work
PathCalculatorLauncher::PathCalculatorLauncher() {}
PathCalculatorLauncher::PathCalculatorLauncher(std::vector<std::string> c) : candidates_(std::move(c)) {}
void PathCalculatorLauncher::launch() {}
std::string PathCalculatorLauncher::findCalculator() const { return {}; }
