// SPDX-License-Identifier: GPL-3.0-or-later
// The XRandR display mode against a real Xorg on the dummy video driver, as
// started by tests/harness/with-xorg.sh: 1280x1024 at start, 1024x768 also
// offered. Every result is checked from a second, fresh X connection too.

#include "display/display_mode.h"
#include "support/stderr_capture.h"
#include "support/x_server_state.h"

#include <QProcess>
#include <QRect>
#include <QtTest>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdio>
#include <type_traits>
#include <unistd.h>

static_assert(std::is_same_v<decltype(ScreenSize::width),
                             std::uint16_t> && std::is_same_v<decltype(ScreenSize::height), std::uint16_t>);

namespace {

struct XrandrResult {
    bool ok = false;
    QString errors;
};

XrandrResult xrandr(const QStringList &arguments)
{
    QProcess process;
    process.start("xrandr", arguments);
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(5000);
        return {false, "xrandr did not finish"};
    }
    return {process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
            QString::fromLocal8Bit(process.readAllStandardError())};
}

#define XRANDR(...)                                                                                                    \
    do {                                                                                                               \
        const QStringList arguments_{__VA_ARGS__};                                                                     \
        const XrandrResult result_ = xrandr(arguments_);                                                               \
        QVERIFY2(result_.ok, qPrintable(arguments_.join(' ') + ": " + result_.errors));                                \
    } while (0)

// The millimetre size after a change keeps the dots per millimetre before it.
bool keepsDpi(const ServerState &before, const ServerState &after)
{
    auto close = [](int pixels, int mm, int oldPixels, int oldMm) {
        const double expected = double(pixels) * oldMm / oldPixels;
        return std::abs(mm - expected) <= 1.0;
    };
    return close(after.screen.width(), after.screenMm.width(), before.screen.width(), before.screenMm.width())
           && close(after.screen.height(), after.screenMm.height(), before.screen.height(), before.screenMm.height());
}

int g_sentinelCalls = 0;
int sentinelHandler(Display *, XErrorEvent *)
{
    ++g_sentinelCalls;
    return 0;
}

struct EnvironmentGuard {
    explicit EnvironmentGuard(const char *name)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), value_(qgetenv(name))
    {
    }
    ~EnvironmentGuard()
    {
        if (had_)
            qputenv(name_, value_);
        else
            qunsetenv(name_);
    }
    const char *name_;
    bool had_;
    QByteArray value_;
};

const QStringList kExtraOutputs = {"DUMMY1", "DUMMY2", "DUMMY3"};

// Everything a restore must bring back: the screen, the primary flag and
// every output's mode and place.
bool sameServer(const ServerState &a, const ServerState &b)
{
    if (a.screen != b.screen || a.screenMm != b.screenMm || a.primary != b.primary)
        return false;
    QStringList names = a.outputs.keys() + b.outputs.keys();
    names.removeDuplicates();
    return std::all_of(names.cbegin(), names.cend(),
                       [&](const QString &name) { return a.outputs.value(name) == b.outputs.value(name); });
}

QRect toQRect(ScreenRect rect)
{
    return QRect(rect.x, rect.y, rect.width, rect.height);
}

using Geometries = QMap<QString, QRect>;
using Steps = QList<QStringList>;

} // namespace

#define REQUIRE_SERVER()                                                                                               \
    do {                                                                                                               \
        if (!serverMissing_.isEmpty())                                                                                 \
            QSKIP(qPrintable(serverMissing_));                                                                         \
    } while (0)

class TestDisplayMode : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void switchMode_data();
    void switchMode();
    void roundTrip();
    void refreshRate_data();
    void refreshRate();
    void chosenOutput_data();
    void chosenOutput();
    void refusedChange();
    void severalOutputs_data();
    void severalOutputs();
    void exactRestore_data();
    void exactRestore();
    void noPrimaryStaysWithout();
    void changedWhileRunning_data();
    void changedWhileRunning();
    void restoreAfterConnectionLoss();
    void sizeAfterSwitch_data();
    void sizeAfterSwitch();
    void outputOff();
    void noDisplay_data();
    void noDisplay();

private:
    QString serverMissing_;
};

