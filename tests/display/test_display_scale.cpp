// SPDX-License-Identifier: GPL-3.0-or-later
// The scale decision and the Xft.dpi parser, without any X server.

#include "display/display_scale.h"

#include <QtTest>

class TestDisplayScale : public QObject {
    Q_OBJECT

private slots:
    void scaleFactor_data();
    void scaleFactor();
    void xftDpi_data();
    void xftDpi();
    void platformPrediction_data();
    void platformPrediction();
    void scaleFactorWithPanelsAndFrame_data();
    void scaleFactorWithPanelsAndFrame();
    void waylandScale_data();
    void waylandScale();
    void xwaylandOnGnome_data();
    void xwaylandOnGnome();
};

void TestDisplayScale::scaleFactor_data()
{
    QTest::addColumn<int>("desktopDpi");
    QTest::addColumn<QSize>("output");
    QTest::addColumn<double>("expected");

    // Switched to 1024x768: the window fits only at 1.
    QTest::newRow("unscaled, switched") << 0 << QSize(1024, 768) << 1.0;
    QTest::newRow("96 dpi, switched") << 96 << QSize(1024, 768) << 1.0;
    QTest::newRow("120 dpi, switched") << 120 << QSize(1024, 768) << 1.0;
    QTest::newRow("144 dpi, switched") << 144 << QSize(1024, 768) << 1.0;
    QTest::newRow("192 dpi, switched") << 192 << QSize(1024, 768) << 1.0;
    // No 1024x768 mode: the screen stays as large as it was.
    QTest::newRow("120 dpi on 1280x1024: fits at its own scale") << 120 << QSize(1280, 1024) << 1.25;
    QTest::newRow("144 dpi on 1280x1024: the largest that fits") << 144 << QSize(1280, 1024) << 1.25;
    QTest::newRow("192 dpi on 1280x1024: the largest that fits") << 192 << QSize(1280, 1024) << 1.25;
    QTest::newRow("192 dpi on 1920x1080: the height decides") << 192 << QSize(1920, 1080) << 1.5;
    QTest::newRow("144 dpi on 1920x1080: fits") << 144 << QSize(1920, 1080) << 1.5;
    QTest::newRow("192 dpi on 3840x2160: fits") << 192 << QSize(3840, 2160) << 2.0;
    QTest::newRow("125 dpi on 1920x1080: its own odd scale fits") << 125 << QSize(1920, 1080) << 125 / 96.0;
    QTest::newRow("125 dpi on 1280x1024: the quarter step below it") << 125 << QSize(1280, 1024) << 1.25;
    QTest::newRow("150 dpi on 1280x1024: quarter steps below it") << 150 << QSize(1280, 1024) << 1.25;
    QTest::newRow("exactly the window's size at 1.25") << 120 << QSize(1240, 837) << 1.25;
    QTest::newRow("a pixel short at 1.25") << 120 << QSize(1239, 1024) << 1.0;
    QTest::newRow("72 dpi: the desktop's own, smaller") << 72 << QSize(1280, 1024) << 0.75;
    QTest::newRow("too small even at 1") << 144 << QSize(800, 600) << 1.0;
    QTest::newRow("output unknown: the desktop's own") << 144 << QSize(0, 0) << 1.5;
}

void TestDisplayScale::scaleFactor()
{
    QFETCH(int, desktopDpi);
    QFETCH(QSize, output);
    QFETCH(double, expected);
    const ScreenSize outputSize{std::uint16_t(output.width()), std::uint16_t(output.height())};
    QCOMPARE(labScaleFactor(desktopDpi, outputSize, {992, 669}), expected);
}

