#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The real wavelength-lab on the desktops schools run, GNOME Shell and
KWin, each headless, as tests/harness/with-gnome.sh and with-kwin.sh start
them; the compositor itself says which window is active and where it lies.

    desktop_lab.py WAY SCENARIO BINARY

WAY:
  session   the platform the lab chooses by itself in a Wayland session
  native    Qt's wayland platform (QT_QPA_PLATFORM=wayland)
  xwayland  Qt's xcb platform on the compositor's XWayland

Scenarios:
  window  the whole window, frame and all, lies in the work area, drawn at
          a whole number of device pixels per layout pixel; the desktop
          finds its entry (app id, WM_CLASS, the X11 desktop-file hints)
  raise   another window in front; a second start, given a token as the
          desktop's launcher gives one, brings the lab to the front
  close   «Закрыть» ends the process, every time within CLOSE_BOUND
          (WAVELENGTH_CLOSE_TRIES times, 10 by default); prints the figures
"""

import json
import os
import re
import select
import statistics
import subprocess
import sys
import time
import uuid

from desktop import (TITLE, WINDOW_SIZE, Failure, Program, check, figure,
                     find_accessible, press_accessible, report, run, wait_until)

APP_ID = "io.github.wavelength_lab"
SETTLE = 30.0
SANITIZED = bool(os.environ.get("WAVELENGTH_SANITIZED"))
# From «Закрыть» to the end of the process; pressed through AT-SPI, whose
# press Qt animates for 0.1 s before the click, so 0.1 s of it is that. A
# sanitizer build checks for leaks as it exits, which takes seconds: there
# the bound only catches a hang.
CLOSE_BOUND = 10.0 if SANITIZED else 0.3
HERE = os.path.dirname(os.path.abspath(__file__))


class Gnome:
    """GNOME Shell, asked through org.gnome.Shell.Eval (the harness's extension opens it)."""

    def __init__(self):
        from gi.repository import Gio
        self.Gio = Gio
        self.bus = Gio.DBusConnection.new_for_address_sync(
            os.environ["WAVELENGTH_DESKTOP_BUS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)

    def eval(self, code):
        from gi.repository import GLib
        ok, result = self.bus.call_sync("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval",
                                        GLib.Variant("(s)", (code,)), GLib.VariantType("(bs)"),
                                        self.Gio.DBusCallFlags.NONE, 20000, None).unpack()
        check(ok, f"GNOME Shell's Eval failed: {result}")
        return json.loads(result) if result else None

    def windows(self):
        return self.eval("""(() => {
            const tracker = imports.gi.Shell.WindowTracker.get_default();
            return global.get_window_actors().map(actor => actor.meta_window).map(w => {
                // A Wayland window's frame is its window geometry, the content with the
                // title bar Qt draws; around it mutter counts the shadows Qt 6.8 draws too.
                const x11 = w.get_client_type() === 1;
                const f = w.get_frame_rect(), c = x11 ? w.frame_rect_to_client_rect(f) : f, b = w.get_buffer_rect();
                const area = Main.layoutManager.getWorkAreaForMonitor(w.get_monitor());
                const app = tracker.get_window_app(w);
                return {pid: w.get_pid(), title: w.get_title(), x11: x11,
                        wmClass: w.get_wm_class(), gtkApplicationId: w.get_gtk_application_id(),
                        desktopEntry: app ? app.get_id() : null, active: w.has_focus(),
                        frame: [f.x, f.y, f.width, f.height], client: [c.x, c.y, c.width, c.height],
                        buffer: [b.x, b.y, b.width, b.height],
                        workArea: [area.x, area.y, area.width, area.height],
                        scale: global.display.get_monitor_scale(w.get_monitor()),
                        decorated: w.decorated, maximizable: w.can_maximize()};
            });
        })()""")

    def launcher_token(self, launcher):
        # What the shell's dash and app grid do: its own launch context at
        # the current time. GLib 2.74 hands it to the program as
        # DESKTOP_STARTUP_ID only; mutter also takes it for a Wayland token.
        token = self.eval(f"""(() => {{
            const info = imports.gi.Gio.DesktopAppInfo.new('{APP_ID}.desktop');
            const now = global.display.get_current_time_roundtrip();
            return global.create_app_launch_context(now, -1).get_startup_notify_id(info, []);
        }})()""")
        return {"DESKTOP_STARTUP_ID": token}


class KWin:
    """KWin, asked through a script loaded over D-Bus whose print() lands in its log."""

    def __init__(self):
        self.log = os.environ["WAVELENGTH_DESKTOP_LOG"]

    def script(self, body):
        nonce = uuid.uuid4().hex
        path = os.path.join(os.environ["XDG_RUNTIME_DIR"], f"query-{nonce}.js")
        with open(path, "w") as script:
            script.write(f'print("WLTEST {nonce} " + JSON.stringify((function () {{ {body} }})()));\n')
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=os.environ["WAVELENGTH_DESKTOP_BUS"])
        out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.kde.KWin", "--object-path",
                              "/Scripting", "--method", "org.kde.kwin.Scripting.loadScript", path, nonce],
                             check=True, capture_output=True, text=True, env=env, timeout=20).stdout
        number = re.search(r"\((-?\d+),\)", out).group(1)
        # KWin 6 puts a loaded script at /Scripting/Script<n>, 5 at /<n>.
        for object_path in (f"/Scripting/Script{number}", f"/{number}"):
            started = subprocess.run(["gdbus", "call", "--session", "--dest", "org.kde.KWin", "--object-path", object_path,
                                      "--method", "org.kde.kwin.Script.run"], capture_output=True, text=True,
                                     env=env, timeout=20)
            if started.returncode == 0:
                break
        check(started.returncode == 0, f"KWin's script {number} could not be run: {started.stderr.strip()}")
        pattern = re.compile(rf"WLTEST {nonce} (.*)$", re.M)

        def printed():
            with open(self.log, errors="replace") as log:
                found = pattern.search(log.read())
            return found and found.group(1)
        result = wait_until(printed, 10, "KWin's script printed nothing", 0.02)
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.kde.KWin", "--object-path",
                        "/Scripting", "--method", "org.kde.kwin.Scripting.unloadScript", nonce],
                       capture_output=True, env=env, timeout=20)
        os.unlink(path)
        return json.loads(result)

    def windows(self):
        scale = float(os.environ.get("WAVELENGTH_DESKTOP_SCALE", "1"))
        found = self.script("""
            // KWin 6 calls its clients windows.
            var list = workspace.windowList ? workspace.windowList() : workspace.clientList(), out = [];
            var activeWindow = workspace.windowList ? workspace.activeWindow : workspace.activeClient;
            function rect(r) { return r ? [r.x, r.y, r.width, r.height] : null; }
            for (var i = 0; i < list.length; ++i) {
                var c = list[i];
                if (!c.normalWindow && !c.dialog) continue;
                out.push({pid: c.pid, title: c.caption, x11: typeof c.windowId === "number",
                          wmClass: c.resourceClass, desktopEntry: c.desktopFileName,
                          active: activeWindow === c, frame: rect(c.frameGeometry),
                          buffer: rect(c.bufferGeometry),
                          workArea: rect(workspace.clientArea(KWin.MaximizeArea, c)),
                          decorated: !c.noBorder, maximizable: c.maximizable,
                          // KWin 6 says its output's scale; 5 doesn't.
                          outputScale: c.output && c.output.devicePixelRatio !== undefined ?
                              c.output.devicePixelRatio : null});
            }
            return out;""")
        for window in found:
            check(window["outputScale"] in (None, scale),
                  f"KWin runs its output at scale {window['outputScale']}, not the {scale:g} the harness set")
            window["scale"] = scale
            # A Wayland window's buffer is its content; an X11 window's is its frame.
            window["client"] = window["buffer"] if not window["x11"] else x11_client_rect(window["pid"])
        return found

    def launcher_token(self, launcher):
        # As KDE's launchers do in a Wayland session: a token asked for by
        # the window the user is in, handed on in both variables.
        token = launcher.token()
        check(token and token != "-" and not token.startswith("not-granted"),
              f"KWin gave the launcher no token: {token}")
        return {"XDG_ACTIVATION_TOKEN": token, "DESKTOP_STARTUP_ID": token}


