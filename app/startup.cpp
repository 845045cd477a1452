// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/startup.h"

#include "app/launch_environment.h"
#include "base/logging.h"
#include "display/display_mode.h"
#include "display/display_scale.h"

#include <QCoreApplication>
#include <QGuiApplication>

std::string helpText(System system)
{
    const bool windows = system == System::Windows;
    std::string text = R"(Usage: wavelength-lab [options]
A virtual school physics lab: the wavelength of sound
(«Определение длины звуковой волны»). It switches the display to 1024x768
)";
    text += windows ? "while it runs and plays a sine tone through Windows' wave output while its\n"
                      "generator is on.\n"
                    : "while it runs and plays a sine tone through ALSA while its generator is on.\n";
    text += R"(
Options:
  -h, --help     Show this help and exit.
  -v, --version  Show the version and exit.

)";
    text += windows ? "Qt's own options, such as -platform or -style, are passed on to Qt.\n"
                    : "Qt's own options, such as -platform or -display, are passed on to Qt.\n";
    text += R"(
What the lab does with the display, the sound, the calculator and other
copies of itself is told on standard error when asked for:
)";
    text += windows ? "  set QT_LOGGING_RULES=wavelength-lab.*=true\n  wavelength-lab\n"
                    : "  QT_LOGGING_RULES='wavelength-lab.*=true' wavelength-lab\n";
    return text;
}

void chooseScale(const LaunchEnvironment &launch, DisplayMode &display,
                 const std::function<WaylandOutput()> &waylandOutput)
{
    constexpr ScreenSize window{992, 669};
    QtPlatformHints hints = launch.platformHints(qtWaylandPluginInstalled());
    if (preferXWayland(hints, launch.currentDesktop, launch.x11Display)) {
        qCDebug(lcDisplay, "GNOME on Wayland: drawing through XWayland, with GNOME's own title bar");
        qputenv("QT_QPA_PLATFORM", "xcb");
        hints.qpaPlatform = "xcb";
    }
    if (qtWillDrawThroughX11(hints)) {
        const ScreenSize planned = display.sizeAfterSwitch(1024, 768);
        const ScreenSize panels = display.panelsReserve();
        const ScreenSize reserve{static_cast<std::uint16_t>(panels.width + kWindowFrame.width),
                                 static_cast<std::uint16_t>(panels.height + kWindowFrame.height)};
        if (planned.width != 0 && planned.height != 0)
            forceQtScaleFactor(labScaleFactor(display.desktopDpi(), planned, window, reserve));
        return;
    }
    const std::string_view platform = launch.qtPlatform();
    if (!(platform.empty() || platform.starts_with("wayland")) || launch.qtScaleFactorSet)
        return;
    const WaylandOutput output = waylandOutput();
    const double factor = waylandScaleFactor(output.modeSize, output.scale, window);
    qCDebug(lcDisplay, "Wayland output %ux%u at scale %d: Qt's scale factor %g", output.modeSize.width,
            output.modeSize.height, output.scale, factor);
    if (factor != 1)
        qputenv("QT_SCALE_FACTOR", std::to_string(factor).c_str());
}

void chooseWindowsScale(DisplayMode &display)
{
    if (display.sizeAfterSwitch(1024, 768) == ScreenSize{1024, 768})
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    else
        QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Round);
}

// The pulse plugin's libpulse takes the names from PULSE_PROP_OVERRIDE_*,
// pipewire-alsa from the properties in PIPEWIRE_ALSA, where the later of two
// equal keys wins: the user's own go after ours. libpulse names the process
// on its streams by itself; pipewire-alsa only on its client, where mixers
// and taskbars that match a stream to its window by process don't look.
void nameTheToneForMixers(const QProcessEnvironment &usersEnvironment)
{
    const QByteArray name = QByteArrayLiteral("Определение длины звуковой волны");
    const QByteArray icon = QByteArrayLiteral("wavelength-lab");
    for (const auto &[variable, value] : {std::pair{"PULSE_PROP_OVERRIDE_application.name", name},
                                          std::pair{"PULSE_PROP_OVERRIDE_application.icon_name", icon}})
        if (!usersEnvironment.contains(QLatin1String(variable)))
            qputenv(variable, value);
    QByteArray usersProperties = usersEnvironment.value(QStringLiteral("PIPEWIRE_ALSA")).toLocal8Bit().trimmed();
    if (usersProperties.startsWith('{') && usersProperties.endsWith('}'))
        usersProperties = usersProperties.mid(1, usersProperties.size() - 2);
    const QByteArray properties =
        QByteArrayLiteral("{ application.name = \"") + name + QByteArrayLiteral("\" application.icon_name = \"") + icon
        + QByteArrayLiteral("\" application.process.id = \"") + QByteArray::number(QCoreApplication::applicationPid())
        + QByteArrayLiteral("\" ") + usersProperties + QByteArrayLiteral(" }");
    qputenv("PIPEWIRE_ALSA", properties);
}