void TestDisplayScale::xftDpi_data()
{
    QTest::addColumn<QByteArray>("resources");
    QTest::addColumn<int>("expected");

    QTest::newRow("alone") << QByteArray("Xft.dpi:\t120\n") << 120;
    QTest::newRow("among others") << QByteArray("Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n") << 144;
    QTest::newRow("no newline at the end") << QByteArray("Xft.dpi:\t192") << 192;
    QTest::newRow("spaces around") << QByteArray("Xft.dpi :  96 \n") << 96;
    QTest::newRow("the last one wins") << QByteArray("Xft.dpi:\t120\nXft.dpi:\t144\n") << 144;
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("other resources only") << QByteArray("*background:\tgrey\n") << 0;
    QTest::newRow("a longer name") << QByteArray("Xft.dpix:\t120\n") << 0;
    QTest::newRow("a wildcard name") << QByteArray("*dpi:\t120\n") << 0;
    QTest::newRow("not a whole number") << QByteArray("Xft.dpi:\t120.5\n") << 0;
    QTest::newRow("not a number") << QByteArray("Xft.dpi:\tlarge\n") << 0;
    QTest::newRow("no value") << QByteArray("Xft.dpi:\n") << 0;
    QTest::newRow("negative") << QByteArray("Xft.dpi:\t-96\n") << 0;
}

void TestDisplayScale::xftDpi()
{
    QFETCH(QByteArray, resources);
    QFETCH(int, expected);
    QCOMPARE(parseXftDpi(std::string_view(resources.constData(), std::size_t(resources.size()))), expected);
}

void TestDisplayScale::platformPrediction_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("qpa");
    QTest::addColumn<QString>("session");
    QTest::addColumn<QString>("wayland");
    QTest::addColumn<bool>("plugin");
    QTest::addColumn<bool>("x11");
    QTest::newRow("plain X11 desktop") << ""
                                       << ""
                                       << "x11"
                                       << "" << true << true;
    QTest::newRow("no session type, no Wayland") << ""
                                                 << ""
                                                 << ""
                                                 << "" << true << true;
    QTest::newRow("Wayland desktop") << ""
                                     << ""
                                     << "wayland"
                                     << "wayland-0" << true << false;
    QTest::newRow("Wayland socket only") << ""
                                         << ""
                                         << ""
                                         << "wayland-0" << true << false;
    QTest::newRow("Wayland without Qt's plugin") << ""
                                                 << ""
                                                 << "wayland"
                                                 << "wayland-0" << false << true;
    QTest::newRow("X11 session with a Wayland socket") << ""
                                                       << ""
                                                       << "x11"
                                                       << "wayland-0" << true << true;
    QTest::newRow("QT_QPA_PLATFORM=xcb on Wayland") << ""
                                                    << "xcb"
                                                    << "wayland"
                                                    << "wayland-0" << true << true;
    QTest::newRow("QT_QPA_PLATFORM=wayland") << ""
                                             << "wayland"
                                             << "x11"
                                             << "" << true << false;
    QTest::newRow("-platform xcb over QT_QPA_PLATFORM") << "xcb"
                                                        << "wayland"
                                                        << ""
                                                        << "" << true << true;
    QTest::newRow("-platform offscreen") << "offscreen"
                                         << ""
                                         << "x11"
                                         << "" << true << false;
}

void TestDisplayScale::platformPrediction()
{
    QFETCH(QString, argument);
    QFETCH(QString, qpa);
    QFETCH(QString, session);
    QFETCH(QString, wayland);
    QFETCH(bool, plugin);
    QFETCH(bool, x11);
    const std::string a = argument.toStdString(), q = qpa.toStdString(), s = session.toStdString(),
                      w = wayland.toStdString();
    QCOMPARE(qtWillDrawThroughX11(QtPlatformHints{a, q, s, w, plugin}), x11);
}

// What GNOME Shell 43 at 200 % on XWayland gives (Xft.dpi 192, a 64-pixel
// top bar and mutter's 37-pixel title bar): at 1.5 the bottom row was cut.
void TestDisplayScale::scaleFactorWithPanelsAndFrame_data()
{
    QTest::addColumn<int>("desktopDpi");
    QTest::addColumn<QSize>("output");
    QTest::addColumn<QSize>("panels");
    QTest::addColumn<double>("expected");
    const QSize gnomeTopBar(0, 32);
    QTest::newRow("GNOME 200 %, 1920x1080: 1.5 would cut the bottom row")
        << 192 << QSize(1920, 1080) << QSize(0, 64) << 1.25;
    QTest::newRow("GNOME 100 %, 1024x768") << 0 << QSize(1024, 768) << gnomeTopBar << 1.0;
    QTest::newRow("GNOME 150 %, 1920x1080: 1.5 is cut too") << 144 << QSize(1920, 1080) << QSize(0, 48) << 1.25;
    QTest::newRow("panels too tall for any: 1") << 192 << QSize(1024, 768) << QSize(0, 200) << 1.0;
    QTest::newRow("a side panel takes width") << 120 << QSize(1280, 1024) << QSize(70, 0) << 1.0;
}

