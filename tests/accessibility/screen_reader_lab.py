#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The lab as a screen-reader user does it, through AT-SPI only, with the keys
a keyboard gives: switch on, find the first maximum with the arrow keys, read
the level, and hear it from the sound server.

    screen_reader_lab.py BINARY
"""

import os
import sys
import time

import pyatspi

from desktop import (Failure, Lab, Recorder, accessible_frame, check, find_accessible as find,
                     press_accessible as press, run, wait_until)

TIMEOUT = 20.0
# The knob's value text as a screen reader reads it (the valuetext attribute, which Orca 48
# takes before the number), by the Qt the lab runs on, newest first: Qt has no way to give one
# before 6.8.
VALUE_TEXT_BY_QT = [((6, 8), "3,8 сантиметра"), ((6, 0), None)]


def soon(predicate, what):
    """Polls as often as AT-SPI's round trips allow; what says what never came."""
    return wait_until(predicate, TIMEOUT, what, interval=0.05)


def showing(node):
    states = node.getState()
    return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)


def focus_holder(frame):
    """Which control has the keyboard focus, said for a failure."""
    held = pyatspi.findAllDescendants(frame, lambda node: node.getState().contains(pyatspi.STATE_FOCUSED))
    return ", ".join(f"«{node.name}» ({node.getRoleName()})" for node in held) or "no control"


def leave_the_toolkit_switch_on():
    """As Orca leaves it after it has quit: the switch stays on for good."""
    from gi.repository import Gio, GLib
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                  GLib.Variant("(ssv)", ("org.a11y.Status", "IsEnabled", GLib.Variant("b", True))),
                  None, Gio.DBusCallFlags.NONE, 5000, None)


def main():
    binary = sys.argv[1]
    leave_the_toolkit_switch_on()
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    lab = Lab(binary, env)
    try:
        frame = soon(accessible_frame, "the window never appeared on the accessibility bus")

        press(soon(lambda: find(frame, pyatspi.ROLE_PUSH_BUTTON, "Эксперимент"), "no button «Эксперимент»"))
        # The bus lists the hidden page's controls too, and Qt's press is a
        # click animated for 100 ms: the page opens, and puts the focus on its
        # switch, only then. A screen reader reads only what is showing.
        switch = soon(lambda: find(frame, pyatspi.ROLE_CHECK_BOX, "вкл"), "the generator's switch never appeared")
        soon(lambda: showing(switch), "the experiment page never showed")
        check(switch.description == "Включить или выключить генератор",
              f"the switch is described as «{switch.description}»")
        check(not switch.getState().contains(pyatspi.STATE_CHECKED), "the generator reads as on at start")
        press(switch)
        soon(lambda: switch.getState().contains(pyatspi.STATE_CHECKED), "the switch never read as on")

        slider = soon(lambda: find(frame, pyatspi.ROLE_SLIDER, "Ручка поршня"), "the knob never appeared as a slider")
        value = slider.queryValue()
        check(abs(value.minimumValue - (-0.2)) < 1e-9 and abs(value.maximumValue - 49.8) < 1e-9,
              f"the slider runs {value.minimumValue}..{value.maximumValue}, not -0.2..49.8")
        check(abs(value.currentValue - (-0.2)) < 1e-9, f"the slider starts at {value.currentValue}")
        # A desktop gives the window the keyboard; this server has no window manager to do it.
        run("xdotool", "windowfocus", "--sync", lab.window)
        slider.queryComponent().grabFocus()
        soon(lambda: slider.getState().contains(pyatspi.STATE_FOCUSED),
             lambda: f"the knob never took the focus: {focus_holder(frame)} has it")

        level = find(frame, pyatspi.ROLE_LABEL, "800")
        check(level is not None and level.description == "Уровень сигнала микрофона",
              "the level readout doesn't read as its number")
        recorder = Recorder()
        # The pointer stays off the window's controls; keys go to the focused knob.
        for _ in range(40):
            run("xdotool", "key", "Right")
        soon(lambda: abs(slider.queryValue().currentValue - 3.8) < 1e-9,
             lambda: f"the slider never read 3,8 cm: it reads {slider.queryValue().currentValue:.1f}, "
                     f"and {focus_holder(frame)} has the focus")
        version = slider.get_application().get_toolkit_version()
        qt = tuple(int(part) for part in version.split(".")[:2])
        value_text = next(text for since, text in VALUE_TEXT_BY_QT if qt >= since)
        attributes = dict(pair.split(":", 1) for pair in slider.getAttributes())
        check(attributes.get("valuetext") == value_text,
              f"on Qt {version} the knob's value text is {attributes.get('valuetext')!r}, "
              f"not {value_text!r}")
        soon(lambda: level.name == "8800", "the level readout never read 8800")
        recorder.wait_for_frames(44100, timeout=10)
        time.sleep(0.3)
        left, right = recorder.stop()
        peak = max(right[-8820:]) if len(right) >= 8820 else 0
        check(peak == 8800, f"the sound server heard a peak of {peak}, not 8800")
        check(max(abs(v) for v in left) == 0, "the left channel is not silent")
        streams = run("pactl", "list", "sink-inputs")
        check('application.name = "Определение длины звуковой волны"' in streams
              and 'application.icon_name = "wavelength-lab"' in streams,
              "the sound mixer doesn't list the tone under the program's name and icon")

        for name, label in (("Позиция первого максимума, сантиметры", "Позиция первого максимума"),
                            ("Позиция второго максимума, сантиметры", "Позиция второго максимума"),
                            ("Длина звуковой волны, сантиметры", "Длина звуковой волны"),
                            ("Проверка: контрольная длина волны, сантиметры", "Проверка")):
            field = find(frame, pyatspi.ROLE_TEXT, name)
            check(field is not None, f"no field «{name}»")
            labelled_by = [target.name for relation in field.getRelationSet()
                           if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
                           for target in (relation.getTarget(i) for i in range(relation.getNTargets()))]
            check(labelled_by == [label], f"«{name}» is labelled by {labelled_by}")
        # The bus and the toolkit switch are on, but no screen reader runs:
        # nothing of the speech module is loaded.
        with open(f"/proc/{lab.process.pid}/maps") as maps:
            loaded = maps.read()
        check("TextToSpeech" not in loaded and "wavelength-lab-speech" not in loaded,
              "the speech module was loaded with no screen reader running")
        print("screen-reader journey: switched on, first maximum at 3,8 cm, level 8800 read and heard")
    finally:
        lab.kill()


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print(f"FAIL: {failure}")
        sys.exit(1)
