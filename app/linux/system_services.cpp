// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/system_services.h"

#include "app/lab_window.h"
#include "app/launch_environment.h"
#include "audio/wave_out.h"
#include "base/logging.h"
#include "desktop/calculator.h"
#include "desktop/linux/display_presence.h"
#include "desktop/linux/font_preload.h"
#include "desktop/linux/single_instance.h"
#include "desktop/linux/termination_signals.h"
#include "desktop/x11/window_identity.h"
#include "display/display_mode.h"
#include "display/display_scale.h"
#include "linux/connection_guards.h"
#include "speech/atspi/screen_reader_watch.h"
#include "speech/speech.h"

#include <QApplication>
#include <QTimer>
#include <chrono>
#include <optional>
#include <unistd.h>

const System kThisSystem = System::Linux;

namespace {
class LinuxServices final : public SystemServices {
public:
    explicit LinuxServices(const LaunchEnvironment &launch) : launch_(launch) {}

    bool displayToShowOn() const override
    {
        return ::displayToShowOn(launch_.qtPlatform(), launch_.x11Display, launch_.waylandDisplay, launch_.runtimeDir);
    }

    // One per user and display: the lock, the mode switch and Qt all take
    // the X display from the launch, so that "-display :81" or ":081" can't
    // lock one and switch another.
    std::unique_ptr<SingleInstance> makeLock() const override
    {
        const std::string name = desktopLockName(::getuid(), launch_.x11Display.c_str(), launch_.waylandDisplay.c_str(),
                                                 launch_.runtimeDir.c_str());
        return std::make_unique<LinuxSingleInstance>(lockDirectory(::getuid(), launch_.runtimeDir.c_str()), name);
    }

    void prepareForQt() override
    {
        nameTheToneForMixers(launch_.usersEnvironment);
        display_ = makeXRandrDisplayMode(launch_.x11Display.empty() ? nullptr : launch_.x11Display.c_str());
        chooseScale(launch_, *display_, [this] {
            return firstWaylandOutput(launch_.waylandDisplay.empty() ? nullptr : launch_.waylandDisplay.c_str());
        });
        endWhereQtsConnectionBreaks();
    }

    // Once our variables are set: the loader reads the environment, and
    // setting a variable may free the array it is reading. Qt only removes
    // the launcher's startup id meanwhile, which frees nothing.
    void startAlongsideQt() override { fontConfiguration_.emplace(); }
    void finishAlongsideQt() override { fontConfiguration_->wait(); }

    std::unique_ptr<QObject> setUpApplication(QApplication &application) override
    {
        QGuiApplication::setDesktopFileName(QStringLiteral("io.github.wavelength_lab"));
        return endAtABrokenXConnection(application);
    }

    std::unique_ptr<CalculatorLauncher> makeCalculator() const override
    {
        return std::make_unique<PathCalculatorLauncher>(launch_.usersEnvironment);
    }
    std::unique_ptr<WaveOut> makeWaveOut() const override { return makeAlsaWaveOut(); }

    DisplayMode &windowDisplay() override
    {
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            return *display_;
        qCInfo(lcDisplay, "the window is shown through Qt's %s platform, not X11: the display mode is left alone",
               qPrintable(QGuiApplication::platformName()));
        return untouched_;
    }

    std::function<std::unique_ptr<SpeechOutput>()> speechLoader() const override
    {
        return [] { return loadSpeechOutput(speechModuleDirectory()); };
    }

    void closeOnRequests(LabWindow &window) override { closeOnTerminationSignals(&window); }

    void nameWindow(LabWindow &window) override
    {
        window.winId();
        nameDesktopEntry(&window);
    }

    // Asked once the window has been drawn: the answer comes later anyway,
    // and the first picture need not share its time with the bus.
    std::unique_ptr<QObject> followTheDesktop(LabWindow &window) override
    {
        auto screenReader = std::make_unique<ScreenReaderWatch>();
        QObject::connect(screenReader.get(), &ScreenReaderWatch::runningChanged, &window,
                         &LabWindow::screenReaderChanged);
        QTimer::singleShot(std::chrono::milliseconds(100), screenReader.get(), &ScreenReaderWatch::start);
        return screenReader;
    }

private:
    const LaunchEnvironment &launch_;
    std::unique_ptr<DisplayMode> display_;
    NullDisplayMode untouched_;
    std::optional<FontConfigurationPreload> fontConfiguration_;
};
} // namespace

std::unique_ptr<SystemServices> makeSystemServices(const LaunchEnvironment &launch)
{
    return std::make_unique<LinuxServices>(launch);
}
