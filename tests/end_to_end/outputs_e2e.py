#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A projector plugged in, moved or switched off while the real wavelength-lab
runs, on the test Xorg with two or three dummy outputs; the lab is closed by
«Закрыть», by SIGTERM and by cutting its X connection, and the whole of
xrandr --verbose and the screen's millimetres are compared with what the
lab's restore rule says.

    outputs_e2e.py SCENARIO BINARY

Scenarios: two-outputs-during-run (WITH_XORG_OUTPUTS=2),
three-outputs-during-run (WITH_XORG_OUTPUTS=3).
"""

import os
import re
import signal
import subprocess
import sys
import time

from desktop import (BUTTON_CLOSE, Lab, check, figure, randr_state, randr_text, report, run, wait_until)

SETTLE = 10.0
# As it was before the lab started: the whole xrandr --verbose, the millimetres too.
EXACT = "exactly as before"
START = "as at the start"


def xrandr(*arguments):
    run("xrandr", *arguments)


# A start mode of a size no other mode has, to be taken away while the lab runs.
ODD_MODE = ["wl-1152x900", "86.00", "1152", "1224", "1344", "1536", "900", "903", "913", "934", "-hsync", "+vsync"]


def reset(outputs):
    off = [argument for i in range(1, outputs) for argument in ("--output", f"DUMMY{i}", "--off")]
    xrandr(*off)
    xrandr("--output", "DUMMY0", "--mode", "1280x1024", "--pos", "0x0", "--primary")
    subprocess.run(["xrandr", "--newmode", *ODD_MODE], capture_output=True, timeout=20)
    subprocess.run(["xrandr", "--addmode", "DUMMY0", ODD_MODE[0]], capture_output=True, timeout=20)


def lit(geometry, mode=START, primary=False):
    width, height, x, y = (int(v) for v in re.fullmatch(r"(\d+)x(\d+)\+(\d+)\+(\d+)", geometry).groups())
    return {"geometry": (width, height, x, y), "mode": mode, "primary": primary}


# name, outputs, before the start, while running (xrandr arguments, and what
# the lab must make of it while it runs, if anything), and the outputs lit at
# the end: new ones with the mode they came in with, the others with their
# start mode.
CASES = [
    ("projector auto, left of the primary", 2, [],
     [(["--output", "DUMMY1", "--auto", "--left-of", "DUMMY0"], None)],
     {"DUMMY0": lit("1280x1024+1280+0", primary=True), "DUMMY1": lit("1280x1024+0+0", "1280x1024")}),
    ("projector right of the primary", 2, [],
     [(["--output", "DUMMY1", "--mode", "1280x1024", "--right-of", "DUMMY0"], None)],
     {"DUMMY0": lit("1280x1024+0+0", primary=True), "DUMMY1": lit("1280x1024+1280+0", "1280x1024")}),
    ("projector below the primary", 2, [],
     [(["--output", "DUMMY1", "--mode", "1024x768", "--below", "DUMMY0"], None)],
     {"DUMMY0": lit("1280x1024+0+0", primary=True), "DUMMY1": lit("1024x768+0+1024", "1024x768")}),
    ("mirror at 1280x1024 while the primary is at 1024x768", 2, [],
     [(["--output", "DUMMY1", "--mode", "1280x1024", "--same-as", "DUMMY0"], ("DUMMY1", (1024, 768, 0, 0)))],
     {"DUMMY0": lit("1280x1024+0+0", primary=True), "DUMMY1": lit("1280x1024+0+0", "1280x1024")}),
    ("mirror at 1024x768", 2, [],
     [(["--output", "DUMMY1", "--mode", "1024x768", "--same-as", "DUMMY0"], None)],
     {"DUMMY0": lit("1280x1024+0+0", primary=True), "DUMMY1": lit("1280x1024+0+0", "1280x1024")}),
    ("projector switched off, then on at its old place", 2,
     [["--output", "DUMMY1", "--mode", "1280x1024", "--right-of", "DUMMY0"]],
     [(["--output", "DUMMY1", "--off"], None),
      (["--output", "DUMMY1", "--mode", "1280x1024", "--right-of", "DUMMY0"], None)], EXACT),
    ("projector switched off and left off", 2,
     [["--output", "DUMMY1", "--mode", "1280x1024", "--right-of", "DUMMY0"]],
     [(["--output", "DUMMY1", "--off"], None)],
     {"DUMMY0": lit("1280x1024+0+0", primary=True)}),
    ("the user's own xrandr -s 1280x1024", 2, [], [(["-s", "1280x1024"], ("mm", None))], EXACT),
    ("extended projector set by hand to 1024x768", 2,
     [["--output", "DUMMY1", "--mode", "1280x1024", "--right-of", "DUMMY0"]],
     [(["--output", "DUMMY1", "--mode", "1024x768"], None)],
     {"DUMMY0": lit("1280x1024+0+0", primary=True), "DUMMY1": lit("1024x768+1280+0", "1024x768")}),
    ("the start mode deleted and removed", 2, [["--output", "DUMMY0", "--mode", ODD_MODE[0]]],
     [(["--delmode", "DUMMY0", ODD_MODE[0]], None), (["--rmmode", ODD_MODE[0]], None)],
     {"DUMMY0": lit("1280x1024+0+0", "1280x1024", primary=True)}),
    ("a third comes in, right of the second", 3,
     [["--output", "DUMMY1", "--mode", "1024x768", "--right-of", "DUMMY0"]],
     [(["--output", "DUMMY2", "--mode", "1024x768", "--right-of", "DUMMY1"], None)],
     {"DUMMY0": lit("1280x1024+0+0", primary=True), "DUMMY1": lit("1024x768+1280+0"),
      "DUMMY2": lit("1024x768+2304+0", "1024x768")}),
    ("a mirror and a projector on the left come in", 3, [],
     [(["--output", "DUMMY1", "--mode", "1280x1024", "--same-as", "DUMMY0"], ("DUMMY1", (1024, 768, 0, 0))),
      (["--output", "DUMMY2", "--auto", "--left-of", "DUMMY0"], None)],
     {"DUMMY0": lit("1280x1024+1280+0", primary=True), "DUMMY1": lit("1280x1024+1280+0", "1280x1024"),
      "DUMMY2": lit("1280x1024+0+0", "1280x1024")}),
    ("the primary in the middle, the right one moved below", 3,
     [["--output", "DUMMY1", "--mode", "1024x768", "--left-of", "DUMMY0"],
      ["--output", "DUMMY2", "--mode", "1024x768", "--right-of", "DUMMY0"]],
     [(["--output", "DUMMY2", "--off"], None),
      (["--output", "DUMMY2", "--mode", "1280x1024", "--below", "DUMMY0"], None)],
     {"DUMMY1": lit("1024x768+0+0"), "DUMMY0": lit("1280x1024+1024+0", primary=True),
      "DUMMY2": lit("1280x1024+1024+1024", "1280x1024")}),
]


def comparable(state):
    """What the rule speaks of, output by output, and the screen."""
    outputs = {}
    for name, output in state["outputs"].items():
        entry = {"connected": output["connected"], "primary": output["primary"], "lit": output["lit"]}
        if output["lit"]:
            entry.update(geometry=output["geometry"], mode=output.get("mode"), rate=output.get("rate"),
                         rotation=output["rotation"], reflection=output["reflection"])
        outputs[name] = entry
    return {"screen": state["screen"], "mm": state["mm"], "outputs": outputs}


def expected_state(start, final, lit_outputs):
    """The start with the expected outputs lit: start modes (with their rates
    and rotations) for outputs that had them, the mode they came in with for
    the others, the screen fitted to them at the start's dots per millimetre."""
    outputs = {}
    for name, output in start["outputs"].items():
        entry = {"connected": output["connected"] or name in lit_outputs,
                 "primary": lit_outputs.get(name, {}).get("primary", False), "lit": name in lit_outputs}
        if name in lit_outputs:
            want = lit_outputs[name]
            if want["mode"] == START:
                entry.update(mode=output["mode"], rate=output["rate"], rotation=output["rotation"],
                             reflection=output["reflection"])
            else:
                # The rate the server lists for that mode now.
                entry.update(mode=want["mode"], rate=final["outputs"][name].get("rate"), rotation="normal",
                             reflection="")
            entry["geometry"] = want["geometry"]
        outputs[name] = entry
    width = max(g[0] + g[2] for g in (o["geometry"] for o in lit_outputs.values()))
    height = max(g[1] + g[3] for g in (o["geometry"] for o in lit_outputs.values()))
    (start_width, start_height), (mm_width, mm_height) = start["screen"], start["mm"]
    mm = (int(width * mm_width / start_width + 0.5), int(height * mm_height / start_height + 0.5))
    if (width, height) == start["screen"]:
        mm = start["mm"]
    return {"screen": (width, height), "mm": mm, "outputs": outputs}