class Launcher:
    """launcher_window.py: another program's window, which asks for tokens as launchers do."""

    def __init__(self, env, backend):
        # Its answers go to a file: a pipe nobody reads would stall it once full.
        self.out_path = os.path.join(os.environ["XDG_RUNTIME_DIR"], f"launcher-{uuid.uuid4().hex}.out")
        with open(self.out_path, "w") as out:
            self.process = subprocess.Popen(
                ["/usr/bin/python3", "-B", os.path.join(HERE, "launcher_window.py")],
                env=dict(env, GDK_BACKEND=backend), stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT)

    def output(self):
        with open(self.out_path, errors="replace") as out:
            return out.read()

    def token(self):
        self.process.stdin.write(f"token {APP_ID}\n".encode())
        self.process.stdin.flush()

        def answered():
            lines = [line for line in self.output().splitlines() if line.startswith("TOKEN ")]
            return lines and lines[-1].split(" ", 1)[1]
        return wait_until(answered, 10, lambda: f"the launcher never answered with a token: {self.output()}", 0.02)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        os.unlink(self.out_path)


def lab_environment(way):
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
               DBUS_SESSION_BUS_ADDRESS=os.environ["WAVELENGTH_DESKTOP_BUS"])
    env.pop("QT_QPA_PLATFORM", None)
    if way == "native":
        env["QT_QPA_PLATFORM"] = "wayland"
    elif way == "xwayland":
        env["QT_QPA_PLATFORM"] = "xcb"
    return env


