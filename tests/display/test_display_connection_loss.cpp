// SPDX-License-Identifier: GPL-3.0-or-later
// The lab's X connection cut from outside (as xkill and a window manager's
// force-quit do, with XKillClient): the display still comes back, and a
// server that doesn't answer can't keep the process from ending. What
// became of the display is told on standard error when asked for, and so
// is a switch that fails.

#include "display/display_mode.h"
#include "support/category_lines.h"

#include <QDir>
#include <QProcess>
#include <QtTest>

#include <cstdio>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace {

struct PrimaryState {
    QString mode;
    QRect geometry;
    friend bool operator==(const PrimaryState &, const PrimaryState &) = default;
};

PrimaryState readDummy0(Display *display)
{
    PrimaryState state;
    const Window root = DefaultRootWindow(display);
    XRRScreenResources *resources = XRRGetScreenResourcesCurrent(display, root);
    if (!resources)
        return state;
    for (int i = 0; i < resources->noutput; ++i) {
        XRROutputInfo *info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
        if (!info)
            continue;
        if (QByteArray(info->name, info->nameLen) == "DUMMY0" && info->crtc != None) {
            if (XRRCrtcInfo *crtc = XRRGetCrtcInfo(display, resources, info->crtc)) {
                state.geometry = QRect(crtc->x, crtc->y, int(crtc->width), int(crtc->height));
                for (int m = 0; m < resources->nmode; ++m) {
                    if (resources->modes[m].id == crtc->mode)
                        state.mode = QString::fromLatin1(resources->modes[m].name, resources->modes[m].nameLength);
                }
                XRRFreeCrtcInfo(crtc);
            }
        }
        XRRFreeOutputInfo(info);
    }
    XRRFreeScreenResources(resources);
    return state;
}

bool run(const QStringList &arguments)
{
    QProcess process;
    process.start("xrandr", arguments);
    return process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

constexpr int kHangBoundMs = 30000;

// A display number no server of this machine listens on.
QByteArray unservedDisplay()
{
    int number = 4242;
    while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
        ++number;
    return "unix:" + QByteArray::number(number);
}

} // namespace

class TestDisplayConnectionLoss : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void connectionKilled_data();
    void connectionKilled();
    void switchesAreTold_data();
    void switchesAreTold();

private:
    Display *display_ = nullptr;
};

void TestDisplayConnectionLoss::initTestCase()
{
    display_ = XOpenDisplay(nullptr);
    QVERIFY2(display_, "the X server named by DISPLAY does not answer");
    run({"--newmode", "wl-1280x1024-75", "135.00", "1280", "1296", "1440", "1688", "1024", "1025", "1028", "1066",
         "+hsync", "+vsync"});
    QVERIFY(run({"--addmode", "DUMMY0", "wl-1280x1024-75"}));
}

void TestDisplayConnectionLoss::cleanup()
{
    if (display_) {
        XUngrabServer(display_);
        XSync(display_, False);
    }
}

void TestDisplayConnectionLoss::connectionKilled_data()
{
    // grabbed: the server answers nobody else while the program ends;
    // said: what its diagnostics say of that.
    QTest::addColumn<bool>("grabbed");
    QTest::addColumn<QString>("said");
    QTest::newRow("the server answers: the display comes back") << false << "The display was put back\n";
    QTest::newRow("the server is held: the program still ends, display unchanged")
        << true << "The display was not put back: the X server did not answer within 3000 ms\n";
}

