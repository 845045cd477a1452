#pragma once

#include <optional>

// Answers --help (with `helpText`) and --version, and refuses options nobody
// takes, before anything touches the lock, the display or the sound. Qt's
// own options (-platform, -display, -style …) are left for Qt. Returns the
// exit status when the program is to end here.
std::optional<int> answerCommandLine(int argc, char *argv[], const char *helpText);
