#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The Windows build of wavelength-lab under Wine, on the test Xorg and into
the test sound server's null sink, driven only from outside, as the Linux
end-to-end tests drive the Linux build.

    lab_wine.py EXE MATCH_RECORDING

EXE is the program in the folder for Windows PCs; MATCH_RECORDING the host
build's judge of a recorded tone (tests/sound/match_recording.cpp). Runs
under with-xorg.sh, with-pulse.sh and with-wine.sh.
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "end_to_end"))

from desktop import (BUTTON_CLOSE, BUTTON_EXPERIMENT, BUTTON_ON_OFF, LAB_SIZE, START_SIZE,  # noqa: E402
                     TITLE, WINDOW_SIZE, Failure, Lab, Recorder, check, figure, grab, run, screen_size,
                     visible_windows, wait_until)

# Wine starts a program more slowly than Linux does; these only catch a hang.
SETTLE = 20.0
FREQUENCY, LEVEL = 400, 800  # the generator as it starts
CAPTION_LIMIT = 40  # pixels: a Windows caption and border, at scale 1


def command_line_is_answered(exe, env):
    """--version and a wrong option are answered before anything starts, on the caller's output."""
    for arguments, status, output in ((["--version"], 0, "wavelength-lab 1.0.0"),
                                      (["--bogus"], 2, "Unknown option 'bogus'")):
        done = subprocess.run(["wine", exe, *arguments], env=env, capture_output=True, text=True, timeout=60)
        check(done.returncode == status, f"{arguments} exited with {done.returncode}, not {status}")
        check(output in done.stdout + done.stderr, f"{arguments} said {done.stdout!r} {done.stderr!r}")
    check(screen_size() == START_SIZE, "answering the command line switched the display")


