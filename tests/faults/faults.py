#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Faults of the whole program, provoked from outside against the real
wavelength-lab on a real X server: a second start, signals from nohup and
kill, a signal while a message box is open.

    faults.py SCENARIO BINARY

Run under tests/harness/with-xorg.sh, with tests/end_to_end on PYTHONPATH
(for desktop.py). Prints "PASS: …" or "FAIL: …".
"""

import ctypes
import os
import re
import signal
import subprocess
import sys
import time

from desktop import (BUTTON_CLOSE, BUTTON_EXPERIMENT, BUTTON_ON_OFF, CLOSE_LIMIT, LAB_SIZE,
                     START_SIZE, TITLE, Failure, Program, check, figure, run, screen_size,
                     visible_windows, wait_until)


def windows_named(pattern):
    """As numbers, to compare with the stacking order and the focus."""
    return [int(w) for w in visible_windows(pattern)]


def stacking_top_first():
    """Children of the root window, topmost first."""
    order = []
    for line in run("xwininfo", "-root", "-children").splitlines():
        field = line.strip().split(" ", 1)[0]
        if field.startswith("0x"):
            order.append(int(field, 16))
    return order


def focused_window():
    found = subprocess.run(["xdotool", "getwindowfocus"], capture_output=True, text=True, timeout=20)
    return int(found.stdout.strip()) if found.returncode == 0 and found.stdout.strip() else None


class Start(Program):
    """One start of the program, which may never show a window."""

    started = []

    def __init__(self, binary, prefix=(), arguments=()):
        Start.started.append(self)
        super().__init__([*prefix, binary, *arguments], stdin=subprocess.DEVNULL)
        self.window = None

    def wait_for_window(self, others=()):
        """The lab's window that is not one of `others`."""
        def shown():
            check(self.alive(), f"the program exited with {self.process.returncode} before its window appeared")
            return [w for w in windows_named(TITLE) if w not in others]
        self.window = wait_until(shown, 20, "the window never appeared")[0]
        check(screen_size() == LAB_SIZE, f"with the window shown the display is {screen_size()}")
        return self

    def geometry(self):
        fields = dict(line.split("=") for line in
                      run("xdotool", "getwindowgeometry", "--shell", str(self.window)).split())
        return int(fields["X"]), int(fields["Y"])

    def click(self, point):
        left, top = self.geometry()
        run("xdotool", "mousemove", "--sync", str(left + point[0]), str(top + point[1]))
        run("xdotool", "click", "1")

    def exit_within(self, seconds, what):
        started = time.monotonic()
        try:
            self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            raise Failure(f"{what}: the program still runs after {seconds:.1f} s")
        return time.monotonic() - started

    def signal(self, number):
        self.process.send_signal(number)


def close_by_button(lab, what):
    lab.click(BUTTON_CLOSE)
    lab.exit_within(10, what)
    check(lab.process.returncode == 0, f"{what}: the program exited with {lab.process.returncode}")


def check_restored(what):
    check(screen_size() == START_SIZE, f"{what}: the display stayed at {screen_size()}")