void TestDisplayMode::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        serverMissing_ = "skipped, because DISPLAY is not set (run it through "
                         "tests/harness/with-xorg.sh)";
        return;
    }
    const ServerState state = readServer();
    QVERIFY2(state.ok, "the X server named by DISPLAY does not answer with RandR");
    // This test changes the screen mode: never on somebody's desktop.
    if (!state.outputs.contains("DUMMY0") || !state.outputs.contains("DUMMY3")) {
        serverMissing_ = "skipped, because DISPLAY=" + qEnvironmentVariable("DISPLAY")
                         + " is not the dummy Xorg server that tests/harness/with-xorg.sh starts";
        return;
    }
    const XrandrResult version = xrandr({"--version"});
    if (!version.ok) {
        serverMissing_ = "skipped, because xrandr (x11-xserver-utils) is needed to set the scene";
        return;
    }

    // Modes for the other outputs, and refresh rates to choose between; the
    // order of creation matters to the refresh-rate cases.
    for (const QString &output : kExtraOutputs) {
        xrandr({"--addmode", output, "1024x768"});
        xrandr({"--addmode", output, "1280x1024"});
    }
    const QList<QStringList> extraModes = {
        {"wl-1100x700-60", "69.30", "1100", "1150", "1260", "1420", "700", "703", "713", "814"},
        {"wl-1100x700-75", "89.10", "1100", "1168", "1284", "1468", "700", "703", "713", "811"},
        {"wl-1000x650-60", "53.04", "1000", "1040", "1150", "1300", "650", "653", "660", "680"},
        {"wl-1000x650-75", "66.30", "1000", "1040", "1150", "1300", "650", "653", "660", "680"},
        // The VESA timing of 1280x1024 at 75 Hz.
        {"wl-1280x1024-75", "135.00", "1280", "1296", "1440", "1688", "1024", "1025", "1028", "1066"},
    };
    for (const QStringList &modeline : extraModes) {
        xrandr(QStringList{"--newmode"} + modeline + QStringList{"-hsync", "+vsync"});
        XRANDR("--addmode", "DUMMY0", modeline.first());
    }
}

// Every case starts from the server as the harness made it: DUMMY0 alone,
// primary, at 1280x1024.
void TestDisplayMode::init()
{
    if (!serverMissing_.isEmpty())
        return;
    XRANDR("--output", "DUMMY1", "--off", "--output", "DUMMY2", "--off", "--output", "DUMMY3", "--off");
    // A case may take it away; it fails harmlessly when it is there.
    xrandr({"--addmode", "DUMMY0", "wl-1280x1024-75"});
    XRANDR("--output", "DUMMY0", "--mode", "1280x1024", "--pos", "0x0", "--primary");
    const ServerState state = readServer();
    QVERIFY2(state.screen == QSize(1280, 1024) && state.sizeOf("DUMMY0") == QSize(1280, 1024)
                 && state.primary == "DUMMY0",
             qPrintable(describe(state)));
}

void TestDisplayMode::switchMode_data()
{
    QTest::addColumn<QString>("startMode");
    QTest::addColumn<QSize>("request");
    QTest::addColumn<QSize>("expected");

    QTest::newRow("1280x1024 to 1024x768") << "1280x1024" << QSize(1024, 768) << QSize(1024, 768);
    QTest::newRow("1024x768 to 1280x1024") << "1024x768" << QSize(1280, 1024) << QSize(1280, 1024);
    QTest::newRow("the size it has") << "1280x1024" << QSize(1280, 1024) << QSize(1280, 1024);
    QTest::newRow("no mode of that size") << "1280x1024" << QSize(1111, 777) << QSize(1280, 1024);
    QTest::newRow("no mode of that size, from 1024x768") << "1024x768" << QSize(1111, 777) << QSize(1024, 768);
    QTest::newRow("only the width has a mode") << "1280x1024" << QSize(1024, 777) << QSize(1280, 1024);
    QTest::newRow("only the height has a mode") << "1280x1024" << QSize(1111, 768) << QSize(1280, 1024);
    QTest::newRow("swapped sides") << "1280x1024" << QSize(768, 1024) << QSize(1280, 1024);
    QTest::newRow("zero size") << "1280x1024" << QSize(0, 0) << QSize(1280, 1024);
    QTest::newRow("largest size") << "1024x768" << QSize(65535, 65535) << QSize(1024, 768);
}

