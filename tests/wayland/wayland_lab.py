#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The real wavelength-lab inside a real Wayland compositor (weston, headless,
with XWayland), driven and watched only from outside.

    wayland_lab.py WAY SCENARIO BINARY

WAY:
  native          Qt's wayland platform, with no X display at all
  native-xwayland Qt's wayland platform, with DISPLAY naming XWayland, as a
                  Wayland desktop session sets it
  xwayland        Qt's xcb platform on XWayland

Scenarios: journey (the window, the tone, «Закрыть»), sigterm (SIGTERM while
the tone plays).

The display is the compositor's output, as weston's scene graph reports it,
and XWayland's RandR as xrandr shows it; neither may change. The window is
measured by the compositor natively (the opaque part of the lab's surface,
and a screenshot of it) and by the X server on XWayland. The buttons are
pressed through AT-SPI.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

from desktop import (BUTTON_CLOSE, TITLE, WINDOW_SIZE, Failure, Lab, Picture, Program, Recorder,
                     accessible_frame, check, find_accessible, frequency_by_zero_crossings,
                     press_accessible, report, run, sink_inputs, wait_until)

OUTPUT = (1280, 1024)
APP_ID = "io.github.wavelength_lab"
# Generous bounds that only catch a hang; a sanitizer build is several times slower.
SETTLE = 20.0
CLOSE_BOUND = 10.0


def scene_graph():
    return run("weston-debug", "scene-graph", timeout=20)


OUTPUT_LINE = re.compile(r"^Output \d+ \((.*)\):\n\tposition: (.*)\n\tmode: (.*)\n\tscale: (.*)$", re.M)
VIEW_HEAD = re.compile(r"^\tView \d+ \(role ([^,]*), PID (\d+), .*$", re.M)
RECT = r"\((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\)"


def compositor_outputs():
    return sorted(OUTPUT_LINE.findall(scene_graph()))


def views(graph):
    """(role, pid, head line, body) for every view of the scene graph."""
    heads = list(VIEW_HEAD.finditer(graph))
    for i, head in enumerate(heads):
        end = heads[i + 1].start() if i + 1 < len(heads) else len(graph)
        body = graph[head.end():end]
        # A view's own lines are indented twice; the next layer ends it.
        body = "\n".join(line for line in body.splitlines() if line.startswith("\t\t"))
        yield head.group(1), int(head.group(2)), head.group(0), body


def rect_of(pattern, body):
    found = re.search(pattern + RECT, body)
    if not found:
        return None
    x1, y1, x2, y2 = (int(v) for v in found.groups())
    return x1, y1, x2 - x1, y2 - y1


def display_state():
    """The display's mode as the desktop's other programs see it."""
    return {"compositor": compositor_outputs(), "xrandr": run("xrandr", "--current")}


def describe(state):
    return f"compositor {state['compositor']}, xrandr:\n{state['xrandr']}"


class NativeLab(Program):
    """The program on Qt's wayland platform; the compositor tells where its window is."""

    def __init__(self, binary, env):
        super().__init__([binary], env)

        def mapped():
            check(self.process.poll() is None,
                  f"the program exited with {self.process.returncode} before its window appeared")
            for role, pid, head, body in views(scene_graph()):
                if pid == self.process.pid and role == "xdg_toplevel":
                    check(f" of {APP_ID}," in head, f"the window is not the lab's: {head.strip()}")
                    check(TITLE in head, f"the window's title is not the lab's: {head.strip()}")
                    return body
            return None
        body = wait_until(mapped, SETTLE, "the window never appeared in the compositor", interval=0.1)
        self.view = rect_of(r"position: ", body)
        self.opaque = rect_of(r"\[opaque: ", body)
        check(self.view is not None, f"the compositor gives the window no position: {body}")
        check(self.opaque is not None, f"the window has no opaque part: {body}")


def screenshot(save_as):
    folder = tempfile.mkdtemp()
    # It names its file after the time, in the working directory.
    subprocess.run(["weston-screenshooter"], cwd=folder, check=True, capture_output=True, timeout=30)
    shots = [name for name in os.listdir(folder) if name.endswith(".png")]
    check(len(shots) == 1, f"weston-screenshooter left {shots}")
    path = os.path.join(folder, shots[0])
    artefacts = os.environ.get("WAVELENGTH_ARTEFACTS")
    if artefacts:
        os.makedirs(artefacts, exist_ok=True)
        shutil.copy(path, os.path.join(artefacts, save_as))
    # The alpha channel, where there is one, is dropped, not blended.
    picture = Picture(subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True,
                                     capture_output=True, timeout=30).stdout)
    shutil.rmtree(folder)
    return picture