def replan_figures(lab):
    return [float(ms) for ms in re.findall(r"re-planned and applied in ([0-9.]+) ms", lab.error_output())]


def run_case(binary, case, how, replans):
    name, outputs, before, during, expected = case
    reset(outputs)
    for arguments in before:
        xrandr(*arguments)
    start, start_text = randr_state(), randr_text()
    environment = dict(os.environ, QT_LOGGING_RULES="wavelength-lab.display=true")
    lab = Lab(binary, environment)
    wait_until(lambda: randr_state()["outputs"]["DUMMY0"].get("geometry", (0, 0))[:2] == (1024, 768), SETTLE,
               lambda: f"{name}: the lab did not switch: {randr_state()}")
    for arguments, while_running in during:
        xrandr(*arguments)
        changed = time.monotonic()
        if while_running is None:
            continue
        output, geometry = while_running
        if output == "mm":
            wait_until(lambda: randr_state()["mm"] == start["mm"], SETTLE,
                       lambda: f"{name}: while the lab runs the screen's millimetres are {randr_state()['mm']}, "
                               f"not {start['mm']} as at the start")
        else:
            wait_until(lambda: randr_state()["outputs"][output].get("geometry") == geometry, SETTLE,
                       lambda: f"{name}: while the lab runs {output} is {randr_state()['outputs'][output]}")
        figure(f"{name}: xrandr done to the lab's plan seen", f"{(time.monotonic() - changed) * 1000:.0f}", "ms")
    check(lab.alive(), f"{name}: the lab died while the outputs changed")
    if how == "close":
        lab.click(*BUTTON_CLOSE)
    elif how == "SIGTERM":
        lab.process.send_signal(signal.SIGTERM)
    else:
        # A window manager's force-quit: the restore runs from the exit path.
        run("xdotool", "windowkill", lab.window)
    lab.close_and_wait(timeout=10)
    status = 1 if how == "connection cut" else 0
    check(lab.process.returncode == status, f"{name}, {how}: the program exited with {lab.process.returncode}")
    replans.extend(replan_figures(lab))
    final = randr_state()
    if expected == EXACT:
        check(comparable(final) == comparable(start) and randr_text() == start_text,
              f"{name}, {how}: not restored exactly:\n{comparable(final)}\nnot\n{comparable(start)}")
    else:
        want = expected_state(start, final, expected)
        check(comparable(final) == want, f"{name}, {how}: the outputs ended as\n{comparable(final)}\nnot\n{want}")
    if name == "the start mode deleted and removed":
        check("is gone, and no other of its size: its preferred mode 1280x1024 instead" in lab.error_output(),
              f"{name}: the log does not tell of the preferred mode:\n{lab.error_output()}")