void TestDisplayMode::switchMode()
{
    REQUIRE_SERVER();
    QFETCH(QString, startMode);
    QFETCH(QSize, request);
    QFETCH(QSize, expected);

    XRANDR("--output", "DUMMY0", "--mode", startMode);
    const ServerState before = readServer();

    auto mode = makeXRandrDisplayMode();
    QCOMPARE(toQSize(mode->currentSize()), before.sizeOf("DUMMY0"));
    StderrCapture capture;
    mode->setResolution(std::uint16_t(request.width()), std::uint16_t(request.height()));
    const ServerState after = readServer();
    const QSize reported = toQSize(mode->currentSize());
    QCOMPARE(capture.text(), QByteArray());

    QCOMPARE(reported, expected);
    QVERIFY2(after.sizeOf("DUMMY0") == expected, qPrintable(describe(after)));
    QVERIFY2(after.outputs.value("DUMMY0").geometry.topLeft() == QPoint(0, 0), qPrintable(describe(after)));
    QCOMPARE(after.screen, expected);
    QCOMPARE(after.primary, QString("DUMMY0"));
    QVERIFY2(keepsDpi(before, after), qPrintable(describe(before) + " -> " + describe(after)));
    if (expected == before.screen)
        QCOMPARE(after.screenMm, before.screenMm);
}

void TestDisplayMode::roundTrip()
{
    REQUIRE_SERVER();
    const ServerState start = readServer();
    auto mode = makeXRandrDisplayMode();
    StderrCapture capture;

    // What the program saves at start and puts back at exit.
    const ScreenSize saved = mode->currentSize();
    QCOMPARE(int(saved.width), start.sizeOf("DUMMY0").width());
    QCOMPARE(int(saved.height), start.sizeOf("DUMMY0").height());

    mode->setResolution(1024, 768);
    QCOMPARE(toQSize(mode->currentSize()), QSize(1024, 768));
    QCOMPARE(readServer().screen, QSize(1024, 768));

    mode->setResolution(saved.width, saved.height);
    const ServerState end = readServer();
    QCOMPARE(capture.text(), QByteArray());
    QCOMPARE(toQSize(mode->currentSize()), QSize(1280, 1024));
    QCOMPARE(end.sizeOf("DUMMY0"), QSize(1280, 1024));
    QCOMPARE(end.outputs.value("DUMMY0").mode, start.outputs.value("DUMMY0").mode);
    QCOMPARE(end.screen, start.screen);
    // Rounding on the way down and up may cost a millimetre, no more.
    QVERIFY2(std::abs(end.screenMm.width() - start.screenMm.width()) <= 1
                 && std::abs(end.screenMm.height() - start.screenMm.height()) <= 1,
             qPrintable(describe(start) + " -> " + describe(end)));
}

void TestDisplayMode::refreshRate_data()
{
    QTest::addColumn<QString>("startMode");
    QTest::addColumn<QSize>("request");
    QTest::addColumn<QString>("expectedMode");

    QTest::newRow("from 60 Hz, the 60 Hz mode") << "wl-1000x650-60" << QSize(1100, 700) << "wl-1100x700-60";
    QTest::newRow("from 75 Hz, the 75 Hz mode") << "wl-1000x650-75" << QSize(1100, 700) << "wl-1100x700-75";
    QTest::newRow("from 60.02 Hz, the 60 Hz mode") << "1280x1024" << QSize(1000, 650) << "wl-1000x650-60";
    QTest::newRow("from 74.84 Hz, the 75 Hz mode") << "wl-1100x700-75" << QSize(1000, 650) << "wl-1000x650-75";
}

void TestDisplayMode::refreshRate()
{
    REQUIRE_SERVER();
    QFETCH(QString, startMode);
    QFETCH(QSize, request);
    QFETCH(QString, expectedMode);

    XRANDR("--output", "DUMMY0", "--mode", startMode);
    auto mode = makeXRandrDisplayMode();
    mode->setResolution(std::uint16_t(request.width()), std::uint16_t(request.height()));
    const ServerState after = readServer();
    QCOMPARE(after.outputs.value("DUMMY0").mode, expectedMode);
    QCOMPARE(after.screen, request);
}