void TestDisplayConnectionLoss::connectionKilled()
{
    QFETCH(bool, grabbed);
    QFETCH(QString, said);
    QVERIFY(run({"--output", "DUMMY0", "--mode", "wl-1280x1024-75", "--pos", "0x0"}));
    const PrimaryState start = readDummy0(display_);
    QCOMPARE(start.mode, QString("wl-1280x1024-75"));

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("wavelength-lab.*=true"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(CONNECTION_LOSS_PROGRAM), {});
    QVERIFY2(program.waitForStarted(kHangBoundMs), qPrintable(program.errorString()));
    QByteArray windowLine;
    QDeadlineTimer deadline(kHangBoundMs);
    while (!windowLine.contains('\n') && !deadline.hasExpired() && program.state() == QProcess::Running) {
        program.waitForReadyRead(1000);
        windowLine += program.readAllStandardOutput();
    }
    bool ok = false;
    const Window window = windowLine.trimmed().toULong(&ok);
    QVERIFY2(ok, qPrintable("no window id from the program: " + windowLine + " " + program.readAllStandardError()));
    QCOMPARE(readDummy0(display_).geometry.size(), QSize(1024, 768));

    if (grabbed)
        XGrabServer(display_);
    XKillClient(display_, window);
    XSync(display_, False);
    const bool ended = program.waitForFinished(kHangBoundMs);
    const PrimaryState whileHeld = readDummy0(display_);
    XUngrabServer(display_);
    XSync(display_, False);
    if (!ended) {
        program.kill();
        program.waitForFinished(kHangBoundMs);
        QFAIL("the program did not end after its X connection was cut");
    }
    const QByteArray errors = program.readAllStandardError();
    QVERIFY2(errors.contains("The X11 connection broke"), errors.constData());
    // Said by the exit handler, after Qt's message format (the category's
    // name before the text) has gone with the rest of Qt.
    QVERIFY2(errors.contains(said.toUtf8()), errors.constData());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);

    if (grabbed) {
        // Gave up waiting: nothing was changed behind the holder's back.
        QCOMPARE(whileHeld.geometry.size(), QSize(1024, 768));
        QCOMPARE(readDummy0(display_).geometry.size(), QSize(1024, 768));
    } else {
        QCOMPARE(readDummy0(display_), start);
    }
}

void TestDisplayConnectionLoss::switchesAreTold_data()
{
    // server: the display's name, empty for this test's; said: the lines the
    // switch and its restore leave, in order.
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QStringList>("said");
    QTest::newRow("no X server there")
        << unservedDisplay() << 1024 << 768
        << QStringList{QStringLiteral("The X display %1 could not be opened: the display is not switched")
                           .arg(QString::fromLatin1(unservedDisplay()))};
    QTest::newRow("a size the output lacks")
        << QByteArray() << 1234 << 567
        << QStringList{"The display was not switched: the primary output offers no 1234x567 mode",
                       "The primary output is at 1280x1024 already"};
    QTest::newRow("switched and put back")
        << QByteArray() << 1024 << 768
        << QStringList{"Switching the primary output from 1280x1024 to mode 1024x768, ",
                       "The display was put back: the primary output at 1280x1024 again"};
}

void TestDisplayConnectionLoss::switchesAreTold()
{
    QFETCH(QByteArray, server);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QStringList, said);
    QVERIFY(run({"--output", "DUMMY0", "--mode", "wl-1280x1024-75", "--pos", "0x0"}));
    const CategoryLines lines("wavelength-lab.display");
    {
        const auto display = makeXRandrDisplayMode(server.isEmpty() ? nullptr : server.constData());
        display->setResolution(std::uint16_t(width), std::uint16_t(height));
        display->setResolution(1280, 1024);
    }
    QCOMPARE(readDummy0(display_).mode, QString("wl-1280x1024-75"));
    // Each line said begins with what the row expects, in that order.
    const QStringList text = lines.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(text.size(), said.size());
    for (qsizetype i = 0; i < said.size(); ++i)
        QVERIFY2(text.at(i).startsWith(said.at(i)), qPrintable(lines.text()));
}

// Why the test cannot run here, or empty when it can.
QString missingServer()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return "DISPLAY is not set (run it through tests/harness/with-xorg.sh)";
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return "the X server named by DISPLAY does not answer";
    const bool dummy = !readDummy0(display).mode.isEmpty();
    XCloseDisplay(display);
    // This test changes the screen mode: never on somebody's desktop.
    if (!dummy)
        return "this is not the dummy Xorg server that tests/harness/with-xorg.sh starts";
    if (!run({"--version"}))
        return "xrandr (x11-xserver-utils) is needed to set the scene";
    return {};
}

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (const QString why = missingServer(); !why.isEmpty()) {
        std::printf("skipped, because %s\n", qPrintable(why));
        return 77;
    }
    TestDisplayConnectionLoss test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_display_connection_loss.moc"