def desktop():
    return Gnome() if os.environ.get("WAVELENGTH_DESKTOP") in ("gnome-shell", "mutter") else KWin()


def window_of(shell, pid):
    for window in shell.windows():
        if window["pid"] == pid and TITLE in (window["title"] or ""):
            return window
    return None


def start_lab(shell, binary, way, extra_env=None):
    lab = Program([binary], dict(lab_environment(way), **(extra_env or {})))

    def shown():
        check(lab.alive(), f"the program exited with {lab.process.returncode} before its window appeared")
        return window_of(shell, lab.process.pid)
    window = wait_until(shown, SETTLE, "the lab's window never appeared on the desktop", 0.05)
    return lab, window


def expected_platform(way):
    """x11 or wayland, as the lab is to choose it; None where the rule leaves it to the screen."""
    if way == "native":
        return "wayland"
    if way == "xwayland":
        return "x11"
    return None


def check_window(shell, binary, way):
    lab, window = start_lab(shell, binary, way)
    try:
        # The compositor may place it a moment after it maps.
        time.sleep(0.3)
        window = window_of(shell, lab.process.pid)
        print(f"window: {json.dumps(window)}", flush=True)
        platform = expected_platform(way)
        if platform:
            check(window["x11"] == (platform == "x11"), f"the lab runs on {'X11' if window['x11'] else 'Wayland'}")
        fx, fy, fw, fh = window["frame"]
        ax, ay, aw, ah = window["workArea"]
        check(ax <= fx and ay <= fy and fx + fw <= ax + aw and fy + fh <= ay + ah,
              f"the window {window['frame']} does not lie within the work area {window['workArea']}")
        cw, ch = window["client"][2:]
        # KWin measures in logical pixels, mutter (in its default physical
        # layout) in device pixels. Where Qt draws its own title bar on
        # Wayland, the client holds it too.
        unit = window["scale"] if isinstance(shell, KWin) else 1
        dw, dh = cw * unit, ch * unit
        if window["x11"]:
            # Qt scales an X11 window itself, in quarter steps, and mutter
            # shows it unscaled: sharp at any of them.
            device = round(dw / WINDOW_SIZE[0] * 4) / 4
        else:
            device = max(1, round(dw / WINDOW_SIZE[0]))
        # Qt rounds a quarter step's fractions of a pixel. Where Qt draws its own
        # title bar, that adds to the height: 67 device pixels at scale 2 on Qt
        # 6.4, 81 on 6.8.
        check(-1 <= dw - WINDOW_SIZE[0] * device <= 16 and -1 <= dh - WINDOW_SIZE[1] * device <= 96,
              f"the content is {dw:g} x {dh:g} device pixels: not 992 x 669 at "
              f"{'a quarter step' if window['x11'] else 'a whole number of device pixels per layout pixel'}")
        figure(f"device pixels per layout pixel, {name_of_run()}", device, "")
        if window["x11"] and isinstance(shell, KWin) and window["scale"] != 1:
            # KWin 5.27 scales X11 windows itself: blurry, whatever the numbers say.
            raise Failure("on KWin at a scale above 1 the lab runs through XWayland, which KWin scales up")
        # The window has a fixed size: a maximise button would do nothing.
        check(not window["maximizable"], "the desktop offers to maximise the fixed-size window")
        check(window["desktopEntry"] in (APP_ID, APP_ID + ".desktop"),
              f"the desktop matches the window to {window['desktopEntry']!r}, not to {APP_ID}")
        if window["x11"]:
            check_x11_hints(lab.process.pid)
        else:
            check(window["wmClass"] in (APP_ID, "wavelength-lab") or isinstance(shell, KWin),
                  f"the app id is {window['wmClass']!r}")
        lab.process.terminate()
        lab.process.wait(timeout=10)
    finally:
        lab.kill()


