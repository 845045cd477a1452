#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end runs of the real wavelength-lab on a real X server and sound
server, driven only from outside.

    lab_e2e.py SCENARIO BINARY

Scenarios: journey, toggles, server-killed, no-server, sigterm, scaled-desktop, two-outputs,
server-stopped, window-killed.
"""

import os
import re
import signal
import struct
import subprocess
import sys
import time

from desktop import (BUTTON_CHECK, BUTTON_CLOSE, BUTTON_EXPERIMENT, BUTTON_FREQUENCY_DOWN,
                     BUTTON_FREQUENCY_UP, BUTTON_INSTRUCTIONS, BUTTON_LEVEL_UP, BUTTON_ON_OFF,
                     BUTTON_TITLE, CLOSE_LIMIT, LAB_SIZE, START_SIZE, WINDOW_SIZE, Lab,
                     Recorder, bar_count, check, figure, frequency_by_zero_crossings, holds_for,
                     knob_point, process_runs, report, run, screen_size, sink_inputs, visible_windows,
                     wait_until)


def start(binary, env=None):
    check(screen_size() == START_SIZE, f"the test server starts at {screen_size()}")
    lab = Lab(binary, env)
    check(screen_size() == LAB_SIZE, f"the display is {screen_size()}, not 1024 x 768")
    check(lab.size == WINDOW_SIZE, f"the window is {lab.size}")
    expected = ((LAB_SIZE[0] - WINDOW_SIZE[0]) // 2, (LAB_SIZE[1] - WINDOW_SIZE[1]) // 2)
    check(abs(lab.left - expected[0]) <= 1 and abs(lab.top - expected[1]) <= 1,
          f"the window is at {(lab.left, lab.top)}, not centred at {expected}")
    return lab


# Generous bounds that only catch a hang; a sanitizer build is several times slower.
SETTLE = 10.0


def wait_for_one_tone(what="no tone plays"):
    wait_until(lambda: sink_inputs() == 1, SETTLE, lambda: f"{what}: {sink_inputs()} streams play, not one")


def wait_for_bars(lab, count, what):
    wait_until(lambda: bar_count(lab) == count, SETTLE, lambda: f"{what}: the meter shows {bar_count(lab)} bars")


def close_with_close_button(lab, limit=CLOSE_LIMIT):
    started = time.monotonic()
    lab.click(*BUTTON_CLOSE)
    lab.close_and_wait(timeout=10)
    seconds = time.monotonic() - started
    figure("close with the tone on", f"{seconds * 1000:.0f}", "ms")
    check(seconds <= limit, f"closing took {seconds:.2f} s")
    check(lab.process.returncode == 0, f"the program exited with {lab.process.returncode}")
    check(screen_size() == START_SIZE, f"the display stayed at {screen_size()}")


def pages_show(lab):
    blue_lettering = lambda p: p[2] > 150 and p[0] < 120
    lab.click(*BUTTON_INSTRUCTIONS)
    shot = lab.screenshot("e2e-instructions.png")
    dark = sum(1 for y in range(24, 260, 2) for x in range(24, 920, 3) if sum(shot.at(x, y)) < 150)
    check(dark > 500, "the instructions page shows no text")
    lab.click(*BUTTON_EXPERIMENT)
    shot = lab.screenshot("e2e-experiment.png")
    check(shot.at(8 + 120, 8 + 120)[0] < 80, "the experiment page shows no generator screen")
    check(sum(shot.at(8 + 500, 8 + 350)) > 600, "the experiment page shows no tube")
    lab.click(*BUTTON_TITLE)
    shot = lab.screenshot("e2e-title.png")
    check(any(blue_lettering(shot.at(x, 104 + 10 + 20)) for x in range(560, 900)),
          "the title page shows no lettering")
    lab.click(*BUTTON_EXPERIMENT)


def peak(samples):
    return max(abs(s) for s in samples) if samples else 0


def hold_and_record(seconds=0.6):
    recorder = Recorder()
    recorder.wait_for_frames(int(44100 * seconds))
    left, right = recorder.stop()
    steady = right[-int(44100 * 0.3):]
    return left, right, steady


def journey(binary):
    lab = start(binary)
    figure("start to window shown", f"{lab.startup_seconds * 1000:.0f}", "ms")
    # A measurement, not a wait: memory once start-up has settled.
    time.sleep(1.0)
    figure("resident memory after start", lab.resident_kib() // 1024, "MiB")
    pages_show(lab)

    lab.click(*BUTTON_ON_OFF)
    # At start the first maximum lies at 290: the tone swells from 800 to 8800.
    left, right, far = hold_and_record()
    check(abs(peak(far) - 800) <= 2, f"at the start the tone's peak is {peak(far)}, not 800")
    lab.move(*knob_point(250))
    lab.press()
    for position in range(250, 291, 5):
        lab.move(*knob_point(position))
    lab.release()
    wait_for_bars(lab, 11, "at the first maximum the meter does not show 11 bars")
    left, right, near = hold_and_record()
    check(abs(peak(near) - 8800) <= 8, f"at the first maximum the tone's peak is {peak(near)}, not 8800")
    lab.move(*knob_point(290))
    lab.press()
    for position in range(290, 249, -5):
        lab.move(*knob_point(position))
    lab.release()

    # Up then down: back at 400 Hz, the first maximum somewhere in 280..329.
    lab.click(*BUTTON_FREQUENCY_UP)
    lab.click(*BUTTON_FREQUENCY_DOWN)
    wait_for_one_tone("after the frequency steps")

    # Drag the knob slowly across the first maximum, reading the bars.
    lab.move(*knob_point(250))
    lab.press()
    readings = {}
    for left in range(250, 346):
        lab.move(*knob_point(left))
        readings[left] = bar_count(lab)
    best = max(readings, key=readings.get)
    check(readings[best] == 11, f"the bars peak at {readings[best]}, not 11 (800 + 8000)")
    check(280 <= best <= 329, f"the maximum was found at {best}")
    check(readings[250] == 1, f"far from a maximum the meter shows {readings[250]} bars")

    lab.move(*knob_point(best))
    wait_for_bars(lab, 11, "back at the best position the meter does not show its peak")
    lab.screenshot("e2e-at-maximum.png")
    left, right, at_maximum = hold_and_record()
    check(all(s == 0 for s in left), "the left channel is not silent")
    check(abs(peak(at_maximum) - 8800) <= 8, f"the tone's peak at the maximum is {peak(at_maximum)}")
    hz = frequency_by_zero_crossings(at_maximum)
    check(abs(hz - 400) < 2, f"the tone is {hz:.1f} Hz, not 400")

    lab.move(*knob_point(best + 60))
    wait_for_bars(lab, 1, "away from the maximum the meter does not fall back to one bar")
    left, right, away = hold_and_record()
    check(all(s == 0 for s in left), "the left channel is not silent")
    check(abs(peak(away) - 800) <= 2, f"the tone's peak away from the maximum is {peak(away)}")
    lab.release()

    # The level ">>": from the click to the first louder sample heard.
    recorder = Recorder()
    recorder.wait_for_frames(44100 // 2)
    clicked = time.monotonic()
    lab.click(*BUTTON_LEVEL_UP)
    recorder.wait_for_frames(len(recorder.data) // 4 + 44100 // 2)
    arrivals = list(recorder.arrivals)
    left, right = recorder.stop()
    first_louder = next((i for i, s in enumerate(right) if abs(s) > 805), None)
    check(first_louder is not None, "the level step was never heard")
    heard = None
    for moment, received in arrivals:
        if received > first_louder:
            heard = moment
            break
    delay_ms = (heard - clicked) * 1000
    figure("level click to louder tone", f"{delay_ms:.0f}", "ms")
    check(0 <= delay_ms < 500, f"the level step was heard after {delay_ms:.0f} ms")
    check(abs(peak(right[first_louder:first_louder + 44100 // 4]) - 900) <= 2, "the new level is not 900")

    # Left alone with the tone playing, the program should cost next to nothing.
    cpu_before, wall_before = lab.cpu_seconds(), time.monotonic()
    time.sleep(5.0)  # the measuring window
    cpu = (lab.cpu_seconds() - cpu_before) / (time.monotonic() - wall_before)
    figure("CPU while the tone plays", f"{cpu * 100:.2f}", "% of one core")

    lab.click(*BUTTON_CHECK)

    def green_reference():
        field = lab.grab_client(16 + 624, 504 + 39, 49, 26)
        return sum(1 for y in range(26) for x in range(49)
                   if field.at(x, y)[1] > 90 and field.at(x, y)[0] < 60 and field.at(x, y)[2] < 60) > 15
    wait_until(green_reference, SETTLE, "Проверка shows no green reference")
    lab.grab_client(16 + 624, 504 + 39, 49, 26, save_as="e2e-check.png")

    close_with_close_button(lab)


def toggles(binary):
    lab = start(binary)
    lab.click(*BUTTON_EXPERIMENT)
    # Everything here plays at the generator's level, 800: the piston stays
    # clear of the maxima. Two tones at once would sum above it.
    recorder = Recorder()
    recorder.wait_for_frames(4410)
    # 1,200 presses of «вкл»/«выкл» in bursts of 200, as fast as a pointer
    # clicks, with the piston moved between bursts.
    for burst in range(6):
        lab.move(*BUTTON_ON_OFF)
        run("xdotool", "click", "--repeat", "200", "--delay", "5", "1", timeout=60)
        lab.move(*knob_point(250))
        lab.press()
        lab.move(*knob_point(250 + (burst * 67) % 400))
        lab.release()
        check(lab.alive(), f"the program died after {200 * (burst + 1)} toggles")
    lab.click(*BUTTON_ON_OFF)
    wait_until(lambda: sink_inputs() == 1, SETTLE, lambda: f"after the toggles {sink_inputs()} streams play, not one")
    def tone_heard():
        tail = bytes(recorder.data[-4 * 4410:])
        return any(struct.unpack_from("<h", tail, i)[0] for i in range(2, len(tail) - 1, 4))
    # PipeWire takes seconds to settle after hundreds of streams came and went.
    last_press = time.monotonic()
    wait_until(tone_heard, 3 * SETTLE, "the tone never came back after the toggles")
    figure("last press to the tone heard", f"{(time.monotonic() - last_press) * 1000:.0f}", "ms")
    left, right = recorder.stop()
    figure("frames recorded over 1,200 toggles", str(len(right)), "")
    check(peak(right) == 800, f"the tone peaked at {peak(right)}, not at the generator's 800: tones overlapped")
    check(peak(left) == 0, "the left channel was not silent")
    close_with_close_button(lab)


ERROR_BOX = "^wavelength-lab$"


def wait_for_error_box(what):
    wait_until(lambda: visible_windows(ERROR_BOX), SETTLE, what)


def answer_error_box():
    run("xdotool", "key", "Return")
    wait_until(lambda: not visible_windows(ERROR_BOX), SETTLE, "the error box did not close on Enter")


def drag_to_the_first_maximum_at_start(lab, failure):
    """Without a tone the generator still counts as on: the meter follows the piston."""
    lab.move(*knob_point(250))
    lab.press()
    lab.move(*knob_point(290))
    lab.release()
    wait_for_bars(lab, 11, failure)


def server_killed(binary):
    lab = start(binary)
    lab.click(*BUTTON_EXPERIMENT)
    lab.click(*BUTTON_ON_OFF)
    wait_for_one_tone()
    server = int(os.environ["WAVELENGTH_PULSE_PID"])
    os.kill(server, 9)
    wait_until(lambda: not process_runs(server), SETTLE, "the sound server outlived SIGKILL")
    # The sound back end gives up on a silent server within about 2 s; the
    # program must outlive that.
    holds_for(lab.alive, 3.0, "the program died with the sound server")
    lab.click(*BUTTON_ON_OFF)  # off
    lab.click(*BUTTON_ON_OFF)  # on again: no device now
    wait_for_error_box("switching on without a sound server showed no error")
    answer_error_box()
    drag_to_the_first_maximum_at_start(lab, "the piston no longer drives the meter")
    close_with_close_button(lab)


def server_stopped(binary):
    # A sound server that stops answering (SIGSTOP) must not hold up the
    # close, nor freeze the window for long when the generator is switched on.
    server = int(os.environ["WAVELENGTH_PULSE_PID"])
    for case in ("close while the tone plays", "switch on"):
        lab = start(binary)
        lab.click(*BUTTON_EXPERIMENT)
        lab.click(*BUTTON_ON_OFF)
        wait_for_one_tone()
        if case == "switch on":
            lab.click(*BUTTON_ON_OFF)  # off
        os.kill(server, signal.SIGSTOP)
        try:
            if case == "switch on":
                started = time.monotonic()
                lab.click(*BUTTON_ON_OFF)  # on: the device doesn't answer
                wait_for_error_box("switching on with the sound server stopped showed no error")
                seconds = time.monotonic() - started
                figure("switch-on to the error box, server stopped", f"{seconds * 1000:.0f}", "ms")
                check(seconds <= 3.0, f"the error box took {seconds:.2f} s")
                answer_error_box()
            started = time.monotonic()
            lab.click(*BUTTON_CLOSE)
            lab.close_and_wait(timeout=20)
            seconds = time.monotonic() - started
            figure(f"close, server stopped ({case})", f"{seconds * 1000:.0f}", "ms")
            check(seconds <= CLOSE_LIMIT + 1.0, f"{case}: closing with the server stopped took {seconds:.2f} s")
            check(screen_size() == START_SIZE, f"{case}: the display stayed at {screen_size()}")
        finally:
            os.kill(server, signal.SIGCONT)


def window_killed(binary):
    # The window manager's force-quit cuts the program's X connection.
    lab = start(binary)
    run("xdotool", "windowkill", lab.window)
    seconds = lab.close_and_wait(timeout=20)
    figure("connection cut to exit", f"{seconds * 1000:.0f}", "ms")
    wait_until(lambda: screen_size() == START_SIZE, SETTLE,
               lambda: f"after the connection was cut the display stayed at {screen_size()}")


def no_server(binary):
    lab = start(binary)
    lab.click(*BUTTON_EXPERIMENT)
    lab.click(*BUTTON_ON_OFF)
    wait_for_error_box("switching on without sound showed no error")
    lab.screenshot("e2e-no-sound.png")
    answer_error_box()
    drag_to_the_first_maximum_at_start(lab, "the piston does not drive the meter")
    lab.click(*BUTTON_CHECK)
    lab.click(*BUTTON_INSTRUCTIONS)
    lab.click(*BUTTON_TITLE)
    check(lab.alive(), "the program died")
    close_with_close_button(lab)


def sigterm(binary):
    lab = start(binary)
    lab.click(*BUTTON_EXPERIMENT)
    lab.click(*BUTTON_ON_OFF)
    wait_for_one_tone()
    lab.process.terminate()
    seconds = lab.close_and_wait(timeout=10)
    figure("SIGTERM to exit with the tone on", f"{seconds * 1000:.0f}", "ms")
    check(screen_size() == START_SIZE, f"after SIGTERM the display stayed at {screen_size()}")


def scaled_desktop(binary):
    # A "large text" setting writes Xft.dpi; after the switch to 1024 x 768 the
    # window must still be 992 x 669 device pixels, all of it on the screen.
    for dpi in (120, 144, 192):
        subprocess.run(["xrdb", "-merge"], input=f"Xft.dpi: {dpi}\n", text=True, check=True, timeout=20)
        try:
            lab = start(binary)
            check(lab.left >= 0 and lab.top >= 0 and lab.left + lab.size[0] <= 1024
                  and lab.top + lab.size[1] <= 768, f"at {dpi} dpi the window is off the screen")
            # The bottom row is where it belongs: «Эксперимент» opens the bench.
            lab.click(*BUTTON_EXPERIMENT)
            # The generator's dark left screen, where the title page is white.
            wait_until(lambda: sum(lab.grab_client(8 + 150, 8 + 100, 1, 1).at(0, 0)) < 300, SETTLE,
                       f"at {dpi} dpi «Эксперимент» shows no generator")
            close_with_close_button(lab)
            figure(f"window at Xft.dpi {dpi}", f"{lab.size[0]}x{lab.size[1]}", "px")
        finally:
            subprocess.run(["xrdb", "-remove"], check=False, timeout=20)


def outputs():
    """Each connected output's geometry and whether it is primary, as xrandr reports them."""
    found = {}
    for line in run("xrandr", "--query").splitlines():
        match = re.match(r"(\S+) connected (primary )?(\d+)x(\d+)\+(\d+)\+(\d+)", line)
        if match:
            width, height, x, y = (int(match.group(i)) for i in range(3, 7))
            found[match.group(1)] = ((x, y, width, height), bool(match.group(2)))
    return found


