# SPDX-License-Identifier: GPL-3.0-or-later
"""Drives the real wavelength-lab from outside, as a student's desktop would:
xdotool for the pointer and keys, ImageMagick's import for screenshots,
xrandr for the display mode, parecord for what the sound server plays and
AT-SPI for what a screen reader finds. The drivers of tests/end_to_end,
tests/faults, tests/wayland and tests/accessibility share it."""

import os
import signal
import struct
import subprocess
import tempfile
import threading
import time

TITLE = "Определение длины звуковой волны"
WINDOW_SIZE = (992, 669)
SCREEN_BACKGROUND = (53, 54, 60)
# The display as tests/harness/with-xorg.sh starts it, and as the lab sets it.
START_SIZE = (1280, 1024)
LAB_SIZE = (1024, 768)
# A sanitizer build checks for leaks as the process exits, which takes seconds:
# there the limit only catches a hang.
CLOSE_LIMIT = 10.0 if os.environ.get("WAVELENGTH_SANITIZED") else 1.0


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_until(predicate, timeout, what, interval=0.02):
    """Polls predicate until it gives a true value and returns that value.

    Fails once timeout seconds have passed, with what (a text, or a function
    giving one, so the message can show the state at the deadline).
    """
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Failure(f"{what() if callable(what) else what} (waited {timeout:g} s)")
        time.sleep(interval)


def report(name, scenario, *arguments, program=lambda: Lab.last):
    """Runs scenario(*arguments) and prints "PASS: name", or "FAIL: name: why"
    with the error output of the program it started; returns the exit status."""
    try:
        scenario(*arguments)
    except (Failure, subprocess.SubprocessError) as failure:
        print(f"FAIL: {name}: {failure}", flush=True)
        started = program()
        if started is not None:
            started.kill()
            print("--- the program's error output ---\n" + started.error_output())
        return 1
    print(f"PASS: {name}", flush=True)
    return 0


def holds_for(predicate, seconds, what, interval=0.05):
    """Fails as soon as predicate turns false within the next seconds."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not predicate():
            raise Failure(what() if callable(what) else what)
        time.sleep(interval)


def run(*command, timeout=20):
    return subprocess.run(command, check=True, capture_output=True, text=True, timeout=timeout).stdout


def screen_size():
    first = run("xrandr", "--current").splitlines()[0]
    current = first.split("current")[1].split(",")[0].split("x")
    return int(current[0]), int(current[1])


def process_runs(pid):
    """True while pid is a process that has not ended (a zombie has)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except FileNotFoundError:
        return False


def sink_inputs():
    """How many streams the sound server plays."""
    listing = run("pactl", "list", "short", "sink-inputs")
    return len([line for line in listing.splitlines() if line.strip()])


class Picture:
    """An RGB screenshot, read from ImageMagick's PPM output."""

    def __init__(self, data):
        # The header is four fields, each ended by one whitespace byte; the
        # pixels may start with bytes that look like whitespace.
        fields, offset = [], 0
        while len(fields) < 4:
            end = offset
            while data[end:end + 1] not in (b" ", b"\n", b"\t", b"\r"):
                end += 1
            if end > offset:
                fields.append(data[offset:end])
            offset = end + 1
        check(fields[0] == b"P6" and fields[3] == b"255", "import did not give an 8-bit PPM picture")
        self.width, self.height, self.pixels = int(fields[1]), int(fields[2]), data[offset:]

    def at(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.pixels[i:i + 3])


