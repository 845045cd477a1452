#!/usr/bin/python3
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
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

from desktop import (BUTTON_CLOSE, TITLE, WINDOW_SIZE, Failure,
                     Lab, Recorder, check, frequency_by_zero_crossings, run, wait_until)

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


class NativeLab:
    """The program on Qt's wayland platform; the compositor tells where its window is."""

    def __init__(self, binary, env):
        self.errors = tempfile.TemporaryFile()
        self.process = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=self.errors)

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

    def alive(self):
        return self.process.poll() is None

    def error_output(self):
        self.errors.seek(0)
        return self.errors.read().decode(errors="replace")

    def kill(self):
        if self.alive():
            self.process.kill()
            self.process.wait()


def read_png(path):
    """An 8-bit RGB or RGBA, non-interlaced PNG as weston-screenshooter writes it: (width, height, rows)."""
    with open(path, "rb") as file:
        data = file.read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "the screenshot is not a PNG")
    offset, chunks, header = 8, [], None
    while offset < len(data):
        length, kind = struct.unpack(">I4s", data[offset:offset + 8])
        body = data[offset + 8:offset + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            chunks.append(body)
        offset += 12 + length
    width, height, depth, colour, _, _, interlace = header
    check(depth == 8 and colour in (2, 6) and interlace == 0, f"an unexpected PNG: {header}")
    step = 3 if colour == 2 else 4
    raw, stride, rows, previous = zlib.decompress(b"".join(chunks)), width * step, [], bytearray(width * step)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - step] if i >= step else 0
            up, corner = previous[i], previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append(bytes(line[c] for i in range(0, stride, step) for c in range(i, i + 3)))
        previous = line
    return width, height, rows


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
        with open(path, "rb") as source, open(os.path.join(artefacts, save_as), "wb") as copy:
            copy.write(source.read())
    picture = read_png(path)
    os.remove(path)
    os.rmdir(folder)
    return picture


def pixel(picture, x, y):
    _, _, rows = picture
    return tuple(rows[y][3 * x:3 * x + 3])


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
    check(picture[:2] == OUTPUT, f"the screenshot is {picture[:2]}")
    white = sum(1 for py in range(y, y + height, 7) for px in range(x, x + width, 7)
                if pixel(picture, px, py) == (255, 255, 255))
    total = len(range(y, y + height, 7)) * len(range(x, x + width, 7))
    check(white > total // 2, f"only {white} of {total} points of the content are the title page's white")
    # The bottom row's last button lies at the content's bottom right.
    face = pixel(picture, x + BUTTON_CLOSE[0], y + BUTTON_CLOSE[1] + 8)
    check(face != (255, 255, 255) and min(face) > 150,
          f"no «Закрыть» button at the content's bottom right: {face}")


def check_x_window(lab):
    check(lab.size == WINDOW_SIZE, f"the window is {lab.size[0]} x {lab.size[1]}, not 992 x 669")
    check(lab.left >= 0 and lab.top >= 0 and lab.left + lab.size[0] <= OUTPUT[0] and
          lab.top + lab.size[1] <= OUTPUT[1], f"the window at {(lab.left, lab.top)} does not lie on the output")


def sink_inputs():
    listing = run("pactl", "list", "short", "sink-inputs")
    return len([line for line in listing.splitlines() if line.strip()])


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


class Accessible:
    """The lab's buttons as AT-SPI shows them."""

    def __init__(self):
        import pyatspi
        self.pyatspi = pyatspi

        def frame():
            desktop = pyatspi.Registry.getDesktop(0)
            for index in range(desktop.childCount):
                app = desktop.getChildAtIndex(index)
                if app is not None and app.name == "wavelength-lab":
                    return self.find(app, pyatspi.ROLE_FRAME)
            return None
        self.frame = wait_until(frame, SETTLE, "the window never appeared on the accessibility bus", 0.1)

    def find(self, root, role, name=None):
        matches = self.pyatspi.findAllDescendants(
            root, lambda node: node.getRole() == role and (name is None or node.name == name))
        return matches[0] if matches else None

    def press(self, name, role=None):
        role = self.pyatspi.ROLE_PUSH_BUTTON if role is None else role
        button = wait_until(lambda: self.find(self.frame, role, name),
                            SETTLE, f"no button «{name}»", 0.1)
        actions = button.queryAction()
        names = [actions.getName(i) for i in range(actions.nActions)]
        check("Press" in names or "press" in names, f"«{name}» offers no press action: {names}")
        actions.doAction(names.index("Press") if "Press" in names else names.index("press"))


class Way:
    """How the program is started and its window measured; the buttons are
    pressed through AT-SPI either way: the headless compositor has no
    pointer, and XWayland refuses to warp one, so xdotool can't click."""

    def press(self, name, check_box=False):
        if not hasattr(self, "accessible"):
            self.accessible = Accessible()
        self.accessible.press(name, self.accessible.pyatspi.ROLE_CHECK_BOX if check_box else None)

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
    try:
        SCENARIOS[scenario](way, binary)
    except (Failure, subprocess.SubprocessError) as failure:
        print(f"FAIL: {way_name} {scenario}: {failure}", flush=True)
        lab = getattr(way, "lab", None) or Lab.last
        if lab is not None:
            lab.kill()
            print("--- the program's error output ---\n" + lab.error_output())
        return 1
    print(f"PASS: {way_name} {scenario}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
