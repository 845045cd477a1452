#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""mutter_scale.py SCALE

Sets the scale of mutter's one monitor through
org.gnome.Mutter.DisplayConfig.ApplyMonitorsConfig, as GNOME's display
settings do, on the session bus in DBUS_SESSION_BUS_ADDRESS, and waits until
the shell's stage has the new logical size. Exits 3 when mutter offers no
such scale for the monitor's mode (mutter 43 wants at least 800 x 480
logical pixels), 1 on any other failure.
"""

import sys
import time

from gi.repository import Gio, GLib

NAME = "org.gnome.Mutter.DisplayConfig"
PATH = "/org/gnome/Mutter/DisplayConfig"


def call(bus, method, arguments, reply):
    return bus.call_sync(NAME, PATH, NAME, method, arguments, GLib.VariantType(reply),
                         Gio.DBusCallFlags.NONE, 10000, None).unpack()


def main():
    scale = float(sys.argv[1])
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    serial, monitors, _logical, _properties = call(
        bus, "GetCurrentState", None, "(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})")
    if len(monitors) != 1:
        print(f"mutter_scale.py: {len(monitors)} monitors, not one", file=sys.stderr)
        return 1
    (connector, _vendor, _product, _serial), modes, _ = monitors[0]
    current = [mode for mode in modes if mode[6].get("is-current")] or modes[:1]
    mode_id, width, height, _rate, _preferred, supported, _ = current[0]
    if not any(abs(s - scale) < 1e-6 for s in supported):
        print(f"mutter_scale.py: mutter offers scales {supported} for {width}x{height}, not {scale:g}",
              file=sys.stderr)
        return 3
    logical = [(0, 0, scale, 0, True, [(connector, mode_id, {})])]
    # Method 1: temporary, as the settings panel's preview; nothing is stored.
    bus.call_sync(NAME, PATH, NAME, "ApplyMonitorsConfig",
                  GLib.Variant("(uua(iiduba(ssa{sv}))a{sv})", (serial, 1, logical, {})),
                  None, Gio.DBusCallFlags.NONE, 10000, None)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        _serial, _monitors, logical_now, _ = call(
            bus, "GetCurrentState", None, "(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})")
        if logical_now and abs(logical_now[0][2] - scale) < 1e-6:
            return 0
        time.sleep(0.1)
    print("mutter_scale.py: the new scale never showed in GetCurrentState", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
