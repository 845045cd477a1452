// SPDX-License-Identifier: GPL-3.0-or-later
// The XRandR display mode on weston's XWayland, as tests/harness/with-weston.sh
// starts it: XWayland offers 1024x768 and others, but only as emulation, so
// nothing may be switched. The display object's own connection is checked as
// well as a fresh one: XWayland shows an emulated mode only to the client that
// set it.

#include "display/display_mode.h"
#include "support/x_server_state.h"

#include <QCoreApplication>
#include <QRect>
#include <QtTest>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdio>

namespace {

// Whether the server offers a mode of that size to the first output, so that
// a row really asks for an emulated mode.
bool offers(QSize size)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    bool found = false;
    if (XRRScreenResources *resources = XRRGetScreenResources(display, DefaultRootWindow(display))) {
        for (int m = 0; m < resources->nmode; ++m) {
            if (int(resources->modes[m].width) == size.width() && int(resources->modes[m].height) == size.height())
                found = true;
        }
        XRRFreeScreenResources(resources);
    }
    XCloseDisplay(display);
    return found;
}

// What with-weston.sh gives its headless output.
const QSize kOutputSize(1280, 1024);

} // namespace

class TestXWaylandDisplayMode : public QObject {
    Q_OBJECT

private:
    ServerState start_;

private slots:
    void initTestCase()
    {
        start_ = readServer();
        QVERIFY2(start_.ok, "no XRandR on the harness's XWayland");
        QVERIFY2(start_.outputs.size() == 1 && start_.outputs.first().lit
                     && start_.outputs.first().geometry == QRect(QPoint(0, 0), kOutputSize),
                 qPrintable("the harness's XWayland is " + describe(start_)));
    }

    // After every test function the server must look as it did at start.
    void cleanup()
    {
        const ServerState now = readServer();
        QVERIFY2(now == start_, qPrintable("the server was left as " + describe(now) + ", not " + describe(start_)));
    }

    void leavesTheModeAlone_data()
    {
        QTest::addColumn<QSize>("asked");
        QTest::addColumn<bool>("offered");
        QTest::newRow("the lab's 1024x768") << QSize(1024, 768) << true;
        QTest::newRow("another offered mode") << QSize(800, 600) << true;
        QTest::newRow("the current size") << QSize(1280, 1024) << true;
        QTest::newRow("no mode of that size") << QSize(1111, 777) << false;
    }

    // Asked, switched, read back and restored as the window does it.
    void leavesTheModeAlone()
    {
        QFETCH(QSize, asked);
        QFETCH(bool, offered);
        QCOMPARE(offers(asked), offered);
        const QSize current = kOutputSize;

        auto display = makeXRandrDisplayMode();
        const ScreenSize saved = display->currentSize();
        QCOMPARE(toQSize(saved), current);
        QCOMPARE(toQSize(display->sizeAfterSwitch(asked.width(), asked.height())), current);

        display->setResolution(asked.width(), asked.height());
        // The fake mode would show only here, on the object's own connection.
        QCOMPARE(toQSize(display->currentSize()), current);
        const ScreenRect rect = display->primaryRect();
        QCOMPARE(QRect(rect.x, rect.y, rect.width, rect.height), QRect(QPoint(0, 0), current));
        const ServerState during = readServer();
        QVERIFY2(during == start_, qPrintable("while switched: " + describe(during)));

        display->setResolution(saved.width, saved.height);
        QCOMPARE(toQSize(display->currentSize()), current);
    }

    // The exit path of a process that lost its X connection has nothing to
    // put back either.
    void leavesNothingForTheExitPath()
    {
        auto display = makeXRandrDisplayMode();
        display->setResolution(1024, 768);
        QVERIFY(restoreDisplayAfterConnectionLoss(std::chrono::seconds(3)));
        QCOMPARE(toQSize(display->currentSize()), kOutputSize);
    }
};

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("WAVELENGTH_WESTON_PID") || qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::puts("skipped, because this test needs the XWayland of tests/harness/with-weston.sh");
        return 77;
    }
    QCoreApplication application(argc, argv);
    TestXWaylandDisplayMode test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_xwayland_display_mode.moc"