void TestDisplayMode::chosenOutput_data()
{
    // setup: xrandr calls after the common start; target: the output that
    // must change; bystander: one that must stay where it is.
    QTest::addColumn<QList<QStringList>>("setup");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QSize>("request");
    QTest::addColumn<QString>("bystander");
    QTest::addColumn<QRect>("bystanderBefore");
    QTest::addColumn<QRect>("bystanderAfter");
    QTest::addColumn<QSize>("screen");

    QTest::newRow("primary is the second output, growing")
        << QList<QStringList>{{"--output", "DUMMY1", "--mode", "1024x768", "--right-of", "DUMMY0", "--primary"}}
        << "DUMMY1" << QSize(1280, 1024) << "DUMMY0" << QRect(0, 0, 1280, 1024) << QRect(0, 0, 1280, 1024)
        << QSize(2560, 1024);
    QTest::newRow("primary is the second output, shrinking")
        << QList<QStringList>{{"--output", "DUMMY1", "--mode", "1280x1024", "--right-of", "DUMMY0", "--primary"}}
        << "DUMMY1" << QSize(1024, 768) << "DUMMY0" << QRect(0, 0, 1280, 1024) << QRect(0, 0, 1280, 1024)
        << QSize(2304, 1024);
    // The output on the right keeps touching the primary's new edge.
    QTest::newRow("primary first, a second output to the right")
        << QList<QStringList>{{"--output", "DUMMY1", "--mode", "1024x768", "--right-of", "DUMMY0"}} << "DUMMY0"
        << QSize(1024, 768) << "DUMMY1" << QRect(1280, 0, 1024, 768) << QRect(1024, 0, 1024, 768) << QSize(2048, 768);
    QTest::newRow("no primary: the first connected output")
        << QList<QStringList>{{"--noprimary"}} << "DUMMY0" << QSize(1024, 768) << QString() << QRect() << QRect()
        << QSize(1024, 768);
}

void TestDisplayMode::chosenOutput()
{
    REQUIRE_SERVER();
    QFETCH(QList<QStringList>, setup);
    QFETCH(QString, target);
    QFETCH(QSize, request);
    QFETCH(QString, bystander);
    QFETCH(QRect, bystanderBefore);
    QFETCH(QRect, bystanderAfter);
    QFETCH(QSize, screen);

    for (const QStringList &arguments : setup)
        XRANDR(arguments);
    const ServerState before = readServer();
    if (!bystander.isEmpty())
        QVERIFY2(before.outputs.value(bystander).geometry == bystanderBefore, qPrintable(describe(before)));

    auto mode = makeXRandrDisplayMode();
    QCOMPARE(toQSize(mode->currentSize()), before.sizeOf(target));
    StderrCapture capture;
    mode->setResolution(std::uint16_t(request.width()), std::uint16_t(request.height()));
    const ServerState after = readServer();
    QCOMPARE(capture.text(), QByteArray());

    QVERIFY2(after.sizeOf(target) == request, qPrintable(describe(after)));
    QCOMPARE(after.outputs.value(target).geometry.topLeft(), before.outputs.value(target).geometry.topLeft());
    if (!bystander.isEmpty())
        QVERIFY2(after.outputs.value(bystander).geometry == bystanderAfter, qPrintable(describe(after)));
    QCOMPARE(after.screen, screen);
    QCOMPARE(toQSize(mode->currentSize()), request);
    QVERIFY2(keepsDpi(before, after), qPrintable(describe(before) + " -> " + describe(after)));
}

void TestDisplayMode::refusedChange()
{
    REQUIRE_SERVER();
    // Four outputs in a row with the primary last: its growing needs a screen
    // larger than the dummy driver's video memory, which the server refuses
    // with an X error.
    XRANDR("--output", "DUMMY0", "--mode", "1024x768");
    XRANDR("--output", "DUMMY1", "--mode", "1024x768", "--right-of", "DUMMY0");
    XRANDR("--output", "DUMMY2", "--mode", "1024x768", "--right-of", "DUMMY1");
    XRANDR("--output", "DUMMY3", "--mode", "1024x768", "--right-of", "DUMMY2", "--primary");
    const ServerState before = readServer();
    QVERIFY2(before.screen == QSize(4096, 768) && before.primary == "DUMMY3", qPrintable(describe(before)));
    if (xrandr({"--fb", "4352x1024"}).ok)
        QSKIP("skipped, because this server accepts a 4352x1024 screen, so nothing refuses "
              "the change");
    QCOMPARE(readServer().screen, QSize(4096, 768));

    auto mode = makeXRandrDisplayMode();
    g_sentinelCalls = 0;
    XErrorHandler previous = XSetErrorHandler(sentinelHandler);
    StderrCapture capture;
    mode->setResolution(1280, 1024);
    const QByteArray printed = capture.text();
    XErrorHandler restored = XSetErrorHandler(previous);

    QCOMPARE(printed, QByteArray());
    QVERIFY2(restored == &sentinelHandler, "the error handler before the call was not put back");
    QCOMPARE(g_sentinelCalls, 0);
    const ServerState after = readServer();
    QVERIFY2(after.screen == before.screen
                 && after.outputs.value("DUMMY3").geometry == before.outputs.value("DUMMY3").geometry,
             qPrintable(describe(before) + " -> " + describe(after)));
    QCOMPARE(after.screenMm, before.screenMm);
    // The connection is still good after the refusal.
    QCOMPARE(toQSize(mode->currentSize()), QSize(1024, 768));
}

