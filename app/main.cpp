#include "app/command_line.h"
#include "desktop/linux/display_presence.h"
#include "app/lab_window.h"
#include "app/russian_translation.h"
#include "desktop/single_instance.h"
#include "desktop/linux/termination_signals.h"
#include "desktop/x11/window_identity.h"
#include "desktop/calculator.h"
#include "base/logging.h"
#include "display/display_mode.h"
#include "display/display_scale.h"
#include "desktop/linux/font_preload.h"
#include "speech/atspi/screen_reader_watch.h"
#include "speech/speech.h"
#include "audio/wave_out.h"
#include "resources/pictures.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QStyleFactory>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {
constexpr char kHelp[] = R"(Usage: wavelength-lab [options]
A virtual school physics lab: the wavelength of sound
(«Определение длины звуковой волны»). It switches the display to 1024x768
while it runs and plays a sine tone through ALSA while its generator is on.

Options:
  -h, --help     Show this help and exit.
  -v, --version  Show the version and exit.

Qt's own options, such as -platform or -display, are passed on to Qt.

What the lab does with the display, the sound, the calculator and other
copies of itself is told on standard error when asked for:
  QT_LOGGING_RULES='wavelength-lab.*=true' wavelength-lab
)";

// Sound mixers list the tone under the program's own name and icon rather
// than "ALSA plug-in [wavelength-lab]" or "PipeWire ALSA [wavelength-lab]";
// a name the user set is kept. The pulse plugin's libpulse takes them from
// PULSE_PROP_OVERRIDE_*, pipewire-alsa from the properties in PIPEWIRE_ALSA,
// where the later of two equal keys wins: the user's own go after ours.
// libpulse names the process on its streams by itself; pipewire-alsa only
// on its client, where mixers and taskbars that match a stream to its
// window by process don't look.
void nameTheToneForMixers()
{
    ::setenv("PULSE_PROP_OVERRIDE_application.name", "Определение длины звуковой волны", 0);
    ::setenv("PULSE_PROP_OVERRIDE_application.icon_name", "wavelength-lab", 0);
    QByteArray usersProperties = qgetenv("PIPEWIRE_ALSA").trimmed();
    if (usersProperties.startsWith('{') && usersProperties.endsWith('}'))
        usersProperties = usersProperties.mid(1, usersProperties.size() - 2);
    const QByteArray properties = QByteArrayLiteral("{ application.name = \"Определение длины звуковой волны\" "
                                                    "application.icon_name = \"wavelength-lab\" "
                                                    "application.process.id = \"")
                                  + QByteArray::number(::getpid()) + QByteArrayLiteral("\" ") + usersProperties
                                  + QByteArrayLiteral(" }");
    ::setenv("PIPEWIRE_ALSA", properties.constData(), 1);
}
// Decided before Qt exists, which is when Qt takes its platform and its
// scale. On GNOME's Wayland the lab goes through XWayland, where GNOME draws
// its title bar (preferXWayland). Through X11 the window with its frame must
// fit the work area after the switch to 1024 x 768; natively on Wayland the
// display isn't switched and the compositor's own scale applies where the
// window fits the logical screen, one device pixel per layout pixel where
// it doesn't.
void chooseScale(int argc, char *argv[], const std::string &x11Display, DisplayMode &display)
{
    constexpr ScreenSize window{992, 669};
    const QtPlatformHints hints = qtPlatformHints(argc, argv);
    const char *currentDesktop = std::getenv("XDG_CURRENT_DESKTOP");
    if (preferXWayland(hints, currentDesktop ? currentDesktop : "", x11Display)) {
        qCDebug(lcDisplay, "GNOME on Wayland: drawing through XWayland, with GNOME's own title bar");
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    if (qtWillDrawThroughX11(argc, argv)) {
        const ScreenSize planned = display.sizeAfterSwitch(1024, 768);
        const ScreenSize panels = display.panelsReserve();
        const ScreenSize reserve{static_cast<std::uint16_t>(panels.width + kWindowFrame.width),
                                 static_cast<std::uint16_t>(panels.height + kWindowFrame.height)};
        if (planned.width != 0 && planned.height != 0)
            forceQtScaleFactor(labScaleFactor(display.desktopDpi(), planned, window, reserve));
        return;
    }
    const std::string_view platform = !hints.platformArgument.empty() ? hints.platformArgument : hints.qpaPlatform;
    if (!(platform.empty() || platform.starts_with("wayland")) || std::getenv("QT_SCALE_FACTOR"))
        return;
    const WaylandOutput output = firstWaylandOutput();
    const double factor = waylandScaleFactor(output.modeSize, output.scale, window);
    qCDebug(lcDisplay, "Wayland output %ux%u at scale %d: Qt's scale factor %g", output.modeSize.width,
            output.modeSize.height, output.scale, factor);
    if (factor != 1)
        ::setenv("QT_SCALE_FACTOR", std::to_string(factor).c_str(), 1);
}

QtMessageHandler qtMessages = nullptr;

[[noreturn]] void endWithTheDisplayPutBack()
{
    restoreDisplayAfterConnectionLoss();
    std::fflush(nullptr);
    std::_Exit(1);
}

// Qt's X11 and Wayland plugins warn that their connection broke and call
// exit(1) from the main thread, while Qt's threads and ours still run;
// exit()'s static destructors then ran under them and now and then crashed
// the process. At that warning the display is put back and the process ends
// at once, with the status Qt gives it.
void endWhereTheConnectionBroke(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    qtMessages(type, context, message);
    if (type != QtWarningMsg)
        return;
    if (!message.startsWith(QLatin1String("The X11 connection broke"))
        && !message.startsWith(QLatin1String("The Wayland connection broke")))
        return;
    endWithTheDisplayPutBack();
}

// Qt's X connection, for the fault handler below.
std::atomic<xcb_connection_t *> qtConnection{nullptr};

// Qt 6.4's screen update after a RandR event reads its replies without a
// check, and crashes when the connection breaks while it waits for them (a
// window manager's force-quit during a display change). A fault with that
// connection broken is its end, as Qt's own exit(1) would be, and the display
// is put back; any other fault is left to crash as it would.
void endAtAFaultOnABrokenConnection(int signalNumber)
{
    xcb_connection_t *const connection = qtConnection.load();
    if (!connection || xcb_connection_has_error(connection) == 0) {
        std::signal(signalNumber, SIG_DFL);
        std::raise(signalNumber);
        return;
    }
    static const char line[] = "wavelength-lab: Qt crashed on the broken X11 connection; the display is put back\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line, sizeof line - 1);
    endWithTheDisplayPutBack();
}

// Qt 6.4 looks at its X connection only before it takes the queued events;
// a RandR event handled after the connection broke meanwhile crashes it (the
// screen update reads an output's EDID from a null reply). An event that
// comes with the connection broken ends the program here instead.
class EndAtEventsOfABrokenConnection final : public QAbstractNativeEventFilter {
public:
    explicit EndAtEventsOfABrokenConnection(xcb_connection_t *connection) : connection_(connection) {}
    bool nativeEventFilter(const QByteArray &eventType, void *, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        if (const int error = xcb_connection_has_error(connection_)) {
            std::fprintf(stderr, "wavelength-lab: the X11 connection broke (error %d)\n", error);
            endWithTheDisplayPutBack();
        }
        return false;
    }

private:
    xcb_connection_t *const connection_;
};
} // namespace