def visible_windows(name):
    """The ids of the mapped windows whose name matches the pattern."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                           capture_output=True, text=True, timeout=20)
    return found.stdout.split() if found.returncode == 0 else []


def grab(x=0, y=0, width=None, height=None, save_as=None):
    crop = [] if width is None else ["-crop", f"{width}x{height}+{x}+{y}", "+repage"]
    data = subprocess.run(["import", "-window", "root", *crop, "-depth", "8", "ppm:-"], check=True,
                          capture_output=True, timeout=20).stdout
    if save_as:
        folder = os.environ.get("WAVELENGTH_ARTEFACTS", ".")
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["import", "-window", "root", *crop, os.path.join(folder, save_as)],
                       check=True, timeout=20)
    return Picture(data)


class Program:
    """One start of a program, its error output kept for the report."""

    def __init__(self, command, env=None, stdin=None):
        # A file, not a pipe: a pipe nobody reads would stall the program once full.
        self.errors = tempfile.TemporaryFile()
        self.process = subprocess.Popen(command, env=env, stdin=stdin, stdout=subprocess.DEVNULL,
                                        stderr=self.errors)

    def alive(self):
        return self.process.poll() is None

    def error_output(self):
        self.errors.seek(0)
        return self.errors.read().decode(errors="replace")

    def kill(self):
        if self.alive():
            self.process.kill()
            self.process.wait()


class Lab(Program):
    """The running program and its window."""

    last = None

    def __init__(self, binary, env=None):
        """binary: the program, or a command that starts it (["wine", "wavelength-lab.exe"])."""
        Lab.last = self
        self.started = time.monotonic()
        super().__init__(binary if isinstance(binary, list) else [binary], env)
        # Polled here rather than with --sync, which looks only twice a second.
        def shown():
            check(self.process.poll() is None,
                  f"the program exited with {self.process.returncode} before its window appeared")
            return visible_windows(TITLE)
        windows = wait_until(shown, 20, "the window never appeared", interval=0.005)
        self.shown = time.monotonic()
        self.window = windows[0]
        geometry = dict(line.split("=") for line in
                        run("xdotool", "getwindowgeometry", "--shell", self.window).split())
        self.left, self.top = int(geometry["X"]), int(geometry["Y"])
        self.size = (int(geometry["WIDTH"]), int(geometry["HEIGHT"]))

    @property
    def startup_seconds(self):
        return self.shown - self.started

    def resident_kib(self):
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def cpu_seconds(self):
        with open(f"/proc/{self.process.pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    # Coordinates: client points of the window, or bench points (the bench
    # lies at (8, 8) in the client area).
    def screen_point(self, x, y):
        return self.left + x, self.top + y

    def move(self, x, y):
        sx, sy = self.screen_point(x, y)
        # --sync waits for the pointer to move, so it would wait in vain when
        # the pointer is already there.
        location = dict(field.split(":") for field in run("xdotool", "getmouselocation").split()[:2])
        if (int(location["x"]), int(location["y"])) != (sx, sy):
            run("xdotool", "mousemove", "--sync", str(sx), str(sy))

    def click(self, x, y):
        self.move(x, y)
        run("xdotool", "click", "1")

    def press(self):
        run("xdotool", "mousedown", "1")

    def release(self):
        run("xdotool", "mouseup", "1")

    def grab_client(self, x, y, width, height, save_as=None):
        sx, sy = self.screen_point(x, y)
        return grab(sx, sy, width, height, save_as)

    def screenshot(self, name):
        return self.grab_client(0, 0, *WINDOW_SIZE, save_as=name)

    def close_and_wait(self, timeout):
        """Closes through the title bar's path and returns the seconds it took."""
        started = time.monotonic()
        self.process.wait(timeout=timeout)
        return time.monotonic() - started


# Buttons, as client points of their centres.
BUTTON_TITLE = (65, 644)
BUTTON_INSTRUCTIONS = (201, 644)
BUTTON_EXPERIMENT = (337, 644)
BUTTON_CLOSE = (900, 644)
BUTTON_ON_OFF = (8 + 282, 8 + 183)
BUTTON_LEVEL_DOWN = (8 + 324, 8 + 183)
BUTTON_LEVEL_UP = (8 + 354, 8 + 183)
BUTTON_FREQUENCY_DOWN = (8 + 72, 8 + 183)
BUTTON_FREQUENCY_UP = (8 + 176, 8 + 183)
BUTTON_CHECK = (16 + 780, 504 + 23)
KNOB_ROW = 8 + 428
KNOB_GRAB = 8  # the pointer's x inside the knob
METER = (8 + 257, 8 + 64, 105, 97)


def knob_point(left):
    return 8 + left + KNOB_GRAB, KNOB_ROW


def bar_count(lab):
    meter = lab.grab_client(*METER)
    bars = 0
    for i in range(24):
        y = 92 - 4 * i
        if y < 0 or meter.at(30, y) == SCREEN_BACKGROUND:
            break
        bars += 1
    return bars