def two_outputs(binary):
    # A projector that mirrors the primary, a monitor beside it, and the
    # primary on the right: each comes back as it was, on close or SIGTERM.
    for mode in ("1280x1024", "1024x768"):
        run("xrandr", "--addmode", "DUMMY1", mode)
    layouts = [
        ("mirrored", ["--same-as", "DUMMY0"], "DUMMY0",
         {"DUMMY0": (0, 0, 1024, 768), "DUMMY1": (0, 0, 1024, 768)}),
        ("extended", ["--right-of", "DUMMY0"], "DUMMY0",
         {"DUMMY0": (0, 0, 1024, 768), "DUMMY1": (1024, 0, 1280, 1024)}),
        ("primary on the right", ["--right-of", "DUMMY0", "--primary"], "DUMMY1",
         {"DUMMY0": (0, 0, 1280, 1024), "DUMMY1": (1280, 0, 1024, 768)}),
    ]
    try:
        for name, placement, primary, running in layouts:
            for how in ("close", "SIGTERM"):
                run("xrandr", "--output", "DUMMY1", "--mode", "1280x1024", *placement)
                wait_until(lambda: "DUMMY1" in outputs(), SETTLE, f"{name}: the second output never appeared")
                before = outputs()
                lab = Lab(binary)
                wait_until(lambda: {o: g for o, (g, _) in outputs().items()} == running, SETTLE,
                           lambda: f"{name}: while the lab runs the outputs are {outputs()}")
                x, y, width, height = running[primary]
                expected = (x + (width - WINDOW_SIZE[0]) // 2, y + (height - WINDOW_SIZE[1]) // 2)
                check(abs(lab.left - expected[0]) <= 1 and abs(lab.top - expected[1]) <= 1,
                      f"{name}: the window is at {(lab.left, lab.top)}, not centred on {primary} at {expected}")
                if how == "close":
                    lab.click(*BUTTON_CLOSE)
                else:
                    lab.process.terminate()
                lab.close_and_wait(timeout=10)
                wait_until(lambda: outputs() == before, SETTLE,
                           lambda: f"{name}, {how}: the outputs came back as {outputs()}, not {before}")
                run("xrandr", "--output", "DUMMY1", "--off")
                run("xrandr", "--output", "DUMMY0", "--primary")
            figure(f"{name}: both outputs back", "yes", "")
    finally:
        subprocess.run(["xrandr", "--output", "DUMMY1", "--off"], check=False, timeout=20)


SCENARIOS = {"journey": journey, "toggles": toggles, "server-killed": server_killed,
             "no-server": no_server, "sigterm": sigterm, "scaled-desktop": scaled_desktop,
             "two-outputs": two_outputs,
             "server-stopped": server_stopped, "window-killed": window_killed}


def main():
    scenario, binary = sys.argv[1], sys.argv[2]
    return report(scenario, SCENARIOS[scenario], binary)


if __name__ == "__main__":
    sys.exit(main())