void TestDisplayMode::severalOutputs_data()
{
    // whileRunning: every lit output while the lab runs; primaryRect: what
    // the window is centred on. At the end everything is as it was.
    QTest::addColumn<Steps>("setup");
    QTest::addColumn<Geometries>("whileRunning");
    QTest::addColumn<QRect>("primaryRect");
    QTest::addColumn<QSize>("screen");

    QTest::newRow("mirrored") << Steps{{"--output", "DUMMY1", "--mode", "1280x1024", "--same-as", "DUMMY0"}}
                              << Geometries{{"DUMMY0", {0, 0, 1024, 768}}, {"DUMMY1", {0, 0, 1024, 768}}}
                              << QRect(0, 0, 1024, 768) << QSize(1024, 768);
    QTest::newRow("extended to the right")
        << Steps{{"--output", "DUMMY1", "--mode", "1280x1024", "--right-of", "DUMMY0"}}
        << Geometries{{"DUMMY0", {0, 0, 1024, 768}}, {"DUMMY1", {1024, 0, 1280, 1024}}} << QRect(0, 0, 1024, 768)
        << QSize(2304, 1024);
    QTest::newRow("extended below") << Steps{{"--output", "DUMMY1", "--mode", "1024x768", "--below", "DUMMY0"}}
                                    << Geometries{{"DUMMY0", {0, 0, 1024, 768}}, {"DUMMY1", {0, 768, 1024, 768}}}
                                    << QRect(0, 0, 1024, 768) << QSize(1024, 1536);
    QTest::newRow("primary on the right")
        << Steps{{"--output", "DUMMY1", "--mode", "1280x1024", "--right-of", "DUMMY0", "--primary"}}
        << Geometries{{"DUMMY0", {0, 0, 1280, 1024}}, {"DUMMY1", {1280, 0, 1024, 768}}} << QRect(1280, 0, 1024, 768)
        << QSize(2304, 1024);
    QTest::newRow("a mirror and an output on the right")
        << Steps{{"--output", "DUMMY1", "--mode", "1280x1024", "--same-as", "DUMMY0"},
                 {"--output", "DUMMY2", "--mode", "1024x768", "--right-of", "DUMMY0"}}
        << Geometries{{"DUMMY0", {0, 0, 1024, 768}}, {"DUMMY1", {0, 0, 1024, 768}}, {"DUMMY2", {1024, 0, 1024, 768}}}
        << QRect(0, 0, 1024, 768) << QSize(2048, 768);
}

void TestDisplayMode::severalOutputs()
{
    REQUIRE_SERVER();
    QFETCH(Steps, setup);
    QFETCH(Geometries, whileRunning);
    QFETCH(QRect, primaryRect);
    QFETCH(QSize, screen);

    for (const QStringList &arguments : setup)
        XRANDR(arguments);
    const ServerState start = readServer();
    auto mode = makeXRandrDisplayMode();
    const ScreenSize saved = mode->currentSize();
    StderrCapture capture;

    mode->setResolution(1024, 768);
    const ServerState running = readServer();
    for (auto it = running.outputs.cbegin(); it != running.outputs.cend(); ++it) {
        QVERIFY2(it->lit == whileRunning.contains(it.key()), qPrintable(describe(running)));
        if (it->lit)
            QVERIFY2(it->geometry == whileRunning.value(it.key()), qPrintable(it.key() + ": " + describe(running)));
    }
    QCOMPARE(running.screen, screen);
    QCOMPARE(running.primary, start.primary);
    QCOMPARE(toQRect(mode->primaryRect()), primaryRect);
    QCOMPARE(toQSize(mode->currentSize()), primaryRect.size());

    mode->setResolution(saved.width, saved.height);
    const ServerState end = readServer();
    QCOMPARE(capture.text(), QByteArray());
    QVERIFY2(sameServer(start, end), qPrintable(describe(start) + " -> " + describe(end)));
}

