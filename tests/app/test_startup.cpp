// SPDX-License-Identifier: GPL-3.0-or-later
// The start-up's decisions before Qt exists, from tables: the scale Qt is
// told to draw at for the display and the desktop the lab starts on, the
// help of each system, and the names the tone is listed under in mixers.

#include "app/launch_environment.h"
#include "app/startup.h"
#include "display/display_mode.h"
#include "display/display_scale.h"

#include <QGuiApplication>
#include <QtTest>

namespace {
// What the scale decisions read from the display: its size after the
// switch, Xft.dpi and the panels.
class PlannedDisplay final : public DisplayMode {
public:
    PlannedDisplay(QSize planned, int dpi, QSize panels) : planned_(planned), dpi_(dpi), panels_(panels) {}
    ScreenSize currentSize() override { return {1920, 1080}; }
    ScreenSize sizeAfterSwitch(std::uint16_t, std::uint16_t) override { return size(planned_); }
    int desktopDpi() override { return dpi_; }
    ScreenSize panelsReserve() override { return size(panels_); }
    void setResolution(std::uint16_t, std::uint16_t) override {}

private:
    static ScreenSize size(QSize s) { return {std::uint16_t(s.width()), std::uint16_t(s.height())}; }
    QSize planned_;
    int dpi_;
    QSize panels_;
};

// The variables the scale decisions set for Qt.
const QStringList kQtVariables{"QT_QPA_PLATFORM", "QT_FONT_DPI", "QT_SCALE_FACTOR", "QT_ENABLE_HIGHDPI_SCALING"};

QStringList setQtVariables()
{
    QStringList set;
    for (const QString &name : kQtVariables)
        if (qEnvironmentVariableIsSet(name.toLatin1().constData()))
            set << name + '=' + qEnvironmentVariable(name.toLatin1().constData());
    return set;
}

void clearQtVariables()
{
    for (const QString &name : kQtVariables + QStringList{"QT_SCALE_FACTOR_ROUNDING_POLICY"})
        qunsetenv(name.toLatin1().constData());
}
} // namespace

class StartupTest : public QObject {
    Q_OBJECT

private slots:
    void init() { clearQtVariables(); }
    void cleanup() { clearQtVariables(); }

