#include "app/mainUnit.h"
#include "app/termination_signals.h"
#include "platform/calculator.h"
#include "platform/display_mode.h"
#include "platform/wave_out.h"
#include "resources/pictures.h"

#include <QApplication>
#include <QStyleFactory>

int main(int argc, char *argv[])
{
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
        result = application.exec();
    }
    return result;
}