void TestDisplayMode::exactRestore_data()
{
    // whileRunning: what somebody else does while the lab runs.
    QTest::addColumn<QString>("startMode");
    QTest::addColumn<Steps>("whileRunning");
    QTest::addColumn<QString>("restoredMode");

    QTest::newRow("60 Hz comes back at 60 Hz") << "1280x1024" << Steps{} << "1280x1024";
    QTest::newRow("75 Hz comes back at 75 Hz") << "wl-1280x1024-75" << Steps{} << "wl-1280x1024-75";
    QTest::newRow("75 Hz taken away: the nearest of that size")
        << "wl-1280x1024-75" << Steps{{"--delmode", "DUMMY0", "wl-1280x1024-75"}} << "1280x1024";
    QTest::newRow("the primary flag lost while running comes back")
        << "wl-1280x1024-75" << Steps{{"--noprimary"}} << "wl-1280x1024-75";
}

// A server with no primary output gets none from the lab's restore.
void TestDisplayMode::noPrimaryStaysWithout()
{
    REQUIRE_SERVER();
    XRANDR("--noprimary");
    const ServerState start = readServer();
    QCOMPARE(start.primary, QString());
    auto mode = makeXRandrDisplayMode();
    const ScreenSize saved = mode->currentSize();
    mode->setResolution(1024, 768);
    QCOMPARE(readServer().sizeOf("DUMMY0"), QSize(1024, 768));
    mode->setResolution(saved.width, saved.height);
    const ServerState end = readServer();
    QCOMPARE(end.primary, QString());
    QCOMPARE(end.sizeOf("DUMMY0"), QSize(1280, 1024));
}

void TestDisplayMode::exactRestore()
{
    REQUIRE_SERVER();
    QFETCH(QString, startMode);
    QFETCH(Steps, whileRunning);
    QFETCH(QString, restoredMode);

    XRANDR("--output", "DUMMY0", "--mode", startMode);
    const ServerState start = readServer();
    QCOMPARE(start.outputs.value("DUMMY0").mode, startMode);
    auto mode = makeXRandrDisplayMode();
    const ScreenSize saved = mode->currentSize();
    mode->setResolution(1024, 768);
    QVERIFY2(readServer().sizeOf("DUMMY0") == QSize(1024, 768), qPrintable(describe(readServer())));
    for (const QStringList &arguments : whileRunning)
        XRANDR(arguments);

    mode->setResolution(saved.width, saved.height);
    const ServerState end = readServer();
    QCOMPARE(end.outputs.value("DUMMY0").mode, restoredMode);
    QCOMPARE(end.outputs.value("DUMMY0").geometry, QRect(0, 0, 1280, 1024));
    QCOMPARE(end.primary, QString("DUMMY0"));
    QCOMPARE(end.screen, start.screen);
    QCOMPARE(end.screenMm, start.screenMm);
}

void TestDisplayMode::changedWhileRunning_data()
{
    // putBack: outputs that end as they were at the start; every other one
    // ends as it was just before the restore.
    QTest::addColumn<Steps>("setup");
    QTest::addColumn<Steps>("whileRunning");
    QTest::addColumn<QStringList>("putBack");

    const Steps extended{{"--output", "DUMMY1", "--mode", "1280x1024", "--right-of", "DUMMY0"}};
    const Steps mirrored{{"--output", "DUMMY1", "--mode", "1280x1024", "--same-as", "DUMMY0"}};
    QTest::newRow("primary turned off") << extended << Steps{{"--output", "DUMMY0", "--off"}} << QStringList{};
    QTest::newRow("primary switched by hand")
        << extended << Steps{{"--output", "DUMMY0", "--mode", "800x600"}} << QStringList{};
    QTest::newRow("the output on the right moved by hand")
        << extended << Steps{{"--output", "DUMMY1", "--pos", "1500x0"}} << QStringList{"DUMMY0"};
    QTest::newRow("the mirror turned off")
        << mirrored << Steps{{"--output", "DUMMY1", "--off"}} << QStringList{"DUMMY0"};
    QTest::newRow("the mirror's mode taken away")
        << Steps{{"--addmode", "DUMMY1", "wl-1100x700-60"},
                 {"--output", "DUMMY0", "--mode", "wl-1100x700-60"},
                 {"--output", "DUMMY1", "--mode", "wl-1100x700-60", "--same-as", "DUMMY0"}}
        << Steps{{"--delmode", "DUMMY1", "wl-1100x700-60"}} << QStringList{"DUMMY0"};
}