def x11_client_rect(pid):
    window = x11_window_of(pid)
    if not window:
        return None
    geometry = dict(line.split("=") for line in run("xdotool", "getwindowgeometry", "--shell", window).split())
    return [int(geometry[key]) for key in ("X", "Y", "WIDTH", "HEIGHT")]


def x11_window_of(pid):
    """The lab's own X11 window. From mutter 44 on a client of mutter's own
    (mutter-x11-frames) draws the title bar, in a window with the lab's
    title and pid."""
    out = subprocess.run(["xdotool", "search", "--pid", str(pid), "--name", TITLE], capture_output=True,
                         text=True, timeout=20).stdout.split()
    for window in out:
        if '"mutter-x11-frames"' not in run("xprop", "-id", window, "WM_CLASS"):
            return window
    return None


def check_x11_hints(pid):
    window = wait_until(lambda: x11_window_of(pid), 10, "no X11 window of the lab")
    props = run("xprop", "-id", window, "WM_CLASS", "_KDE_NET_WM_DESKTOP_FILE", "_GTK_APPLICATION_ID")
    print(props, flush=True)
    check('"wavelength-lab", "wavelength-lab"' in props or '"wavelength-lab", "Wavelength-lab"' in props,
          f"WM_CLASS is not the entry's StartupWMClass: {props}")
    check(f'_KDE_NET_WM_DESKTOP_FILE(UTF8_STRING) = "{APP_ID}"' in props, f"no _KDE_NET_WM_DESKTOP_FILE: {props}")
    check(f'_GTK_APPLICATION_ID(UTF8_STRING) = "{APP_ID}"' in props, f"no _GTK_APPLICATION_ID: {props}")


def active(shell):
    return next((w for w in shell.windows() if w["active"]), None)


def check_raise(shell, binary, way):
    lab, window = start_lab(shell, binary, way)
    launcher = None
    try:
        # In front of an X11 lab another X11 window, whose time the window
        # manager weighs against the lab's request.
        launcher = Launcher(os.environ, "x11" if way == "xwayland" else "wayland")
        wait_until(lambda: (active(shell) or {}).get("pid") == launcher.process.pid, SETTLE,
                   lambda: f"the other window never came to the front: {active(shell)}", 0.05)
        tokens = shell.launcher_token(launcher)
        print(f"launcher's tokens: {tokens}", flush=True)
        second = Program([binary], dict(lab_environment(way), **tokens))
        second.process.wait(timeout=SETTLE)
        check(second.process.returncode == 0, f"the second start exited with {second.process.returncode}: "
              f"{second.error_output()}")
        wait_until(lambda: (active(shell) or {}).get("pid") == lab.process.pid, 5,
                   lambda: f"the lab is not the active window after a second start: {active(shell)}", 0.05)
        lab.process.terminate()
        lab.process.wait(timeout=10)
    finally:
        lab.kill()
        if launcher:
            launcher.kill()


def frame_of(pid):
    """The window of the lab with that process on the accessibility bus: the
    registry may still list a lab that has just ended under the same name."""
    import pyatspi
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        try:
            if app is not None and app.name == "wavelength-lab" and app.get_process_id() == pid:
                return find_accessible(app, pyatspi.ROLE_FRAME)
        except Exception:  # an application that went away meanwhile
            continue
    return None


