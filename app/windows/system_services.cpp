// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/system_services.h"

#include "app/lab_window.h"
#include "app/launch_environment.h"
#include "audio/wave_out.h"
#include "desktop/calculator.h"
#include "desktop/windows/console_close.h"
#include "desktop/windows/windows_single_instance.h"
#include "display/display_mode.h"

#include <QApplication>

const System kThisSystem = System::Windows;

namespace {
class WindowsServices final : public SystemServices {
public:
    explicit WindowsServices(const LaunchEnvironment &launch) : launch_(launch) { attachToParentConsole(); }

    // Qt's Windows platform needs no display server of its own.
    bool displayToShowOn() const override { return true; }
    std::unique_ptr<SingleInstance> makeLock() const override { return std::make_unique<WindowsSingleInstance>(); }

    void prepareForQt() override
    {
        display_ = makeWindowsDisplayMode();
        chooseWindowsScale(*display_);
    }

    std::unique_ptr<CalculatorLauncher> makeCalculator() const override
    {
        return std::make_unique<SystemCalculatorLauncher>(launch_.usersEnvironment);
    }
    std::unique_ptr<WaveOut> makeWaveOut() const override { return makeWindowsWaveOut(); }
    DisplayMode &windowDisplay() override { return *display_; }

    // At the end of the session (log-off, shut-down) Qt answers
    // WM_ENDSESSION with aboutToQuit, and Windows may end the process any
    // moment after: the tone stops and the display is put back at once.
    void closeOnRequests(LabWindow &window) override
    {
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, &window, &LabWindow::shutDown);
        closeOnConsoleEvents(&window);
    }

private:
    const LaunchEnvironment &launch_;
    std::unique_ptr<DisplayMode> display_;
};
} // namespace

std::unique_ptr<SystemServices> makeSystemServices(const LaunchEnvironment &launch)
{
    return std::make_unique<WindowsServices>(launch);
}
