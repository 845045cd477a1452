#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""launcher_window.py: another program's window, in front of the lab, that
starts programs as a desktop's launchers do.

A GTK 4 window on the compositor's native Wayland socket. Once it is shown it
prints "SHOWN". A line "token APP_ID" on standard input makes it ask the
compositor for an activation token through GTK's launch context, which uses
xdg-activation-v1 with this window's surface, as a dock or a file manager
does before it starts a program; it prints "TOKEN <token>", or "TOKEN -"
when there is none.
"""

import sys

import gi

gi.require_version("Gdk", "4.0")
gi.require_version("Gtk", "4.0")
from gi.repository import Gdk, Gio, GLib, Gtk  # noqa: E402

TITLE = "Другое окно"


def token_for(app_id):
    context = Gdk.Display.get_default().get_app_launch_context()
    info = Gio.DesktopAppInfo.new(app_id + ".desktop") or Gio.AppInfo.create_from_commandline(
        "true", app_id, Gio.AppInfoCreateFlags.NONE)
    return context.get_startup_notify_id(info, []) or "-"


def main():
    application = Gtk.Application(application_id="io.github.wavelength_lab.TestLauncher",
                                  flags=Gio.ApplicationFlags.NON_UNIQUE)

    def answer(channel, _condition):
        line = channel.readline()
        if not line:
            application.quit()
            return False
        words = line.split()
        if words[:1] == ["token"] and len(words) == 2:
            print("TOKEN", token_for(words[1]), flush=True)
        return True

    def activate(app):
        window = Gtk.ApplicationWindow(application=app, title=TITLE)
        window.set_default_size(420, 300)
        window.connect("map", lambda _w: print("SHOWN", flush=True))
        window.present()
        GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, answer)

    application.connect("activate", activate)
    return application.run([sys.argv[0]])


if __name__ == "__main__":
    sys.exit(main())
