// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/display_scale.h"
#include "base/x11/xcb_connection.h"

int readXftDpi(const char *displayName)
{
    const XcbConnection connection(displayName);
    return connection.ok() ? parseXftDpi(resourceManagerString(connection.get(), connection.firstScreen()->root)) : 0;
}