int main(int argc, char *argv[])
{
    // Before the lab sets anything for itself: the calculator is the user's program, not part of the lab.
    const QProcessEnvironment usersEnvironment = userEnvironment();
    // What the launcher gave this start to come to the front with; Qt takes
    // the startup id out of the environment, and a second start hands both
    // on to the first.
    const Activation activation = Activation::fromEnvironment();
    if (const std::optional<int> status = answerCommandLine(argc, argv, kHelp))
        return *status;
    if (!displayToShowOn(argc, argv)) {
        std::fputs("wavelength-lab: нет дисплея X11 или Wayland, на котором можно показать окно"
                   " (no X11 or Wayland display to show the window on)\n",
                   stderr);
        return 1;
    }

    // Before anything else but the command line, and above all before the
    // window switches the display: a second lab would save the first one's
    // 1024 x 768 as the size to restore. The lock outlives the window, so a
    // lab started while this one restores the display waits for that to finish.
    // The lock, the mode switch and Qt all take the X display from the same
    // place, so that "-display :81" or ":081" can't lock one and switch another.
    const std::string x11Display = x11DisplayName(argc, argv);
    SingleInstance instance(desktopLockName(::getuid(), x11Display.empty() ? nullptr : x11Display.c_str(),
                                            std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_RUNTIME_DIR")));
    switch (instance.claim(std::chrono::seconds(5), activation)) {
    case SingleInstance::Claim::Held:
        break;
    case SingleInstance::Claim::Raised:
        return 0;
    case SingleInstance::Claim::Busy:
        std::fputs("wavelength-lab: another copy is running but does not answer\n", stderr);
        return 1;
    }

    nameTheToneForMixers();

    const auto display = makeXRandrDisplayMode(x11Display.empty() ? nullptr : x11Display.c_str());
    chooseScale(argc, argv, x11Display, *display);
    // Qt's X11 plugin ends the process with exit() when its connection breaks.
    std::atexit(restoreDisplayAfterConnectionLoss);
    qtMessages = qInstallMessageHandler(endWhereTheConnectionBroke);

    // Alongside Qt's start, once our variables are set: the loader reads the
    // environment, and setting a variable may free the array it is reading.
    // Qt only removes the launcher's startup id meanwhile, which frees nothing.
    FontConfigurationPreload fontConfiguration;
    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.wavelength_lab"));
    std::optional<EndAtEventsOfABrokenConnection> brokenConnectionWatch;
    if (auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>(); x11 && x11->connection()) {
        brokenConnectionWatch.emplace(x11->connection());
        application.installNativeEventFilter(&*brokenConnectionWatch);
        qtConnection = x11->connection();
        std::signal(SIGSEGV, endAtAFaultOnABrokenConnection);
        std::signal(SIGBUS, endAtAFaultOnABrokenConnection);
    }
    application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    installRussianQtTranslation();
    registerPictures();

    fontConfiguration.wait();
    PathCalculatorLauncher calculator(usersEnvironment);
    const auto waveOut = makeAlsaWaveOut();
    int result = 0;
    {
        // Only Qt knows for sure where it shows the window.
        NullDisplayMode untouched;
        DisplayMode &shownOn = QGuiApplication::platformName() == QLatin1String("xcb") ? *display : untouched;
        if (&shownOn == &untouched)
            qCInfo(lcDisplay, "the window is shown through Qt's %s platform, not X11: the display mode is left alone",
                   qPrintable(QGuiApplication::platformName()));
        LabWindow window({shownOn, calculator, *waveOut, [] { return loadSpeechOutput(speechModuleDirectory()); }});
        closeOnTerminationSignals(&window);
        window.winId();
        nameDesktopEntry(&window);
        window.showCentred();
        // Asked once the window has been drawn: the answer comes later
        // anyway, and the first picture need not share its time with the bus.
        ScreenReaderWatch screenReader;
        QObject::connect(&screenReader, &ScreenReaderWatch::runningChanged, &window, &LabWindow::screenReaderChanged);
        QTimer::singleShot(std::chrono::milliseconds(100), &screenReader, &ScreenReaderWatch::start);
        instance.answerWith([&window](const Activation &newcomer) {
            if (!window.isVisible())
                return false;
            bringToFront(&window, newcomer);
            return true;
        });
        result = application.exec();
    }
    instance.stopAnswering();
    return result;
}