void TestDisplayMode::changedWhileRunning()
{
    REQUIRE_SERVER();
    QFETCH(Steps, setup);
    QFETCH(Steps, whileRunning);
    QFETCH(QStringList, putBack);

    for (const QStringList &arguments : setup)
        XRANDR(arguments);
    const ServerState start = readServer();
    auto mode = makeXRandrDisplayMode();
    const ScreenSize saved = mode->currentSize();
    mode->setResolution(1024, 768);
    QVERIFY2(readServer().sizeOf("DUMMY0") == QSize(1024, 768), qPrintable(describe(readServer())));
    for (const QStringList &arguments : whileRunning)
        XRANDR(arguments);
    const ServerState beforeRestore = readServer();

    StderrCapture capture;
    mode->setResolution(saved.width, saved.height);
    const ServerState end = readServer();
    QCOMPARE(capture.text(), QByteArray());
    const QString story = describe(start) + " -> " + describe(beforeRestore) + " -> " + describe(end);
    for (auto it = end.outputs.cbegin(); it != end.outputs.cend(); ++it) {
        const ServerState &expected = putBack.contains(it.key()) ? start : beforeRestore;
        QVERIFY2(*it == expected.outputs.value(it.key()), qPrintable(it.key() + ": " + story));
    }
    if (putBack.isEmpty())
        QVERIFY2(sameServer(end, beforeRestore), qPrintable(story));
}

void TestDisplayMode::restoreAfterConnectionLoss()
{
    REQUIRE_SERVER();
    using namespace std::chrono_literals;
    XRANDR("--output", "DUMMY1", "--mode", "1280x1024", "--right-of", "DUMMY0");
    const ServerState start = readServer();
    StderrCapture capture;

    QVERIFY(restoreDisplayAfterConnectionLoss(10s));
    QVERIFY2(sameServer(readServer(), start), qPrintable(describe(readServer())));

    {
        auto mode = makeXRandrDisplayMode();
        mode->setResolution(1024, 768);
        const ServerState running = readServer();
        QVERIFY2(running.sizeOf("DUMMY0") == QSize(1024, 768), qPrintable(describe(running)));
        QVERIFY(restoreDisplayAfterConnectionLoss(10s));
        QVERIFY2(sameServer(readServer(), start), qPrintable(describe(running) + " -> " + describe(readServer())));
        // Put back once only: a second call finds nothing left to change,
        // even where the screen looks as the lab had left it.
        XRANDR("--output", "DUMMY0", "--mode", "1024x768");
        const ServerState changedByHand = readServer();
        QVERIFY(restoreDisplayAfterConnectionLoss(10s));
        QVERIFY2(sameServer(readServer(), changedByHand), qPrintable(describe(readServer())));
    }
    XRANDR("--output", "DUMMY0", "--mode", "1280x1024", "--output", "DUMMY1", "--mode", "1280x1024", "--right-of",
           "DUMMY0");
    {
        // What a display mode still had changed goes with it.
        auto mode = makeXRandrDisplayMode();
        mode->setResolution(1024, 768);
    }
    const ServerState left = readServer();
    QVERIFY(restoreDisplayAfterConnectionLoss(10s));
    QVERIFY2(sameServer(readServer(), left), qPrintable(describe(readServer())));
    QCOMPARE(capture.text(), QByteArray());
}