def during_run(outputs):
    def scenario(binary):
        replans = []
        try:
            for case in CASES:
                if case[1] != outputs:
                    continue
                for how in ("close", "SIGTERM", "connection cut"):
                    run_case(binary, case, how, replans)
                figure(f"{case[0]}: as the rule says", "yes", "")
        finally:
            reset(outputs)
        if replans:
            figure("a change of the outputs re-planned and applied, slowest", f"{max(replans):.1f}", "ms")
            figure("a change of the outputs re-planned and applied, median",
                   f"{sorted(replans)[len(replans) // 2]:.1f}", "ms")
    return scenario


SCENARIOS = {"two-outputs-during-run": during_run(2), "three-outputs-during-run": during_run(3)}


def main():
    scenario, binary = sys.argv[1], sys.argv[2]
    outputs = {"two-outputs-during-run": 2, "three-outputs-during-run": 3}[scenario]
    if len([o for o, s in randr_state()["outputs"].items() if s["connected"]]) < outputs:
        print(f"skipped, because the test Xorg has fewer than {outputs} connected outputs "
              f"(WITH_XORG_OUTPUTS={outputs} for tests/harness/with-xorg.sh)")
        return 77
    return report(scenario, SCENARIOS[scenario], binary)


if __name__ == "__main__":
    sys.exit(main())