def second_start(binary):
    """A second start raises the first lab over another window and exits at once."""
    first = Start(binary).wait_for_window()
    cover = subprocess.Popen(["xmessage", "-geometry", "1000x760+0+0", "a window over the lab"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_until(lambda: windows_named("^xmessage$"), 10, "the covering window never appeared")
        cover_window = windows_named("^xmessage$")[0]
        run("xdotool", "windowfocus", "--sync", str(cover_window))
        order = stacking_top_first()
        check(order.index(cover_window) < order.index(first.window), "the covering window is not over the lab")
        check(focused_window() != first.window, "the lab has the focus before the second start")

        second = Start(binary)
        seconds = second.exit_within(5, "the second start")
        figure("second start to exit", f"{seconds * 1000:.0f}", "ms")
        check(second.process.returncode == 0, f"the second start exited with {second.process.returncode}")
        check(seconds <= CLOSE_LIMIT, f"the second start took {seconds:.2f} s to exit")
        check(windows_named(TITLE) == [first.window], f"lab windows now: {windows_named(TITLE)}")
        check(screen_size() == LAB_SIZE, f"the second start changed the display to {screen_size()}")
        wait_until(lambda: (lambda o: o.index(first.window) < o.index(cover_window))(stacking_top_first()), 5,
                   "the first lab's window was not raised over the other window")
        wait_until(lambda: focused_window() == first.window, 5, "the first lab's window did not get the focus")
    finally:
        cover.kill()
        cover.wait()
    close_by_button(first, "the first lab")
    check_restored("after the only lab closed")


def second_start_while_closing(binary):
    """A start while the first lab is closing. The first is stopped with a
    SIGTERM pending, so the second start surely comes before the restore;
    whichever of the two the first lab then handles first, no lab saves
    1024 x 768 and the display ends at its starting size."""
    first = Start(binary).wait_for_window()
    first.signal(signal.SIGSTOP)
    first.signal(signal.SIGTERM)
    second = Start(binary)
    time.sleep(0.5)
    first.signal(signal.SIGCONT)
    first.exit_within(10, "the first lab after SIGTERM")
    check(first.process.returncode == 0, f"the first lab exited with {first.process.returncode}")
    wait_until(lambda: not second.alive() or windows_named(TITLE), 10,
               "the second start neither exited nor showed its window")
    if second.alive():
        print("the second start became the lab", flush=True)
        second.wait_for_window()
        close_by_button(second, "the second lab")
    else:
        print("the second start found the first still open and exited", flush=True)
        check(second.process.returncode == 0, f"the second start exited with {second.process.returncode}")
    check_restored("after both closed")


def second_start_waits_for_a_silent_lab(binary):
    """A first lab that does not answer (here: stopped) keeps the newcomer
    waiting without touching the display; once it answers, the newcomer
    leaves. One that stays silent past the bound is given up on."""
    first = Start(binary).wait_for_window()
    first.signal(signal.SIGSTOP)
    try:
        waiting = Start(binary)
        time.sleep(1.0)
        check(waiting.alive(), "the second start did not wait for a lab that does not answer")
        check(screen_size() == LAB_SIZE, f"the waiting start changed the display to {screen_size()}")
        first.signal(signal.SIGCONT)
        seconds = waiting.exit_within(5, "the waiting start once the lab answered")
        check(waiting.process.returncode == 0, f"the waiting start exited with {waiting.process.returncode}")
        figure("waiting start to exit after the lab resumed", f"{seconds * 1000:.0f}", "ms")

        first.signal(signal.SIGSTOP)
        given_up = Start(binary)
        seconds = given_up.exit_within(15, "a start while the lab stays silent")
        figure("start given up on a silent lab", f"{seconds:.1f}", "s")
        check(given_up.process.returncode != 0, "a start that gave up reported success")
        check(3 <= seconds <= 10, f"the start gave up after {seconds:.1f} s")
        check(screen_size() == LAB_SIZE, f"the start that gave up changed the display to {screen_size()}")
    finally:
        first.signal(signal.SIGCONT)
    check(windows_named(TITLE) == [first.window], f"lab windows now: {windows_named(TITLE)}")
    close_by_button(first, "the first lab")
    check_restored("after the lab closed")


def nohup_sighup(binary):
    """Started under nohup, SIGHUP is ignored; SIGTERM still closes the lab."""
    lab = Start(binary, prefix=("nohup",)).wait_for_window()
    lab.signal(signal.SIGHUP)
    time.sleep(1.0)
    check(lab.alive(), f"SIGHUP ended a lab started under nohup (exit {lab.process.returncode})")
    check(windows_named(TITLE) == [lab.window], "after SIGHUP the window is gone")
    check(screen_size() == LAB_SIZE, f"after SIGHUP the display is {screen_size()}")
    lab.signal(signal.SIGTERM)
    seconds = lab.exit_within(10, "SIGTERM after SIGHUP")
    figure("SIGTERM to exit under nohup", f"{seconds * 1000:.0f}", "ms")
    check(lab.process.returncode == 0, f"the program exited with {lab.process.returncode}")
    check_restored("after SIGTERM")


def sigterm_during_error_box(binary):
    """With no sound server «вкл» opens «Ошибка аудиоустройства»; a SIGTERM
    while it is open ends the program and restores the display."""
    lab = Start(binary).wait_for_window()
    lab.click(BUTTON_EXPERIMENT)
    lab.click(BUTTON_ON_OFF)
    wait_until(lambda: windows_named("^wavelength-lab$"), 10, "switching on without sound showed no error box")
    box = windows_named("^wavelength-lab$")[0]
    # A second start raises the window, but the box it waits for stays in front.
    second = Start(binary)
    second.exit_within(5, "a second start with the error box open")
    check(second.process.returncode == 0, f"the second start exited with {second.process.returncode}")
    order = stacking_top_first()
    check(order.index(box) < order.index(lab.window), "the second start put the window over its error box")
    wait_until(lambda: focused_window() == box, 5, "the error box lost the focus to the window")
    lab.signal(signal.SIGTERM)
    seconds = lab.exit_within(10, "SIGTERM with the error box open")
    figure("SIGTERM to exit with the error box open", f"{seconds * 1000:.0f}", "ms")
    check(seconds <= CLOSE_LIMIT, f"exiting took {seconds:.2f} s")
    check(lab.process.returncode == 0, f"the program exited with {lab.process.returncode}")
    check_restored("after SIGTERM with the error box open")


def xcb_reads(display):
    """Whether this system's libxcb takes the display name at all."""
    xcb = ctypes.CDLL("libxcb.so.1")
    host, number, screen = ctypes.c_char_p(), ctypes.c_int(), ctypes.c_int()
    return xcb.xcb_parse_display(display.encode(), ctypes.byref(host), ctypes.byref(number),
                                 ctypes.byref(screen)) != 0


def display_spellings(binary):
    """Every spelling of the lab's X display, and -display naming it from
    under another $DISPLAY, is the same display: the second start raises the
    running lab and exits, and the display stays switched once. A spelling
    this system's libxcb doesn't take (1.17 refuses "unix:N", for every
    client) is no display: the second start says so and leaves the lab be."""
    number = re.fullmatch(r":(\d+)", os.environ["DISPLAY"])
    check(number, f"the test server's DISPLAY is {os.environ['DISPLAY']!r}, not :N")
    number = int(number.group(1))
    first = Start(binary).wait_for_window()
    # A display nobody serves: only -display can make this start find the lab.
    elsewhere = f":{number + 1000}"
    for prefix, arguments in [
        (("env", f"DISPLAY=:0{number}"), ()),
        (("env", f"DISPLAY=unix/:{number}"), ()),
        (("env", f"DISPLAY=unix:{number}"), ()),
        (("env", f"DISPLAY=:{number}.0"), ()),
        (("env", f"DISPLAY={elsewhere}"), ("-display", f":{number}")),
        (("env", f"DISPLAY={elsewhere}"), ("--display", f":0{number}.0")),
    ]:
        what = " ".join([*prefix[1:], "wavelength-lab", *arguments])
        spelling = arguments[1] if arguments else prefix[1].split("=", 1)[1]
        second = Start(binary, prefix, arguments)
        second.exit_within(5, what)
        if xcb_reads(spelling):
            check(second.process.returncode == 0,
                  f"{what} exited with {second.process.returncode}: {second.error_output().strip()}")
        else:
            check(second.process.returncode == 1 and "no X11 or Wayland display" in second.error_output(),
                  f"{what}, a name libxcb doesn't take, exited with {second.process.returncode}: "
                  f"{second.error_output().strip()}")
        check(windows_named(TITLE) == [first.window], f"after {what} the lab windows are {windows_named(TITLE)}")
        check(screen_size() == LAB_SIZE, f"after {what} the display is {screen_size()}")
    close_by_button(first, "the only lab")
    check_restored("after the only lab closed")


def offscreen_platform(binary):
    """On Qt's offscreen platform nobody can see the window, so the X display
    named by $DISPLAY keeps its mode; SIGTERM still ends the lab."""
    lab = Start(binary, ("env", "QT_QPA_PLATFORM=offscreen", "QT_LOGGING_RULES=wavelength-lab.display=true"))
    def said_so():
        check(lab.alive(), f"the offscreen lab exited with {lab.process.returncode}")
        check(screen_size() == START_SIZE, f"the offscreen lab switched the display to {screen_size()}")
        return "the display mode is left alone" in lab.error_output()
    wait_until(said_so, 20, "the offscreen lab never said where it shows its window")
    # The lab answers a second start only once its window is up, which is
    # after the switch it would have made.
    second = Start(binary)
    second.exit_within(5, "a second start beside the offscreen lab")
    check(second.process.returncode == 0, f"the second start exited with {second.process.returncode}")
    check(screen_size() == START_SIZE, f"the offscreen lab switched the display to {screen_size()}")
    check(not windows_named(TITLE), f"a lab window is on the X display: {windows_named(TITLE)}")
    check(lab.alive(), f"the offscreen lab exited with {lab.process.returncode}")
    lab.signal(signal.SIGTERM)
    lab.exit_within(10, "SIGTERM to the offscreen lab")
    check(lab.process.returncode == 0, f"the offscreen lab exited with {lab.process.returncode}")
    check_restored("after the offscreen lab")


SCENARIOS = {
    "display-spellings": display_spellings,
    "offscreen-platform": offscreen_platform,
    "second-start": second_start,
    "second-start-while-closing": second_start_while_closing,
    "second-start-waits": second_start_waits_for_a_silent_lab,
    "nohup-sighup": nohup_sighup,
    "sigterm-error-box": sigterm_during_error_box,
}


def main():
    scenario, binary = sys.argv[1], sys.argv[2]
    try:
        check(screen_size() == START_SIZE, f"the test server starts at {screen_size()}")
        SCENARIOS[scenario](binary)
    except Failure as failure:
        print(f"FAIL: {scenario}: {failure}", flush=True)
        for program in Start.started:
            program.kill()
            output = program.error_output().strip()
            if output:
                print(f"--- error output of pid {program.process.pid} ---\n{output}")
        return 1
    finally:
        for program in Start.started:
            program.kill()
    print(f"PASS: {scenario}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
