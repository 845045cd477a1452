// The XRandR display mode on weston's XWayland, as tests/harness/with-weston.sh
// starts it: XWayland offers 1024x768 and others, but only as emulation, so
// nothing may be switched. The display object's own connection is checked as
// well as a fresh one: XWayland shows an emulated mode only to the client that
// set it.

#include "platform/display_mode.h"

#include <QCoreApplication>
#include <QMap>
#include <QRect>
#include <QtTest>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdio>

namespace {

// The server as a client that just connected sees it.
struct ServerState {
    bool ok = false;
    QSize screen;
    QSize screenMm;
    QString primary;
    // Output name → "WxH+X+Y mode-name", or "off".
    QMap<QString, QString> outputs;

    friend bool operator==(const ServerState &, const ServerState &) = default;
};

ServerState readServer()
{
    ServerState state;
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return state;
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    state.screen = QSize(DisplayWidth(display, screen), DisplayHeight(display, screen));
    state.screenMm = QSize(DisplayWidthMM(display, screen), DisplayHeightMM(display, screen));
    if (XRRScreenResources *resources = XRRGetScreenResources(display, root)) {
        const RROutput primary = XRRGetOutputPrimary(display, root);
        for (int i = 0; i < resources->noutput; ++i) {
            XRROutputInfo *info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
            if (!info)
                continue;
            const QString name = QString::fromLatin1(info->name, info->nameLen);
            if (resources->outputs[i] == primary)
                state.primary = name;
            QString shown = QStringLiteral("off");
            if (info->crtc != None) {
                if (XRRCrtcInfo *crtc = XRRGetCrtcInfo(display, resources, info->crtc)) {
                    QString mode;
                    for (int m = 0; m < resources->nmode; ++m) {
                        if (resources->modes[m].id == crtc->mode)
                            mode = QString::fromLatin1(resources->modes[m].name,
                                                       resources->modes[m].nameLength);
                    }
                    if (crtc->mode != None)
                        shown = QStringLiteral("%1x%2+%3+%4 %5")
                                    .arg(crtc->width)
                                    .arg(crtc->height)
                                    .arg(crtc->x)
                                    .arg(crtc->y)
                                    .arg(mode);
                    XRRFreeCrtcInfo(crtc);
                }
            }
            state.outputs.insert(name, shown);
            XRRFreeOutputInfo(info);
        }
        XRRFreeScreenResources(resources);
        state.ok = true;
    }
    XCloseDisplay(display);
    return state;
}

QString describe(const ServerState &state)
{
    QStringList parts{QStringLiteral("screen %1x%2 (%3x%4 mm), primary '%5'")
                          .arg(state.screen.width())
                          .arg(state.screen.height())
                          .arg(state.screenMm.width())
                          .arg(state.screenMm.height())
                          .arg(state.primary)};
    for (auto it = state.outputs.cbegin(); it != state.outputs.cend(); ++it)
        parts << it.key() + QLatin1Char(' ') + it.value();
    return parts.join(QStringLiteral("; "));
}

QSize toQSize(ScreenSize size)
{
    return QSize(size.width, size.height);
}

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
            if (int(resources->modes[m].width) == size.width() &&
                int(resources->modes[m].height) == size.height())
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
        QVERIFY2(start_.outputs.size() == 1 &&
                     start_.outputs.first().startsWith(QStringLiteral("1280x1024+0+0 ")),
                 qPrintable("the harness's XWayland is " + describe(start_)));
    }

    // After every test function the server must look as it did at start.
    void cleanup()
    {
        const ServerState now = readServer();
        QVERIFY2(now == start_, qPrintable("the server was left as " + describe(now) +
                                           ", not " + describe(start_)));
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
