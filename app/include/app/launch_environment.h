// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "desktop/activation.h"
#include "display/display_scale.h"

#include <QProcessEnvironment>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the command line asks of the lab itself. Qt's own options
// (-platform, -display, -style …) are Qt's, and no unknown ones.
struct CommandLineRequest {
    enum class Kind {
        Run,
        Help,
        Version,
        Refused, // an option nobody takes, or one without its value
    };
    Kind kind = Kind::Run;
    std::string error; // why it was refused, as Qt's parser puts it
};

// All the start-up takes from its command line and its environment, read
// once, first thing in main(), before the lab sets anything for itself;
// nothing after that reads them again. An empty string is an unset
// variable or an option not given.
struct LaunchEnvironment {
    CommandLineRequest commandLine;
    // The X display Qt's xcb plugin connects to: the value of -display,
    // else $DISPLAY. The lock, the mode switch and Qt all take it from here.
    std::string x11Display;
    std::string waylandDisplay;    // $WAYLAND_DISPLAY
    std::string runtimeDir;        // $XDG_RUNTIME_DIR
    std::string sessionType;       // $XDG_SESSION_TYPE
    std::string currentDesktop;    // $XDG_CURRENT_DESKTOP
    std::string platformArgument;  // the value of -platform
    std::string qpaPlatform;       // $QT_QPA_PLATFORM
    bool qtScaleFactorSet = false; // $QT_SCALE_FACTOR: the user chose Qt's scale
    // What the launcher gave this start to come to the front with
    // ($XDG_ACTIVATION_TOKEN, $DESKTOP_STARTUP_ID): Qt takes the startup id
    // out of the environment, and a second start hands both on to the first.
    Activation activation;
    // For the programs the lab starts on the user's behalf (the calculator).
    QProcessEnvironment usersEnvironment;

    // This process's.
    static LaunchEnvironment read(int argc, char *argv[]);
    // `arguments` with the program's name first, as argv has it.
    static LaunchEnvironment parse(const std::vector<std::string> &arguments, const QProcessEnvironment &environment);

    // The platform Qt will take: -platform's, else $QT_QPA_PLATFORM's; empty
    // when Qt is to choose.
    std::string_view qtPlatform() const;
    // What decides which platform Qt will draw through; it refers to this.
    QtPlatformHints platformHints(bool waylandPluginInstalled) const;
};

// Answers --help (with `helpText`) and --version, and refuses options nobody
// takes, on standard output and error, before anything touches the lock, the
// display or the sound. Returns the exit status when the program is to end here.
std::optional<int> answerCommandLine(const CommandLineRequest &request, const std::string &helpText);