def start(exe, env):
    check(screen_size() == START_SIZE, f"the test server starts at {screen_size()}")
    lab = Lab(["wine", exe], env)
    figure("start to window shown under Wine", f"{lab.startup_seconds * 1000:.0f}", "ms")
    wait_until(lambda: screen_size() == LAB_SIZE, SETTLE, lambda: f"the display is {screen_size()}, not 1024 x 768")
    check(lab.size == WINDOW_SIZE, f"the window is {lab.size[0]} x {lab.size[1]}, not 992 x 669")
    # Windows centres the window with its frame, whose caption lies above the
    # client area that the X server shows (Wine draws no frame without a
    # window manager).
    centred = ((LAB_SIZE[0] - WINDOW_SIZE[0]) // 2, (LAB_SIZE[1] - WINDOW_SIZE[1]) // 2)
    check(abs(lab.left - centred[0]) <= 1 and centred[1] <= lab.top <= centred[1] + CAPTION_LIMIT
          and lab.top + WINDOW_SIZE[1] <= LAB_SIZE[1],
          f"the window is at {(lab.left, lab.top)}, not centred at {centred} (its caption above it)")
    figure("window's client area at", f"{lab.left},{lab.top}", "")
    return lab


def right_channel_sounds(recorder, from_frame):
    data = bytes(recorder.data[4 * from_frame:])
    return any(data[i] or data[i + 1] for i in range(2, len(data) - 1, 4))


def tone_matches_synthesis(lab, matcher):
    """«вкл» for two seconds; what the sink played must be the synthesis, bit for bit."""
    lab.click(*BUTTON_EXPERIMENT)
    lab.screenshot("wine-experiment.png")
    recorder = Recorder()
    # A freshly connected recorder may deliver nothing for a second or two.
    recorder.wait_for_frames(4410, timeout=SETTLE)
    before = recorder.frames
    lab.click(*BUTTON_ON_OFF)
    wait_until(lambda: right_channel_sounds(recorder, before), SETTLE, "the tone never reached the sink")
    heard = recorder.frames
    recorder.wait_for_frames(heard + 2 * 44100, timeout=SETTLE)
    lab.click(*BUTTON_ON_OFF)
    recorder.wait_for_frames(recorder.frames + 44100 // 2, timeout=SETTLE)
    recorder.stop()
    folder = os.environ.get("WAVELENGTH_ARTEFACTS", ".")
    os.makedirs(folder, exist_ok=True)
    recording = os.path.join(folder, "wine-tone.s16le")
    with open(recording, "wb") as file:
        file.write(bytes(recorder.data))
    judged = subprocess.run([matcher, recording, str(FREQUENCY), str(LEVEL)], capture_output=True, text=True,
                            timeout=60)
    print(judged.stdout, end="", flush=True)
    check(judged.returncode == 0, f"the recording is not the synthesised tone ({recording}): "
          f"{judged.stdout.strip()} {judged.stderr.strip()}")


BUTTON_CALCULATOR = (473, 644)
MESSAGE_BOX = "^wavelength-lab$"


def calculator_missing_is_told(lab):
    """Wine has no calc.exe: «Калькулятор» says so in a box, and the lab goes on."""
    lab.click(*BUTTON_CALCULATOR)
    box = wait_until(lambda: visible_windows(MESSAGE_BOX), SETTLE, "«Калькулятор» showed no box")[0]
    geometry = dict(line.split("=") for line in run("xdotool", "getwindowgeometry", "--shell", box).split())
    x, y, width, height = (int(geometry[key]) for key in ("X", "Y", "WIDTH", "HEIGHT"))
    shot = grab(x, y, width, height, save_as="wine-calculator-missing.png")
    check(sum(1 for i in range(0, len(shot.pixels), 3) if sum(shot.pixels[i:i + 3]) < 200) > 50,
          "the box shows no text")
    # Its OK button, bottom right; keys would need a window manager to reach it.
    run("xdotool", "mousemove", "--sync", str(x + width - 51), str(y + height - 22), "click", "1")
    wait_until(lambda: not visible_windows(MESSAGE_BOX), SETTLE, "OK did not close the box")
    check(lab.alive(), "the lab ended")


def stacking():
    """The root's children, top first, as xwininfo lists them."""
    children = []
    for line in run("xwininfo", "-root", "-children").splitlines():
        words = line.split()
        if words and words[0].startswith("0x"):
            children.append(int(words[0], 16))
    return children


def above(upper, lower):
    order = stacking()
    return upper in order and lower in order and order.index(upper) < order.index(lower)


def second_start_raises_the_first(lab, exe, env):
    # Another Windows program over the lab, as a student's browser would be.
    # Wine restacks only among its own windows: with no window manager on the
    # test server, a program of the host's would stay wherever it was put.
    cover = subprocess.Popen(["wine", "notepad"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        cover_id = int(wait_until(lambda: visible_windows("Notepad"), SETTLE, "Notepad never appeared")[0])
        lab_id = int(lab.window)
        wait_until(lambda: above(cover_id, lab_id), SETTLE, "Notepad never came over the lab")
        started = time.monotonic()
        second = subprocess.run(["wine", exe], env=env, capture_output=True, text=True, timeout=60)
        figure("second start to its exit under Wine", f"{(time.monotonic() - started) * 1000:.0f}", "ms")
        check(second.returncode == 0, f"the second start exited with {second.returncode}: {second.stderr.strip()}")
        wait_until(lambda: above(lab_id, cover_id), SETTLE, "the second start did not bring the lab over Notepad")
        shown = visible_windows(TITLE)
        check(len(shown) == 1, f"{len(shown)} lab windows are shown, not one")
        check(lab.alive(), "the first lab ended")
        check(screen_size() == LAB_SIZE, f"after the second start the display is {screen_size()}")
    finally:
        cover.kill()
        cover.wait()


def close_ends_it(lab):
    started = time.monotonic()
    lab.click(*BUTTON_CLOSE)
    lab.close_and_wait(timeout=SETTLE)
    figure("«Закрыть» to exit under Wine", f"{(time.monotonic() - started) * 1000:.0f}", "ms")
    check(lab.process.returncode == 0, f"the program exited with {lab.process.returncode}")
    wait_until(lambda: screen_size() == START_SIZE, SETTLE,
               lambda: f"after «Закрыть» the display stayed at {screen_size()}")


def session_end_restores_the_display(exe, env):
    # Log-off: Wine sends every window WM_QUERYENDSESSION and WM_ENDSESSION.
    lab = start(exe, env)
    run("wine", "wineboot", "--end-session", timeout=60)
    lab.close_and_wait(timeout=SETTLE)
    wait_until(lambda: screen_size() == START_SIZE, SETTLE,
               lambda: f"after the end of the session the display stayed at {screen_size()}")


def main():
    exe, matcher = sys.argv[1], sys.argv[2]
    if not os.path.exists(matcher):
        print(f"skipped, because the host's recording check {matcher} is not built")
        return 77
    if not os.path.exists(exe):
        print(f"FAIL: {exe} is missing: scripts/windows.sh makes the folder")
        return 1
    # What the lab says goes to the test's output, through Wine's standard error.
    env = dict(os.environ, QT_FORCE_STDERR_LOGGING="1", QT_LOGGING_RULES="wavelength-lab.*=true")
    try:
        command_line_is_answered(exe, env)
        print("PASS: --version and a wrong option are answered", flush=True)
        lab = start(exe, env)
        print("PASS: it starts: 992 x 669, centred, the display at 1024 x 768", flush=True)
        prefix = os.environ.get("WINEPREFIX", "")
        if os.path.exists(os.path.join(prefix, "drive_c", "windows", "system32", "calc.exe")):
            print("skipped «Калькулятор»: skipped, because this Wine prefix has a calc.exe", flush=True)
        else:
            calculator_missing_is_told(lab)
            print("PASS: «Калькулятор» without calc.exe says «Калькулятор не найден»", flush=True)
        tone_matches_synthesis(lab, matcher)
        print("PASS: «вкл» plays the synthesised tone bit for bit", flush=True)
        second_start_raises_the_first(lab, exe, env)
        print("PASS: a second start raises the first", flush=True)
        close_ends_it(lab)
        print("PASS: «Закрыть» ends it and restores the display", flush=True)
        session_end_restores_the_display(exe, env)
        print("PASS: the end of the session restores the display", flush=True)
    except Failure as failure:
        print(f"FAIL: {failure}", flush=True)
        if Lab.last is not None:
            Lab.last.kill()
            print("--- the program's error output ---\n" + Lab.last.error_output())
        return 1
    if Lab.last is not None:
        print("--- the program's error output ---\n" + Lab.last.error_output())
    return 0


if __name__ == "__main__":
    sys.exit(main())
