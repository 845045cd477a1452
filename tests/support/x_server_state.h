// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "display/display_mode.h"

#include <QMap>
#include <QRect>
#include <QSize>
#include <QString>

// One output as the server shows it: lit, with a mode on a CRTC, or off.
struct OutputState {
    bool lit = false;
    QRect geometry;
    QString mode;

    friend bool operator==(const OutputState &, const OutputState &) = default;
};

// The server as a client that just connected sees it.
struct ServerState {
    bool ok = false;
    QSize screen;
    QSize screenMm;
    QString primary;
    QMap<QString, OutputState> outputs;

    QSize sizeOf(const QString &output) const { return outputs.value(output).geometry.size(); }

    friend bool operator==(const ServerState &, const ServerState &) = default;
};

// Read over a fresh connection to $DISPLAY, never the one under test; ok is
// false when there is no server or no RandR.
ServerState readServer();

// One line for a failure message: the screen, the primary, every output.
QString describe(const ServerState &state);

inline QSize toQSize(ScreenSize size)
{
    return QSize(size.width, size.height);
}
