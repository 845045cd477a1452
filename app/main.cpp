#include "app/mainUnit.h"
#include "app/single_instance.h"
#include "app/termination_signals.h"
#include "platform/calculator.h"
#include "platform/display_mode.h"
#include "platform/wave_out.h"
#include "resources/pictures.h"

#include <QApplication>
#include <QStyleFactory>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char *argv[])
{
    // Before anything else, and above all before the window switches the
    // display: a second lab would save the first one's 1024 x 768 as the
    // size to restore. The lock outlives the window, so a lab started while
    // this one restores the display waits for that to finish.
    SingleInstance instance(desktopLockName(::getuid(), std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                                            std::getenv("XDG_RUNTIME_DIR")));
    switch (instance.claim(std::chrono::seconds(5))) {
    case SingleInstance::Claim::Held:
        break;
    case SingleInstance::Claim::Raised:
        return 0;
    case SingleInstance::Claim::Busy:
        std::fputs("wavelength-lab: another copy is running but does not answer\n", stderr);
        return 1;
    }

    QApplication application(argc, argv);
    application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    registerPictures();
    application.setWindowIcon(QIcon(QStringLiteral(":/wavelength-lab/icon.svg")));

    const auto display = makeXRandrDisplayMode();
    PathCalculatorLauncher calculator;
    const auto waveOut = makeAlsaWaveOut();
    int result = 0;
    {
        TForm1 Form1({*display, calculator, *waveOut});
        closeOnTerminationSignals(&Form1);
        Form1.showCentred();
        instance.answerWith([&Form1] {
            if (!Form1.isVisible())
                return false;
            bringToFront(&Form1);
            return true;
        });
        result = application.exec();
    }
    instance.stopAnswering();
    return result;
}
