// The program on Windows: main.cpp's start-up and shut-down, with Windows'
// own display mode, sound, calculator, lock and ways of ending a program.
#include "app/command_line.h"
#include "desktop/windows/console_close.h"
#include "app/lab_window.h"
#include "app/russian_translation.h"
#include "desktop/windows/windows_single_instance.h"
#include "desktop/calculator.h"
#include "display/display_mode.h"
#include "audio/wave_out.h"
#include "resources/pictures.h"

#include <QApplication>
#include <QStyleFactory>
#include <chrono>
#include <cstdio>
#include <optional>

namespace {
constexpr char kHelp[] = R"(Usage: wavelength-lab [options]
A virtual school physics lab: the wavelength of sound
(«Определение длины звуковой волны»). It switches the display to 1024x768
while it runs and plays a sine tone through Windows' wave output while its
generator is on.

Options:
  -h, --help     Show this help and exit.
  -v, --version  Show the version and exit.

Qt's own options, such as -platform or -style, are passed on to Qt.

What the lab does with the display, the sound, the calculator and other
copies of itself is told on standard error when asked for:
  set QT_LOGGING_RULES=wavelength-lab.*=true
  wavelength-lab
)";
} // namespace

int main(int argc, char *argv[])
{
    const QProcessEnvironment usersEnvironment = userEnvironment();
    attachToParentConsole();
    if (const std::optional<int> status = answerCommandLine(argc, argv, kHelp))
        return *status;

    // Before the window switches the display: a second lab would save the
    // first one's 1024 x 768 as the size to restore. The lock outlives the
    // window, so a lab started while this one restores the display waits for that.
    WindowsSingleInstance instance;
    switch (instance.claim(std::chrono::seconds(5))) {
    case WindowsSingleInstance::Claim::Held:
        break;
    case WindowsSingleInstance::Claim::Raised:
        return 0;
    case WindowsSingleInstance::Claim::Busy:
        std::fputs("wavelength-lab: another copy is running but does not answer\n", stderr);
        return 1;
    }

    // Decided before Qt exists, which is when Qt takes its scale. After the
    // switch to 1024 x 768 the layout's pixels are device pixels, whatever
    // the desktop's scale (125 %, 150 %) says: scaled, the window would not
    // fit. Without the switch, Qt's scale is rounded to a whole one, the
    // ratios the pictures were rendered at.
    const auto display = makeWindowsDisplayMode();
    if (display->sizeAfterSwitch(1024, 768) == ScreenSize{1024, 768})
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    else
        QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Round);

    QApplication application(argc, argv);
    application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    installRussianQtTranslation();
    registerPictures();

    SystemCalculatorLauncher calculator(usersEnvironment);
    const auto waveOut = makeWindowsWaveOut();
    int result = 0;
    {
        LabWindow window({*display, calculator, *waveOut});
        // At the end of the session (log-off, shut-down) Qt answers
        // WM_ENDSESSION with aboutToQuit, and Windows may end the process
        // any moment after: the tone stops and the display is put back at once.
        QObject::connect(&application, &QCoreApplication::aboutToQuit, &window, &LabWindow::shutDown);
        closeOnConsoleEvents(&window);
        window.showCentred();
        instance.answerWith([&window] {
            if (!window.isVisible())
                return false;
            bringWindowToFront(&window);
            return true;
        });
        result = application.exec();
    }
    instance.stopAnswering();
    return result;
}
