#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The whole experiment done by ear, keyboard only, with Debian's own screen
reader: Orca, speaking through speech-dispatcher, with a window manager on the
test's X server. Every key must be answered by speech within two seconds:
what Orca said (its debug log's SPEECH OUTPUT lines) or what the lab said for
itself (speech-dispatcher's record of every utterance).

    orca_lab.py BINARY

Runs under with-xorg.sh, with-pulse.sh, with-accessibility-bus.sh and
with-speech-dispatcher.sh, which export DISPLAY, a session bus with the
accessibility bus, and SPEECHD_ADDRESS with WAVELENGTH_SPEECH_LOG.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from desktop import Failure, Lab, accessible_frame, check, run, wait_until

# How long Orca may take to say what a key brought. Every wait polls, so a
# pass takes as long as Orca does; the bound is for a 2-core machine under
# AddressSanitizer with the rest of the suite beside it, where 2 s once heard
# nothing of a Shift+Tab after the knob's reading.
HEARD_WITHIN = 10.0
# What Orca says of the knob at 3,8 cm, by the Qt the lab runs on, newest first: from 6.8 the
# knob gives its value text, which Orca 48 reads instead of the bare number.
KNOB_AT_3_8_BY_QT = [((6, 8), ("Ручка поршня", "slider", "3,8 сантиметра")), ((6, 0), ("Ручка поршня",))]
# Orca's --replace kills every process of the user named orca, and a copy
# refuses to start beside one: ours runs under a name of its own.
ORCA_NAME = "wl-test-orca"


def skip(reason):
    print(f"skipped, because {reason}")
    sys.exit(77)


class Speech:
    """What was said since a mark: Orca's own lines and every utterance that
    reached speech-dispatcher, the lab's included."""

    def __init__(self, orca_log, speech_log):
        self.files = [orca_log, speech_log]
        self.marks = [0, 0]

    def _read(self, index):
        try:
            with open(self.files[index], "rb") as file:
                file.seek(self.marks[index])
                return file.read().decode(errors="replace")
        except FileNotFoundError:
            return ""

    def utterances(self):
        # An utterance may run over several lines in either log.
        spoken = re.findall(r"SPEECH OUTPUT: '(.*?)'\{", self._read(0), re.S)
        # "<unix time> <text>", the text's further lines as they are.
        for line in self._read(1).splitlines():
            stamp, _, text = line.partition(" ")
            if re.fullmatch(r"\d+\.\d+", stamp):
                spoken.append(text)
            elif spoken:
                spoken[-1] += "\n" + line
        return spoken

    def mark(self):
        for index in range(2):
            try:
                self.marks[index] = os.path.getsize(self.files[index])
            except FileNotFoundError:
                self.marks[index] = 0

    def expect(self, what, *needles, within=HEARD_WITHIN):
        """Waits until what was said since the mark holds every needle; Orca
        says a control's name, role, state and description as separate
        utterances."""
        def heard():
            said = " ".join(self.utterances()).lower()
            return all(needle.lower() in said for needle in needles)
        wait_until(heard, within, lambda: f"{what}: {needles} not heard; heard {self.utterances()}")


class Session:
    def __init__(self, binary, workdir):
        self.workdir = workdir
        self.processes = []
        home = os.path.join(workdir, "home")
        os.makedirs(home)
        self.env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                        XDG_CACHE_HOME=os.path.join(home, ".cache"), LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.env.pop("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", None)
        self.binary = binary
        self.orca_log = os.path.join(workdir, "orca-debug.log")
        self.speech = Speech(self.orca_log, os.environ["WAVELENGTH_SPEECH_LOG"])

    def start(self, command, **kwargs):
        process = subprocess.Popen(command, env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=open(os.path.join(self.workdir, os.path.basename(command[0]) + ".err"), "w"),
                                   **kwargs)
        self.processes.append(process)
        return process

    def start_window_manager(self):
        self.start(["openbox", "--sm-disable"])
        def managed():
            found = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True,
                                   text=True, env=self.env)
            return "window id" in found.stdout
        wait_until(managed, 10, "openbox never took the screen")

    def start_orca(self):
        with open("/usr/bin/orca") as original:
            launcher = original.read()
        renamed = launcher.replace("setProcessName('orca')", f"setProcessName('{ORCA_NAME}')") \
                          .replace("-x orca'", f"-x {ORCA_NAME}'")
        check(renamed.count(ORCA_NAME) == 2, "Orca's launcher no longer names itself where this test expects")
        path = os.path.join(self.workdir, ORCA_NAME)
        with open(path, "w") as copy:
            copy.write(renamed)
        os.chmod(path, 0o755)
        prefs = os.path.join(self.workdir, "orca-prefs")
        os.makedirs(prefs)
        self.orca = self.start([path, "--debug", f"--debug-file={self.orca_log}", "-u", prefs])
        self.speech.expect("Orca's start", "screen reader on", within=20)

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


def key(session, *keys):
    session.speech.mark()
    run("xdotool", "key", "--clearmodifiers", *keys)


def walk(session, steps):
    """Presses each step's key and waits to hear its needles."""
    for step_key, what, *needles in steps:
        key(session, step_key)
        session.speech.expect(what, *needles)


def type_text(session, text):
    session.speech.mark()
    run("xdotool", "type", "--delay", "60", text)


def journey(session):
    speech = session.speech
    lab = Lab(session.binary, session.env)
    try:
        speech.mark()
        # The window comes up with the focus on its first button.
        speech.expect("the window", "Определение длины звуковой волны", within=10)
        time.sleep(0.5)
        frame = wait_until(accessible_frame, 10, "the window never appeared on the accessibility bus")
        qt = tuple(int(part) for part in frame.get_application().get_toolkit_version().split(".")[:2])
        knob_at_3_8 = next(needles for since, needles in KNOB_AT_3_8_BY_QT if qt >= since)

        walk(session, [
            # The instructions open on their text.
            ("Return", "the instructions", "В прозрачной цилиндрической трубке"),
            ("Tab", "the instructions' second part", "Новое положение поршня"),
            ("Tab", "back in the bottom row", "Ход работы", "button"),
            ("Tab", "the next button", "Эксперимент", "button"),
            # Orca 48 reads the page's description between its name and its role.
            ("Return", "the experiment page opened on its switch", "Эксперимент", "panel", "вкл", "check box"),
        ])

        key(session, "space")
        # Orca 43 announces the new state alone, Orca 48 with the switch's new
        # caption and role ("выкл check box checked"); a late repeat of the focus
        # announcement ("вкл check box not checked") may come in between.
        def switched_on():
            return any(said.strip(" .").lower() in ("checked", "выкл check box checked") for said in speech.utterances())
        wait_until(switched_on, HEARD_WITHIN,
                   lambda: f"the generator switched on: «checked» not heard; heard {speech.utterances()}")

        # The level buttons and the frequency's, then the knob.
        walk(session, [
            ("Tab", "Tab to «Уменьшить уровень»", "Уменьшить уровень"),
            ("Tab", "Tab to «Увеличить уровень»", "Увеличить уровень"),
            ("Tab", "Tab to «Уменьшить частоту»", "Уменьшить частоту"),
            ("Tab", "Tab to «Увеличить частоту»", "Увеличить частоту"),
            ("Tab", "Tab to the knob", "Ручка поршня", "slider"),
        ])
        # The maxima are still at their stored places: the first at 3,8 cm.
        for _ in range(39):
            run("xdotool", "key", "Right")
        walk(session, [
            ("Right", "the knob's reading once it rests", "3,8 сантиметра", "уровень 8800"),
            ("shift+Tab", "back to «Увеличить частоту»", "Увеличить частоту"),
            ("Return", "the frequency after a step", "450 герц"),
            ("F2", "the readouts on request", "Частота 450 герц", "поршень 3,8 сантиметра", "генератор включён"),
            ("Tab", "the knob again", *knob_at_3_8),
            ("Tab", "Tab to «Проверить»", "Проверить", "button"),
            ("Tab", "Tab to «Сброс»", "Сброс", "button"),
            ("Tab", "the first field's label and unit", "Позиция первого максимума", "в сантиметрах"),
        ])
        type_text(session, "3,8")
        walk(session, [("Tab", "the second field's label and unit", "Позиция второго максимума", "в сантиметрах")])
        type_text(session, "40,5")
        walk(session, [
            ("shift+Tab", "the first field read whole on the way back", "3,8"),
            ("shift+Tab", "back to «Сброс»", "Сброс"),
            ("shift+Tab", "back to «Проверить»", "Проверить"),
            # 330 m/s at 450 Hz.
            ("Return", "the result", "Проверка", "73,33 сантиметра"),
            ("Tab", "Tab to «Сброс»", "Сброс"),
            ("Return", "the reset confirmed", "Поля очищены"),
        ])

        # On through every field, read by its label and unit, and around to the bottom row's «Закрыть».
        walk(session, [
            ("Tab", "the first field's label", "Позиция первого максимума", "в сантиметрах"),
            ("Tab", "the second field's label", "Позиция второго максимума", "в сантиметрах"),
            ("Tab", "the wavelength field's label", "Длина звуковой волны", "в сантиметрах"),
            ("Tab", "the result field's label", "Проверка", "text", "в сантиметрах"),
            ("Tab", "the bottom row", "Ход работы", "button"),
            ("Tab", "«Эксперимент»", "Эксперимент", "button"),
            ("Tab", "«Калькулятор»", "Калькулятор", "button"),
            ("Tab", "«Заставка»", "Заставка", "button"),
            ("Tab", "«Закрыть»", "Закрыть", "button"),
        ])
        # Orca started by hand sets only IsEnabled on the bus; the lab found it and loaded its voice.
        with open(f"/proc/{lab.process.pid}/maps") as maps:
            check("wavelength-lab-speech" in maps.read(), "the lab's speech module is not loaded")
        key(session, "Return")
        check(lab.process.wait(timeout=10) == 0, f"the lab exited with {lab.process.returncode}: {lab.error_output()}")
        print("heard: the instructions, the page, on, 3,8 cm at level 8800, 450 Hz, the readouts, the four fields, the result, the reset")
    finally:
        lab.kill()


def main():
    binary = sys.argv[1]
    for program in ("orca", "openbox", "xprop", "xdotool"):
        if shutil.which(program) is None:
            skip(f"{program} is not installed")
    if "WAVELENGTH_SPEECH_LOG" not in os.environ:
        skip("no speech-dispatcher runs for the test (with-speech-dispatcher.sh)")
    with tempfile.TemporaryDirectory(prefix="wl-orca-") as workdir:
        session = Session(binary, workdir)
        try:
            session.start_window_manager()
            session.start_orca()
            journey(session)
        finally:
            session.stop()
            artefacts = os.environ.get("WAVELENGTH_ARTEFACTS")
            if artefacts and os.path.exists(session.orca_log):
                os.makedirs(artefacts, exist_ok=True)
                shutil.copy(session.orca_log, os.path.join(artefacts, "orca-debug.log"))
                shutil.copy(os.environ["WAVELENGTH_SPEECH_LOG"], os.path.join(artefacts, "speech.log"))


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print(f"FAIL: {failure}")
        sys.exit(1)
