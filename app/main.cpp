// SPDX-License-Identifier: GPL-3.0-or-later
// The lab's start-up and shut-down, on Linux and on Windows alike; what
// differs between them is the system's services (app/linux/, app/windows/).
#include "app/lab_window.h"
#include "app/launch_environment.h"
#include "app/russian_translation.h"
#include "app/startup.h"
#include "app/system_services.h"
#include "audio/wave_out.h"
#include "desktop/calculator.h"
#include "desktop/single_instance.h"
#include "resources/pictures.h"

#include <QApplication>
#include <QStyleFactory>
#include <chrono>
#include <cstdio>
#include <optional>

int main(int argc, char *argv[])
{
    // Before the lab sets anything for itself: the calculator is the user's
    // program, not part of the lab, and Qt takes the launcher's startup id
    // out of the environment.
    const LaunchEnvironment launch = LaunchEnvironment::read(argc, argv);
    const std::unique_ptr<SystemServices> system = makeSystemServices(launch);
    if (const std::optional<int> status = answerCommandLine(launch.commandLine, helpText(kThisSystem)))
        return *status;
    if (!system->displayToShowOn()) {
        std::fputs("wavelength-lab: нет дисплея X11 или Wayland, на котором можно показать окно"
                   " (no X11 or Wayland display to show the window on)\n",
                   stderr);
        return 1;
    }

    // Before anything else but the command line, and above all before the
    // window switches the display: a second lab would save the first one's
    // 1024 x 768 as the size to restore. The lock outlives the window, so a
    // lab started while this one restores the display waits for that to finish.
    const std::unique_ptr<SingleInstance> instance = system->makeLock();
    switch (instance->claim(std::chrono::seconds(5), launch.activation)) {
    case Claim::Held:
        break;
    case Claim::Raised:
        return 0;
    case Claim::Busy:
        std::fputs("wavelength-lab: another copy is running but does not answer\n", stderr);
        return 1;
    }

    // Decided before Qt exists, which is when Qt takes its platform and its scale.
    system->prepareForQt();
    // Alongside Qt's start, once the lab's variables are set.
    system->startAlongsideQt();
    QApplication application(argc, argv);
    const std::unique_ptr<QObject> systemsPartOfQt = system->setUpApplication(application);
    application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    installRussianQtTranslation();
    registerPictures();
    system->finishAlongsideQt();

    const std::unique_ptr<CalculatorLauncher> calculator = system->makeCalculator();
    const std::unique_ptr<WaveOut> waveOut = system->makeWaveOut();
    int result = 0;
    {
        LabWindow window({system->windowDisplay(), *calculator, *waveOut, system->speechLoader()});
        system->closeOnRequests(window);
        system->nameWindow(window);
        window.showCentred();
        // After the first picture, which need not share its time with the desktop's bus.
        const std::unique_ptr<QObject> following = system->followTheDesktop(window);
        // Newcomers waiting since the claim are answered now that there is a window to raise.
        instance->answerWith([&window](const Activation &newcomer) {
            if (!window.isVisible())
                return false;
            bringToFront(&window, newcomer);
            return true;
        });
        result = application.exec();
    }
    instance->stopAnswering();
    return result;
}