class Recorder:
    """Records the test sink's monitor; each chunk is stamped with the time it arrived."""

    FRAME_BYTES = 4  # s16, two channels

    def __init__(self):
        sink = os.environ["WAVELENGTH_TEST_SINK"]
        self.errors = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            ["parecord", "--raw", "--latency-msec=10", "--format=s16le", "--channels=2",
             "--rate=44100", "-d", f"{sink}.monitor"], stdout=subprocess.PIPE, stderr=self.errors)
        self.data = bytearray()
        self.arrivals = []  # (monotonic time, frames received so far)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            chunk = self.process.stdout.read1(4096)
            if not chunk:
                return
            self.data += chunk
            self.arrivals.append((time.monotonic(), len(self.data) // self.FRAME_BYTES))

    @property
    def frames(self):
        return len(self.data) // self.FRAME_BYTES

    def error_output(self):
        self.errors.seek(0)
        return self.errors.read().decode(errors="replace").strip()

    def _why_short(self, wanted, timeout):
        why = f"the recorder delivered {self.frames} of {wanted} frames within {timeout:g} s"
        if self.process.poll() is not None:
            why += f"; parecord exited with {self.process.returncode}"
        error = self.error_output()
        return f"{why}: {error}" if error else why

    def wait_for_frames(self, frames, timeout=10):
        """Waits until frames have arrived; a recorder that stalls or dies fails the test."""
        deadline = time.monotonic() + timeout
        while self.frames < frames:
            # Once parecord has gone and its output is drained, nothing more can come.
            finished = self.process.poll() is not None and not self.reader.is_alive()
            if finished or time.monotonic() >= deadline:
                raise Failure(self._why_short(frames, timeout))
            time.sleep(0.01)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.reader.join(timeout=5)
        check(not self.reader.is_alive(), "the recorder's output never ended after parecord stopped")
        self.process.stdout.close()
        frames = self.frames
        values = struct.unpack(f"<{2 * frames}h", bytes(self.data[:self.FRAME_BYTES * frames]))
        return values[0::2], values[1::2]

    def arrival_of(self, frame):
        for moment, received in self.arrivals:
            if received > frame:
                return moment
        return None


def frequency_by_zero_crossings(samples):
    rising = [i for i in range(1, len(samples)) if samples[i - 1] < 0 <= samples[i]]
    if len(rising) < 3:
        return 0.0
    return (len(rising) - 1) * 44100.0 / (rising[-1] - rising[0])


def figure(name, value, unit):
    print(f"FIGURE {name}: {value} {unit}", flush=True)


# AT-SPI, imported only where a driver asks: the X drivers run without it.
def accessible_frame():
    """The lab's window on the accessibility bus, or None while it is not there."""
    import pyatspi
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is not None and app.name == "wavelength-lab":
            return find_accessible(app, pyatspi.ROLE_FRAME)
    return None


def find_accessible(root, role, name=None):
    import pyatspi
    matches = pyatspi.findAllDescendants(
        root, lambda node: node.getRole() == role and (name is None or node.name == name))
    return matches[0] if matches else None


def press_accessible(node):
    actions = node.queryAction()
    names = [actions.getName(i) for i in range(actions.nActions)]
    check("Press" in names or "press" in names, f"«{node.name}» offers no press action: {names}")
    actions.doAction(names.index("Press") if "Press" in names else names.index("press"))


def screen_mm():
    """The screen's size in millimetres, as a client that connects now is told it."""
    for line in run("xdpyinfo").splitlines():
        if "dimensions:" in line:
            millimetres = line.split("(")[1].split()[0]
            width, height = millimetres.split("x")
            return int(width), int(height)
    raise Failure("xdpyinfo shows no screen dimensions")


def randr_text():
    """xrandr --verbose without the timestamps, which change with every look."""
    return "\n".join(line for line in run("xrandr", "--verbose").splitlines()
                     if not line.strip().startswith("Timestamp:"))


def randr_state():
    """The whole of xrandr --verbose as values: the screen's pixels and
    millimetres, and every output's connection, primary flag, CRTC and, when
    lit, its geometry, mode (name, id, refresh rate), rotation and reflection."""
    import re
    state = {"screen": screen_size(), "mm": screen_mm(), "outputs": {}}
    output = None
    mode = None
    for line in run("xrandr", "--verbose").splitlines():
        header = re.match(r"(\S+) (connected|disconnected)( primary)? ?(.*)$", line)
        if header and not line.startswith((" ", "\t")) and not line.startswith("Screen "):
            output = {"connected": header.group(2) == "connected", "primary": bool(header.group(3)),
                      "lit": False, "crtc": None}
            state["outputs"][header.group(1)] = output
            lit = re.match(r"(\d+)x(\d+)\+(\d+)\+(\d+) \((0x[0-9a-f]+)\) (\w+)( [XY](?: and Y)? axis)? \(",
                           header.group(4))
            if lit:
                output.update(lit=True, geometry=tuple(int(lit.group(i)) for i in range(1, 5)),
                              mode_id=lit.group(5), rotation=lit.group(6),
                              reflection=(lit.group(7) or "").strip())
            continue
        if output is None:
            continue
        crtc = re.match(r"\s+CRTC:\s+(\d+)", line)
        if crtc:
            output["crtc"] = int(crtc.group(1))
        listed = re.match(r"  (\S+) \((0x[0-9a-f]+)\) .*\*current", line)
        if listed:
            mode = output
            output["mode"] = listed.group(1)
            continue
        clock = re.match(r"\s+v: .* clock\s+([0-9.]+)Hz", line)
        if clock and mode is output:
            output["rate"] = float(clock.group(1))
            mode = None
    return state