def find_named(pid, name, check_box=False):
    import pyatspi
    frame = wait_until(lambda: frame_of(pid), SETTLE, "the window never appeared on the accessibility bus", 0.05)
    role = pyatspi.ROLE_CHECK_BOX if check_box else pyatspi.ROLE_PUSH_BUTTON
    return wait_until(lambda: find_accessible(frame, role, name), SETTLE, f"no «{name}» button", 0.05)


def press_named(pid, name, check_box=False):
    press_accessible(find_named(pid, name, check_box))


def screen_reader_switch(on):
    """The desktop's screen-reader switch, as GNOME's accessibility settings set it."""
    subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                    "--method", "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "ScreenReaderEnabled",
                    f"<{'true' if on else 'false'}>"], check=True, capture_output=True, timeout=20,
                   env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=os.environ["WAVELENGTH_DESKTOP_BUS"]))


# Each close in its own circumstances, in turn: the tone on or off, and the
# desktop's screen-reader switch on or off. With the switch on the lab loads
# its own voice as it starts, whose connection to the speech service takes
# up to two seconds; a close meanwhile must not wait for it.
CLOSE_KINDS = [(False, False), (True, False), (False, True), (True, True)]


def plays_tone(pid):
    """Whether the sound server plays a stream of that process."""
    return f'application.process.id = "{pid}"' in run("pactl", "list", "sink-inputs")


def check_close(shell, binary, way):
    tries = int(os.environ.get("WAVELENGTH_CLOSE_TRIES", "12"))
    seconds = {kind: [] for kind in CLOSE_KINDS}
    for attempt in range(tries):
        tone, reader = CLOSE_KINDS[attempt % len(CLOSE_KINDS)]
        screen_reader_switch(reader)
        lab, _ = start_lab(shell, binary, way)
        try:
            pid = lab.process.pid
            button = find_named(pid, "Закрыть")
            if tone:
                press_named(pid, "Эксперимент")
                press_named(pid, "вкл", check_box=True)
                # With the screen-reader switch on, the lab's voice may be playing as well.
                wait_until(lambda: plays_tone(pid), SETTLE, "no tone plays")
            # Popen.wait polls in steps of up to 50 ms; a pidfd tells at once.
            ended = os.pidfd_open(lab.process.pid)
            try:
                started = time.monotonic()
                press_accessible(button)
                if not select.select([ended], [], [], 10)[0]:
                    raise Failure(f"close {attempt + 1}: the program still runs 10 s after «Закрыть»")
                seconds[(tone, reader)].append(time.monotonic() - started)
            finally:
                os.close(ended)
            lab.process.wait(timeout=10)
            check(lab.process.returncode == 0, f"close {attempt + 1}: exit status {lab.process.returncode}")
        finally:
            lab.kill()
    screen_reader_switch(False)
    slow = []
    for (tone, reader), values in seconds.items():
        if not values:
            continue
        label = f"tone {'on' if tone else 'off'}, screen reader {'on' if reader else 'off'}"
        figure(f"close, {name_of_run()}, {label}, median of {len(values)}", f"{statistics.median(values):.3f}", "s")
        figure(f"close, {name_of_run()}, {label}, slowest", f"{max(values):.3f}", "s")
        slow += [f"{s:.3f} s ({label})" for s in values if s > CLOSE_BOUND]
    check(not slow, f"{len(slow)} of {tries} closes took longer than {CLOSE_BOUND:g} s: {', '.join(slow)}")


SCENARIOS = {"window": check_window, "raise": check_raise, "close": check_close}


def name_of_run():
    return f"{os.environ.get('WAVELENGTH_DESKTOP')} {os.environ.get('WAVELENGTH_DESKTOP_SIZE')}" \
           f"@{os.environ.get('WAVELENGTH_DESKTOP_SCALE')} {' '.join(sys.argv[1:3])}"


def main():
    way, scenario, binary = sys.argv[1], sys.argv[2], sys.argv[3]
    shell = desktop()
    name = name_of_run()
    return report(name, SCENARIOS[scenario], shell, binary, way, program=lambda: None)


if __name__ == "__main__":
    sys.exit(main())
