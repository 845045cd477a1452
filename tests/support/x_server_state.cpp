// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/x_server_state.h"

#include <QStringList>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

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
    // The probing call, unlike the "current" one the code under test uses.
    if (XRRScreenResources *resources = XRRGetScreenResources(display, root)) {
        const RROutput primary = XRRGetOutputPrimary(display, root);
        for (int i = 0; i < resources->noutput; ++i) {
            XRROutputInfo *info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
            if (!info)
                continue;
            const QString name = QString::fromLatin1(info->name, info->nameLen);
            if (resources->outputs[i] == primary)
                state.primary = name;
            OutputState output;
            if (info->crtc != None) {
                if (XRRCrtcInfo *crtc = XRRGetCrtcInfo(display, resources, info->crtc)) {
                    if (crtc->mode != None) {
                        output.lit = true;
                        output.geometry = QRect(crtc->x, crtc->y, int(crtc->width), int(crtc->height));
                        for (int m = 0; m < resources->nmode; ++m) {
                            if (resources->modes[m].id == crtc->mode)
                                output.mode =
                                    QString::fromLatin1(resources->modes[m].name, resources->modes[m].nameLength);
                        }
                    }
                    XRRFreeCrtcInfo(crtc);
                }
            }
            state.outputs.insert(name, output);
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
    for (auto it = state.outputs.cbegin(); it != state.outputs.cend(); ++it) {
        if (it->lit)
            parts << QStringLiteral("%1 %2x%3+%4+%5 %6")
                         .arg(it.key())
                         .arg(it->geometry.width())
                         .arg(it->geometry.height())
                         .arg(it->geometry.x())
                         .arg(it->geometry.y())
                         .arg(it->mode);
        else
            parts << it.key() + QStringLiteral(" off");
    }
    return parts.join(QStringLiteral("; "));
}