void TestDisplayMode::sizeAfterSwitch_data()
{
    QTest::addColumn<Steps>("setup");
    QTest::addColumn<QSize>("request");
    QTest::addColumn<QSize>("expected");

    QTest::newRow("a mode of that size") << Steps{} << QSize(1024, 768) << QSize(1024, 768);
    QTest::newRow("the size it has") << Steps{} << QSize(1280, 1024) << QSize(1280, 1024);
    QTest::newRow("no mode of that size") << Steps{} << QSize(1111, 777) << QSize(1280, 1024);
    QTest::newRow("no mode of that size, from 1024x768")
        << Steps{{"--output", "DUMMY0", "--mode", "1024x768"}} << QSize(1111, 777) << QSize(1024, 768);
    QTest::newRow("primary on the right")
        << Steps{{"--output", "DUMMY1", "--mode", "1024x768", "--right-of", "DUMMY0", "--primary"}} << QSize(1280, 1024)
        << QSize(1280, 1024);
    QTest::newRow("zero size") << Steps{} << QSize(0, 0) << QSize(1280, 1024);
}

void TestDisplayMode::sizeAfterSwitch()
{
    REQUIRE_SERVER();
    QFETCH(Steps, setup);
    QFETCH(QSize, request);
    QFETCH(QSize, expected);

    for (const QStringList &arguments : setup)
        XRANDR(arguments);
    const ServerState before = readServer();
    auto mode = makeXRandrDisplayMode();
    StderrCapture capture;
    const ScreenSize planned = mode->sizeAfterSwitch(std::uint16_t(request.width()), std::uint16_t(request.height()));
    QCOMPARE(toQSize(planned), expected);
    // Asking changes nothing; the switch then gives what was planned.
    QVERIFY2(sameServer(readServer(), before), qPrintable(describe(readServer())));
    mode->setResolution(std::uint16_t(request.width()), std::uint16_t(request.height()));
    QCOMPARE(toQSize(mode->currentSize()), expected);
    QCOMPARE(capture.text(), QByteArray());
}

void TestDisplayMode::outputOff()
{
    REQUIRE_SERVER();
    XRANDR("--output", "DUMMY0", "--off");
    const ServerState before = readServer();
    QVERIFY2(!before.outputs.value("DUMMY0").lit, qPrintable(describe(before)));

    auto mode = makeXRandrDisplayMode();
    StderrCapture capture;
    // With no lit output, the size is the screen's.
    QCOMPARE(toQSize(mode->currentSize()), before.screen);
    mode->setResolution(1024, 768);
    const ServerState after = readServer();
    QCOMPARE(capture.text(), QByteArray());
    QVERIFY2(!after.outputs.value("DUMMY0").lit, qPrintable(describe(after)));
    QCOMPARE(after.screen, before.screen);
}

void TestDisplayMode::noDisplay_data()
{
    // name: given to the factory, or null for the one that reads $DISPLAY.
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("environment");
    QTest::addColumn<bool>("unsetEnvironment");

    QTest::newRow("named display that does not exist") << QByteArray(":99999") << QByteArray() << false;
    QTest::newRow("DISPLAY names one that does not exist") << QByteArray() << QByteArray(":99999") << false;
    QTest::newRow("DISPLAY unset") << QByteArray() << QByteArray() << true;
}

void TestDisplayMode::noDisplay()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, environment);
    QFETCH(bool, unsetEnvironment);

    const ServerState before = serverMissing_.isEmpty() ? readServer() : ServerState();
    StderrCapture capture;
    std::unique_ptr<DisplayMode> mode;
    {
        EnvironmentGuard guard("DISPLAY");
        if (unsetEnvironment)
            qunsetenv("DISPLAY");
        else if (!environment.isEmpty())
            qputenv("DISPLAY", environment);
        mode = name.isEmpty() ? makeXRandrDisplayMode() : makeXRandrDisplayMode(name.constData());
    }
    QVERIFY(mode);
    const ScreenSize size = mode->currentSize();
    const ScreenSize planned = mode->sizeAfterSwitch(1024, 768);
    const ScreenRect rect = mode->primaryRect();
    mode->setResolution(1024, 768);
    mode->setResolution(0, 0);
    const ScreenSize sizeAfter = mode->currentSize();
    mode.reset();
    QCOMPARE(capture.text(), QByteArray());

    QCOMPARE(toQSize(size), QSize(0, 0));
    QCOMPARE(toQSize(sizeAfter), QSize(0, 0));
    QCOMPARE(toQSize(planned), QSize(0, 0));
    QCOMPARE(toQRect(rect), QRect(0, 0, 0, 0));
    // The real server, if any, was not touched either.
    if (serverMissing_.isEmpty())
        QCOMPARE(readServer().screen, before.screen);
}

QTEST_GUILESS_MAIN(TestDisplayMode)
#include "test_display_mode.moc"