    void linuxScale_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QSize>("planned");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<QSize>("panels");
        QTest::addColumn<int>("outputScale"); // of a 1920x1080 Wayland output; 0: not to be asked
        QTest::addColumn<bool>("needsWaylandPlugin");
        QTest::addColumn<QStringList>("expected");
        const QStringList x11{"XDG_SESSION_TYPE=x11", "DISPLAY=:0"};
        const QStringList kde{"XDG_SESSION_TYPE=wayland", "WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0",
                              "XDG_CURRENT_DESKTOP=KDE"};
        const QStringList gnome{"XDG_SESSION_TYPE=wayland", "WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0",
                                "XDG_CURRENT_DESKTOP=GNOME"};
        QTest::newRow("X11 at 144 dpi, switched to 1024x768: 1")
            << QStringList{} << x11 << QSize(1024, 768) << 144 << QSize(0, 32) << 0 << false
            << QStringList{"QT_FONT_DPI=96"};
        QTest::newRow("X11 at 192 dpi on 1920x1080 with a panel: 1.25")
            << QStringList{} << x11 << QSize(1920, 1080) << 192 << QSize(0, 64) << 0 << false
            << QStringList{"QT_FONT_DPI=120"};
        QTest::newRow("X11, the planned size unknown: Qt's own")
            << QStringList{} << x11 << QSize(0, 0) << 192 << QSize() << 0 << false << QStringList{};
        // Through XWayland the scale is X11's, though the session is Wayland.
        QTest::newRow("GNOME on Wayland goes through XWayland at X11's scale")
            << QStringList{} << gnome << QSize(1920, 1080) << 192 << QSize(0, 64) << 0 << false
            << QStringList{"QT_QPA_PLATFORM=xcb", "QT_FONT_DPI=120"};
        QTest::newRow("GNOME with -platform chosen stays as chosen")
            << QStringList{"-platform", "offscreen"} << gnome << QSize(1920, 1080) << 192 << QSize(0, 64) << 0 << false
            << QStringList{};
        QTest::newRow("KDE on Wayland at 2: one device pixel per layout pixel")
            << QStringList{} << kde << QSize(1920, 1080) << 192 << QSize() << 2 << true
            << QStringList{"QT_SCALE_FACTOR=0.500000"};
        QTest::newRow("KDE on Wayland at 1: the compositor's own")
            << QStringList{} << kde << QSize(1920, 1080) << 0 << QSize() << 1 << true << QStringList{};
        QTest::newRow("the user's QT_SCALE_FACTOR on Wayland is theirs")
            << QStringList{} << kde + QStringList{"QT_SCALE_FACTOR=2"} << QSize(1920, 1080) << 192 << QSize() << 0
            << true << QStringList{};
        QTest::newRow("-platform wayland on an X11 session")
            << QStringList{"-platform", "wayland"} << x11 + QStringList{"WAYLAND_DISPLAY=wayland-0"} << QSize(1024, 768)
            << 192 << QSize() << 2 << false << QStringList{"QT_SCALE_FACTOR=0.500000"};
    }
    void linuxScale()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, environment);
        QFETCH(QSize, planned);
        QFETCH(int, dpi);
        QFETCH(QSize, panels);
        QFETCH(int, outputScale);
        QFETCH(bool, needsWaylandPlugin);
        QFETCH(QStringList, expected);
        if (needsWaylandPlugin && !qtWaylandPluginInstalled())
            QSKIP("skipped, because Qt's Wayland plugin is not installed: Qt would draw through X11");
        std::vector<std::string> argv{"wavelength-lab"};
        for (const QString &argument : arguments)
            argv.push_back(argument.toStdString());
        QProcessEnvironment variables;
        for (const QString &entry : environment)
            variables.insert(entry.section('=', 0, 0), entry.section('=', 1));
        const LaunchEnvironment launch = LaunchEnvironment::parse(argv, variables);
        PlannedDisplay display(planned, dpi, panels);
        int asked = 0;
        chooseScale(launch, display, [&asked, outputScale] {
            ++asked;
            return WaylandOutput{{1920, 1080}, outputScale};
        });
        QCOMPARE(setQtVariables(), expected);
        // The compositor is asked only where Qt will draw natively on it.
        QCOMPARE(asked, outputScale != 0 ? 1 : 0);
    }

    void windowsScale_data()
    {
        QTest::addColumn<QSize>("planned");
        QTest::addColumn<bool>("scaled");
        QTest::newRow("switched to 1024x768: device pixels") << QSize(1024, 768) << false;
        QTest::newRow("no such mode: Qt's scale, rounded") << QSize(1920, 1080) << true;
    }
    void windowsScale()
    {
        QFETCH(QSize, planned);
        QFETCH(bool, scaled);
        QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
        PlannedDisplay display(planned, 0, {});
        chooseWindowsScale(display);
        QCOMPARE(setQtVariables(), scaled ? QStringList{} : QStringList{"QT_ENABLE_HIGHDPI_SCALING=0"});
        QCOMPARE(QGuiApplication::highDpiScaleFactorRoundingPolicy(),
                 scaled ? Qt::HighDpiScaleFactorRoundingPolicy::Round
                        : Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    }

    // What the tone is played through, and how the diagnostics are turned on
    // in the system's own shell.
    void helpOfEachSystem_data()
    {
        QTest::addColumn<int>("system");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("absent");
        QTest::newRow("Linux") << int(System::Linux)
                               << QStringList{"through ALSA", "-platform or -display",
                                              "  QT_LOGGING_RULES='wavelength-lab.*=true' wavelength-lab\n"}
                               << QStringList{"Windows", "set QT_LOGGING_RULES"};
        QTest::newRow("Windows") << int(System::Windows)
                                 << QStringList{"through Windows' wave output", "-platform or -style",
                                                "  set QT_LOGGING_RULES=wavelength-lab.*=true\n  wavelength-lab\n"}
                                 << QStringList{"ALSA", "-display", "QT_LOGGING_RULES='"};
    }
    void helpOfEachSystem()
    {
        QFETCH(int, system);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, absent);
        const QString help = QString::fromStdString(helpText(System(system)));
        QVERIFY(help.startsWith("Usage: wavelength-lab [options]\n"));
        for (const QString &line : lines)
            QVERIFY2(help.contains(line), qPrintable(line));
        for (const QString &text : absent)
            QVERIFY2(!help.contains(text), qPrintable(text));
    }

    // The tone's names come first, the user's own after them, where the
    // later of two equal keys wins; a name the user set for libpulse is kept.
    void mixerNames_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("pulseName");
        QTest::addColumn<QString>("pipewireTail");
        QTest::newRow("nothing of the user's") << QStringList{} << "Определение длины звуковой волны"
                                               << "\"  }";
        QTest::newRow("the user's own, in braces")
            << QStringList{"PIPEWIRE_ALSA= { application.name = \"mine\" } "} << "Определение длины звуковой волны"
            << "\"  application.name = \"mine\"  }";
        QTest::newRow("the user's own, bare")
            << QStringList{"PIPEWIRE_ALSA=node.latency = 512/48000"} << "Определение длины звуковой волны"
            << "\" node.latency = 512/48000 }";
        QTest::newRow("the user's name for libpulse")
            << QStringList{"PULSE_PROP_OVERRIDE_application.name=mine"} << "mine"
            << "\"  }";
    }
    void mixerNames()
    {
        QFETCH(QStringList, environment);
        QFETCH(QString, pulseName);
        QFETCH(QString, pipewireTail);
        const QStringList names{"PIPEWIRE_ALSA", "PULSE_PROP_OVERRIDE_application.name",
                                "PULSE_PROP_OVERRIDE_application.icon_name"};
        for (const QString &name : names)
            qunsetenv(name.toLatin1().constData());
        QProcessEnvironment users;
        for (const QString &entry : environment) {
            users.insert(entry.section('=', 0, 0), entry.section('=', 1));
            qputenv(entry.section('=', 0, 0).toLatin1().constData(), entry.section('=', 1).toUtf8());
        }
        nameTheToneForMixers(users);
        QCOMPARE(qEnvironmentVariable("PULSE_PROP_OVERRIDE_application.name"), pulseName);
        QCOMPARE(qEnvironmentVariable("PULSE_PROP_OVERRIDE_application.icon_name"), QStringLiteral("wavelength-lab"));
        const QString pipewire = qEnvironmentVariable("PIPEWIRE_ALSA");
        const QString ours = QStringLiteral("{ application.name = \"Определение длины звуковой волны\" "
                                            "application.icon_name = \"wavelength-lab\" application.process.id = \"%1")
                                 .arg(QCoreApplication::applicationPid());
        QVERIFY2(pipewire.startsWith(ours), qPrintable(pipewire));
        QCOMPARE(pipewire.mid(ours.size()), pipewireTail);
        for (const QString &name : names)
            qunsetenv(name.toLatin1().constData());
    }
};

// No application: Qt takes its scale settings only before there is one.
QTEST_APPLESS_MAIN(StartupTest)
#include "test_startup.moc"
