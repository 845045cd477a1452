// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/launch_environment.h"

#include "desktop/calculator.h"

#include <QCommandLineParser>
#include <QStringList>

#include <cstdio>

namespace {
// The options Qt takes out of the command line itself (QGuiApplication,
// QApplication and the X11 plugin), so that they are not taken for unknown.
QList<QCommandLineOption> qtOptions()
{
    QList<QCommandLineOption> options;
    for (const char *name :
         {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon", "qwindowtitle",
          "session", "display", "name", "visual", "geometry", "icon", "title", "style", "stylesheet", "qmljsdebugger"})
        options << QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("value"));
    for (const char *name : {"reverse", "nograb", "dograb", "widgetcount", "testability"})
        options << QCommandLineOption(QString::fromLatin1(name));
    for (QCommandLineOption &option : options)
        option.setFlags(QCommandLineOption::HiddenFromHelp);
    return options;
}

CommandLineRequest readCommandLine(const std::vector<std::string> &arguments)
{
    QStringList list;
    for (const std::string &argument : arguments)
        list << QString::fromLocal8Bit(argument);
    QCommandLineParser parser;
    // Qt's options come with one dash: -platform is one option, not nine.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    parser.addOptions({help, version});
    parser.addOptions(qtOptions());
    if (!parser.parse(list))
        return {CommandLineRequest::Kind::Refused, parser.errorText().toLocal8Bit().toStdString()};
    if (parser.isSet(help))
        return {CommandLineRequest::Kind::Help, {}};
    if (parser.isSet(version))
        return {CommandLineRequest::Kind::Version, {}};
    return {};
}

// The value of Qt's option -name (or --name) as Qt reads it: the argument
// after it, the last one given winning; "-name=value" is not Qt's spelling,
// and Qt leaves it alone.
std::string qtOptionValue(const std::vector<std::string> &arguments, std::string_view name)
{
    std::string value;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        std::string_view option = arguments[i];
        if (option.starts_with("--"))
            option.remove_prefix(1);
        if (option.starts_with('-') && option.substr(1) == name && i + 1 < arguments.size())
            value = arguments[++i];
    }
    return value;
}

std::string variable(const QProcessEnvironment &environment, const char *name)
{
    return environment.value(QLatin1String(name)).toLocal8Bit().toStdString();
}
} // namespace

LaunchEnvironment LaunchEnvironment::read(int argc, char *argv[])
{
    return parse(std::vector<std::string>(argv, argv + argc), QProcessEnvironment::systemEnvironment());
}

LaunchEnvironment LaunchEnvironment::parse(const std::vector<std::string> &arguments,
                                           const QProcessEnvironment &environment)
{
    LaunchEnvironment launch;
    launch.commandLine = readCommandLine(arguments);
    launch.x11Display = qtOptionValue(arguments, "display");
    if (launch.x11Display.empty())
        launch.x11Display = variable(environment, "DISPLAY");
    launch.waylandDisplay = variable(environment, "WAYLAND_DISPLAY");
    launch.runtimeDir = variable(environment, "XDG_RUNTIME_DIR");
    launch.sessionType = variable(environment, "XDG_SESSION_TYPE");
    launch.currentDesktop = variable(environment, "XDG_CURRENT_DESKTOP");
    launch.platformArgument = qtOptionValue(arguments, "platform");
    launch.qpaPlatform = variable(environment, "QT_QPA_PLATFORM");
    launch.qtScaleFactorSet = environment.contains(QStringLiteral("QT_SCALE_FACTOR"));
    launch.activation = {variable(environment, "XDG_ACTIVATION_TOKEN"), variable(environment, "DESKTOP_STARTUP_ID")};
    launch.usersEnvironment = userEnvironment(environment);
    return launch;
}

std::string_view LaunchEnvironment::qtPlatform() const
{
    return !platformArgument.empty() ? platformArgument : qpaPlatform;
}

QtPlatformHints LaunchEnvironment::platformHints(bool waylandPluginInstalled) const
{
    return {platformArgument, qpaPlatform, sessionType, waylandDisplay, waylandPluginInstalled};
}

std::optional<int> answerCommandLine(const CommandLineRequest &request, const std::string &helpText)
{
    switch (request.kind) {
    case CommandLineRequest::Kind::Run:
        return std::nullopt;
    case CommandLineRequest::Kind::Help:
        std::fputs(helpText.c_str(), stdout);
        return 0;
    case CommandLineRequest::Kind::Version:
        std::puts("wavelength-lab " WAVELENGTH_VERSION);
        return 0;
    case CommandLineRequest::Kind::Refused:
        std::fprintf(stderr, "wavelength-lab: %s\nTry 'wavelength-lab --help'.\n", request.error.c_str());
        return 2;
    }
    return 2;
}