def check_native_window(lab):
    """The compositor shows the lab's content, 992 x 669, whole, on the output."""
    x, y, width, height = lab.opaque
    check((width, height) == WINDOW_SIZE, f"the window's content is {width} x {height}, not 992 x 669")
    vx, vy, vw, vh = lab.view
    check(vx <= x and vy <= y and x + width <= vx + vw and y + height <= vy + vh,
          f"the content {lab.opaque} lies outside the window {lab.view}")
    # Qt draws its own title bar and border around the content.
    check(vw - width <= 64 and vh - height <= 64, f"the window {lab.view} is far larger than its content")
    check(vx >= 0 and vy >= 0 and vx + vw <= OUTPUT[0] and vy + vh <= OUTPUT[1],
          f"the window {lab.view} does not lie on the {OUTPUT} output")
    picture = screenshot("wayland-native-title.png")
    check((picture.width, picture.height) == OUTPUT, f"the screenshot is {picture.width} x {picture.height}")
    white = sum(1 for py in range(y, y + height, 7) for px in range(x, x + width, 7)
                if picture.at(px, py) == (255, 255, 255))
    total = len(range(y, y + height, 7)) * len(range(x, x + width, 7))
    check(white > total // 2, f"only {white} of {total} points of the content are the title page's white")
    # The bottom row's last button lies at the content's bottom right.
    face = picture.at(x + BUTTON_CLOSE[0], y + BUTTON_CLOSE[1] + 8)
    check(face != (255, 255, 255) and min(face) > 150,
          f"no «Закрыть» button at the content's bottom right: {face}")


def check_x_window(lab):
    check(lab.size == WINDOW_SIZE, f"the window is {lab.size[0]} x {lab.size[1]}, not 992 x 669")
    check(lab.left >= 0 and lab.top >= 0 and lab.left + lab.size[0] <= OUTPUT[0] and
          lab.top + lab.size[1] <= OUTPUT[1], f"the window at {(lab.left, lab.top)} does not lie on the output")


def check_tone():
    """The generator's tone as switching on starts it: 400 Hz at level 800, right channel only."""
    wait_until(lambda: sink_inputs() == 1, SETTLE, lambda: f"no tone plays: {sink_inputs()} streams, not one")
    recorder = Recorder()
    recorder.wait_for_frames(int(44100 * 0.8), timeout=SETTLE)
    left, right = recorder.stop()
    steady = right[-int(44100 * 0.4):]
    peak = max(abs(s) for s in steady)
    check(abs(peak - 800) <= 2, f"the tone's peak is {peak}, not 800")
    hz = frequency_by_zero_crossings(steady)
    check(abs(hz - 400) < 2, f"the tone is {hz:.1f} Hz, not 400")
    check(all(s == 0 for s in left), "the left channel is not silent")


class Way:
    """How the program is started and its window measured; the buttons are
    pressed through AT-SPI either way: the headless compositor has no
    pointer, and XWayland refuses to warp one, so xdotool can't click."""

    def press(self, name, check_box=False):
        import pyatspi
        if not hasattr(self, "frame"):
            self.frame = wait_until(accessible_frame, SETTLE,
                                    "the window never appeared on the accessibility bus", 0.1)
        role = pyatspi.ROLE_CHECK_BOX if check_box else pyatspi.ROLE_PUSH_BUTTON
        press_accessible(wait_until(lambda: find_accessible(self.frame, role, name), SETTLE,
                                    f"no button «{name}»", 0.1))

    def switch_on(self):
        self.press("Эксперимент")
        self.press("вкл", check_box=True)

    def press_close(self):
        self.press("Закрыть")


class NativeWay(Way):
    def __init__(self, keep_display, choose_platform=True):
        self.keep_display = keep_display
        self.choose_platform = choose_platform

    def start(self, binary):
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        # A desktop session sets no platform: Qt finds Wayland by itself.
        if self.choose_platform:
            env["QT_QPA_PLATFORM"] = "wayland"
        else:
            env.pop("QT_QPA_PLATFORM", None)
            env["XDG_SESSION_TYPE"] = "wayland"
        if not self.keep_display:
            env.pop("DISPLAY")
        self.lab = NativeLab(binary, env)
        check_native_window(self.lab)
        return self.lab


class XWaylandWay(Way):
    def start(self, binary):
        self.lab = Lab(binary, dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1"))
        check_x_window(self.lab)
        return self.lab


WAYS = {"native": lambda: NativeWay(keep_display=False),
        "native-xwayland": lambda: NativeWay(keep_display=True),
        "session": lambda: NativeWay(keep_display=True, choose_platform=False),
        "xwayland": XWaylandWay}


def wait_for_exit(lab, what):
    try:
        lab.process.wait(timeout=CLOSE_BOUND)
    except subprocess.TimeoutExpired:
        raise Failure(f"the program still runs {CLOSE_BOUND:g} s after {what}")
    check(lab.process.returncode == 0, f"after {what} the program exited with {lab.process.returncode}")


def unchanged(before, when):
    now = display_state()
    check(now == before, f"{when} the display is {describe(now)}\nnot {describe(before)}")


def journey(way, binary):
    before = display_state()
    check(before["compositor"] and before["compositor"][0][2].startswith("1280x1024@"),
          f"the test compositor starts at {describe(before)}")
    lab = way.start(binary)
    unchanged(before, "with the window shown")
    way.switch_on()
    check_tone()
    unchanged(before, "with the tone playing")
    way.press_close()
    wait_for_exit(lab, "«Закрыть»")
    unchanged(before, "after closing")


def sigterm(way, binary):
    before = display_state()
    lab = way.start(binary)
    way.switch_on()
    check_tone()
    lab.process.send_signal(signal.SIGTERM)
    wait_for_exit(lab, "SIGTERM")
    unchanged(before, "after SIGTERM")


def scaled(way, binary):
    # A "large text" setting on XWayland must not scale a window that Qt
    # draws natively: there the compositor's own scale applies.
    run("xprop", "-root", "-format", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER", "Xft.dpi: 144")
    try:
        before = display_state()
        lab = way.start(binary)
        unchanged(before, "with the window shown on a scaled desktop")
        lab.process.send_signal(signal.SIGTERM)
        wait_for_exit(lab, "SIGTERM")
    finally:
        subprocess.run(["xprop", "-root", "-remove", "RESOURCE_MANAGER"], check=False, timeout=20)


SCENARIOS = {"journey": journey, "sigterm": sigterm, "scaled": scaled}


def main():
    way_name, scenario, binary = sys.argv[1], sys.argv[2], sys.argv[3]
    way = WAYS[way_name]()
    return report(f"{way_name} {scenario}", SCENARIOS[scenario], way, binary,
                  program=lambda: getattr(way, "lab", None) or Lab.last)


if __name__ == "__main__":
    sys.exit(main())
