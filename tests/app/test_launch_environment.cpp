// SPDX-License-Identifier: GPL-3.0-or-later
// What the start-up reads of its command line and environment, from tables:
// which X display, which platform and which options Qt itself will take,
// so that the lock, the mode switch and the scale go with Qt.

#include "app/launch_environment.h"

#include <QtTest>

namespace {
std::vector<std::string> argv(const QStringList &arguments)
{
    std::vector<std::string> all{"wavelength-lab"};
    for (const QString &argument : arguments)
        all.push_back(argument.toStdString());
    return all;
}

QProcessEnvironment environment(const QStringList &entries)
{
    QProcessEnvironment environment;
    for (const QString &entry : entries)
        environment.insert(entry.section('=', 0, 0), entry.section('=', 1));
    return environment;
}
} // namespace

class LaunchEnvironmentTest : public QObject {
    Q_OBJECT

private slots:
    // Qt's xcb plugin takes the argument after -display or --display, the
    // last one given, and $DISPLAY otherwise; whatever it connects to must
    // be what the lab locks and switches.
    void x11DisplayIsQts_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("expected");
        QTest::newRow("$DISPLAY") << QStringList{} << ":0"
                                  << ":0";
        QTest::newRow("-display over $DISPLAY") << QStringList{"-display", ":81"} << ":0"
                                                << ":81";
        QTest::newRow("--display") << QStringList{"--display", ":81"} << ":0"
                                   << ":81";
        QTest::newRow("-display without $DISPLAY") << QStringList{"-display", ":81"} << ""
                                                   << ":81";
        QTest::newRow("the last -display") << QStringList{"-display", ":5", "-display", ":81"} << ":0"
                                           << ":81";
        QTest::newRow("-display=:81 is not Qt's spelling") << QStringList{"-display=:81"} << ":0"
                                                           << ":0";
        QTest::newRow("a word 'display' is no option") << QStringList{"display", ":81"} << ":0"
                                                       << ":0";
        QTest::newRow("-display without its value") << QStringList{"-display"} << ":0"
                                                    << ":0";
        QTest::newRow("an empty -display leaves Qt to $DISPLAY") << QStringList{"-display", ""} << ":0"
                                                                 << ":0";
        QTest::newRow("none") << QStringList{} << ""
                              << "";
    }
    void x11DisplayIsQts()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, display);
        QFETCH(QString, expected);
        QStringList variables;
        if (!display.isEmpty())
            variables << "DISPLAY=" + display;
        const LaunchEnvironment launch = LaunchEnvironment::parse(argv(arguments), environment(variables));
        QCOMPARE(QString::fromStdString(launch.x11Display), expected);
    }

    // -platform beats $QT_QPA_PLATFORM, as in Qt; on a Wayland desktop with
    // Qt's Wayland plugin that decides whether the lab goes through X11.
    void platformIsQts_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("qpa");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("x11");
        QTest::newRow("Qt's choice") << QStringList{} << ""
                                     << "" << false;
        QTest::newRow("QT_QPA_PLATFORM=xcb") << QStringList{} << "xcb"
                                             << "xcb" << true;
        QTest::newRow("-platform xcb over QT_QPA_PLATFORM") << QStringList{"-platform", "xcb"} << "wayland"
                                                            << "xcb" << true;
        QTest::newRow("-platform wayland over QT_QPA_PLATFORM=xcb") << QStringList{"-platform", "wayland"} << "xcb"
                                                                    << "wayland" << false;
        QTest::newRow("--platform") << QStringList{"--platform", "xcb"} << ""
                                    << "xcb" << true;
        QTest::newRow("-platform=xcb is not Qt's spelling") << QStringList{"-platform=xcb"} << ""
                                                            << "" << false;
        QTest::newRow("-platform offscreen") << QStringList{"-platform", "offscreen"} << "xcb"
                                             << "offscreen" << false;
    }
    void platformIsQts()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, qpa);
        QFETCH(QString, platform);
        QFETCH(bool, x11);
        QStringList variables{"XDG_SESSION_TYPE=wayland", "WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0"};
        if (!qpa.isEmpty())
            variables << "QT_QPA_PLATFORM=" + qpa;
        const LaunchEnvironment launch = LaunchEnvironment::parse(argv(arguments), environment(variables));
        QCOMPARE(QString::fromStdString(std::string(launch.qtPlatform())), platform);
        QCOMPARE(qtWillDrawThroughX11(launch.platformHints(true)), x11);
    }

    // The lab's own options are answered before anything else; Qt's are
    // no unknown ones, and an unknown one is refused whatever comes with it.
    void commandLineRequest_data()
    {
        using Kind = CommandLineRequest::Kind;
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("nothing") << QStringList{} << int(Kind::Run) << "";
        QTest::newRow("--help, with no display at all") << QStringList{"--help"} << int(Kind::Help) << "";
        QTest::newRow("-v") << QStringList{"-v"} << int(Kind::Version) << "";
        QTest::newRow("Qt's options") << QStringList{"-display", ":81", "-platform", "xcb", "-reverse"}
                                      << int(Kind::Run) << "";
        QTest::newRow("an unknown option beside --help")
            << QStringList{"--help", "--bogus"} << int(Kind::Refused) << "Unknown option 'bogus'.";
        QTest::newRow("a lone dash word is one option")
            << QStringList{"-bogus"} << int(Kind::Refused) << "Unknown option 'bogus'.";
        QTest::newRow("Qt's option without its value")
            << QStringList{"-display"} << int(Kind::Refused) << "Missing value after '-display'.";
    }
    void commandLineRequest()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, kind);
        QFETCH(QString, error);
        const CommandLineRequest request = LaunchEnvironment::parse(argv(arguments), {}).commandLine;
        QCOMPARE(int(request.kind), kind);
        QCOMPARE(QString::fromStdString(request.error), error);
    }

    // The launcher's tokens are the lab's, handed on to the first lab; the
    // calculator gets the rest of the user's environment as it was.
    void activationIsTheLabsAlone()
    {
        const LaunchEnvironment launch = LaunchEnvironment::parse(
            argv({}), environment({"XDG_ACTIVATION_TOKEN=kwin-1", "DESKTOP_STARTUP_ID=host_TIME5678", "PATH=/usr/bin",
                                   "QT_SCALE_FACTOR="}));
        QCOMPARE(launch.activation, (Activation{"kwin-1", "host_TIME5678"}));
        QCOMPARE(launch.usersEnvironment.toStringList(), (QStringList{"PATH=/usr/bin", "QT_SCALE_FACTOR="}));
        // Set, if empty: Qt's scale is the user's business then.
        QVERIFY(launch.qtScaleFactorSet);
        QVERIFY(!LaunchEnvironment::parse(argv({}), {}).qtScaleFactorSet);
    }
};

QTEST_GUILESS_MAIN(LaunchEnvironmentTest)
#include "test_launch_environment.moc"