void TestDisplayScale::scaleFactorWithPanelsAndFrame()
{
    QFETCH(int, desktopDpi);
    QFETCH(QSize, output);
    QFETCH(QSize, panels);
    QFETCH(double, expected);
    const ScreenSize outputSize{std::uint16_t(output.width()), std::uint16_t(output.height())};
    const ScreenSize reserve{std::uint16_t(panels.width() + kWindowFrame.width),
                             std::uint16_t(panels.height() + kWindowFrame.height)};
    QCOMPARE(labScaleFactor(desktopDpi, outputSize, {992, 669}, reserve), expected);
}

void TestDisplayScale::waylandScale_data()
{
    QTest::addColumn<QSize>("mode");
    QTest::addColumn<int>("scale");
    QTest::addColumn<double>("expected");
    QTest::newRow("1024x768 at 1") << QSize(1024, 768) << 1 << 1.0;
    QTest::newRow("1920x1080 at 1") << QSize(1920, 1080) << 1 << 1.0;
    QTest::newRow("1920x1080 at 2: 960x540 is too small") << QSize(1920, 1080) << 2 << 0.5;
    QTest::newRow("1024x768 at 2") << QSize(1024, 768) << 2 << 0.5;
    QTest::newRow("3840x2160 at 2: fits at the compositor's own") << QSize(3840, 2160) << 2 << 1.0;
    QTest::newRow("2560x1440 at 2: 1280x720 leaves no room for panels") << QSize(2560, 1440) << 2 << 0.5;
    QTest::newRow("3840x2160 at 3") << QSize(3840, 2160) << 3 << 1.0 / 3;
    QTest::newRow("no output known") << QSize(0, 0) << 2 << 1.0;
}

void TestDisplayScale::waylandScale()
{
    QFETCH(QSize, mode);
    QFETCH(int, scale);
    QFETCH(double, expected);
    QCOMPARE(waylandScaleFactor({std::uint16_t(mode.width()), std::uint16_t(mode.height())}, scale, {992, 669}),
             expected);
}

void TestDisplayScale::xwaylandOnGnome_data()
{
    QTest::addColumn<QString>("qpa");
    QTest::addColumn<QString>("session");
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<QString>("display");
    QTest::addColumn<bool>("xwayland");
    QTest::newRow("GNOME on Wayland") << ""
                                      << "wayland"
                                      << "GNOME"
                                      << ":0" << true;
    QTest::newRow("Ubuntu's GNOME") << ""
                                    << "wayland"
                                    << "ubuntu:GNOME"
                                    << ":0" << true;
    QTest::newRow("GNOME Classic") << ""
                                   << "wayland"
                                   << "GNOME-Classic:GNOME"
                                   << ":0" << true;
    QTest::newRow("KDE on Wayland") << ""
                                    << "wayland"
                                    << "KDE"
                                    << ":0" << false;
    QTest::newRow("GNOME without XWayland") << ""
                                            << "wayland"
                                            << "GNOME"
                                            << "" << false;
    QTest::newRow("GNOME on X11") << ""
                                  << "x11"
                                  << "GNOME"
                                  << ":0" << false;
    QTest::newRow("chosen by hand") << "wayland"
                                    << "wayland"
                                    << "GNOME"
                                    << ":0" << false;
    QTest::newRow("a name that only starts alike") << ""
                                                   << "wayland"
                                                   << "GNOMEISH"
                                                   << ":0" << false;
}

void TestDisplayScale::xwaylandOnGnome()
{
    QFETCH(QString, qpa);
    QFETCH(QString, session);
    QFETCH(QString, desktop);
    QFETCH(QString, display);
    QFETCH(bool, xwayland);
    const std::string q = qpa.toStdString(), s = session.toStdString(), d = desktop.toStdString(),
                      x = display.toStdString();
    QCOMPARE(preferXWayland(QtPlatformHints{"", q, s, "wayland-0", true}, d, x), xwayland);
}

QTEST_GUILESS_MAIN(TestDisplayScale)
#include "test_display_scale.moc"
