#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The harness scripts themselves: each starts its server, hands the command
what it promises, and leaves nothing running or behind.

Exits 77 when neither an X server nor any sound server could be started."""

import os
import socket
import subprocess
import sys
import unittest

from desktop import process_runs

HARNESS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "harness")
WITH_PULSE = os.path.join(HARNESS, "with-pulse.sh")
WITH_XORG = os.path.join(HARNESS, "with-xorg.sh")
SKIP = 77

# Run inside the harness; prints what the command sees, one "key=value" a line.
PROBE = r"""
echo "server=$WAVELENGTH_SOUND_SERVER"
echo "pid=$WAVELENGTH_PULSE_PID"
echo "program=$(cat /proc/$WAVELENGTH_PULSE_PID/comm)"
echo "runtime=$XDG_RUNTIME_DIR"
echo "sink=$WAVELENGTH_TEST_SINK"
echo "default=$(pactl get-default-sink)"
echo "volume=$(pactl get-sink-volume "$WAVELENGTH_TEST_SINK" | grep -o '[0-9]*%' | sort -u | tr '\n' ' ')"
echo "mute=$(pactl get-sink-mute "$WAVELENGTH_TEST_SINK")"
echo "rate=$(pactl list short sinks | awk -v s="$WAVELENGTH_TEST_SINK" '$2 == s' | grep -o '[0-9]*Hz')"
exit 3
"""

skipped = []


def left_behind(path, inode):
    """Whether the socket file that a server made, inode, is still at path with
    nobody listening on it. The suite's other servers pick their display
    numbers themselves and may take a freed one at once: a socket of theirs
    there is a new file, or one that answers."""
    try:
        if os.stat(path).st_ino != inode:
            return False
    except FileNotFoundError:
        return False
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
        try:
            probe.connect(path)
        except ConnectionRefusedError:
            return True
        except FileNotFoundError:
            return False
    return False


def run_probe(harness, probe, env=None):
    done = subprocess.run([harness, "sh", "-c", probe], capture_output=True, text=True, timeout=60,
                          env=dict(os.environ, **(env or {})))
    seen = dict(line.split("=", 1) for line in done.stdout.splitlines() if "=" in line)
    return done, seen


class SoundServerTest(unittest.TestCase):
    # (server, the program that ALSA's default device reaches on this machine)
    CASES = [("pulseaudio", {"pulseaudio"}), ("pipewire", {"pipewire-pulse", "pipewire"})]

    def test_each_server_gives_a_bit_exact_null_sink(self):
        for server, programs in self.CASES:
            with self.subTest(server=server):
                done, seen = run_probe(WITH_PULSE, PROBE, {"WAVELENGTH_SOUND_SERVER": server})
                if done.returncode == SKIP:
                    skipped.append(f"{server}: {done.stdout.strip()}")
                    continue
                self.assertEqual(done.returncode, 3, "the command's exit code was not passed on:\n"
                                 + done.stdout + done.stderr)
                self.assertEqual(seen["server"], server)
                self.assertIn(seen["program"], programs)
                self.assertEqual(seen["sink"], "wltest")
                self.assertEqual(seen["default"], "wltest")
                self.assertEqual(seen["volume"].split(), ["100%"])
                self.assertEqual(seen["mute"], "Mute: no")
                self.assertEqual(seen["rate"], "44100Hz")
                self.assertFalse(os.path.exists(seen["runtime"]), "the runtime directory was left behind")
                self.assertFalse(process_runs(int(seen["pid"])), "the server outlived the harness")

    def test_unknown_server_is_refused(self):
        done, _ = run_probe(WITH_PULSE, "exit 0", {"WAVELENGTH_SOUND_SERVER": "jack"})
        self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
        self.assertIn("not pulseaudio or pipewire", done.stderr)


class XorgTest(unittest.TestCase):
    def test_the_server_offers_both_modes_and_goes_away(self):
        probe = r"""
        echo "display=$DISPLAY"
        echo "xorg=$WAVELENGTH_XORG_PID"
        echo "program=$(cat /proc/$WAVELENGTH_XORG_PID/comm)"
        echo "modes=$(xrandr | grep -o '^ *[0-9]*x[0-9]*' | tr -d ' ' | sort | tr '\n' ' ')"
        echo "current=$(xrandr | sed -n 's/.*current \([0-9]*\) x \([0-9]*\).*/\1x\2/p')"
        echo "wayland=${WAYLAND_DISPLAY-unset}"
        echo "socket_inode=$(stat -c %i /tmp/.X11-unix/X${DISPLAY#:})"
        """
        # (how the command ends, the exit code the harness must pass on)
        endings = [("exit 4", 4),
                   # A killed server leaves its socket; the harness must clear it.
                   ("kill -KILL $WAVELENGTH_XORG_PID; exit 0", 0)]
        for ending, code in endings:
            with self.subTest(ending=ending):
                done, seen = run_probe(WITH_XORG, probe + ending, {"WAYLAND_DISPLAY": "wayland-0"})
                if done.returncode == SKIP:
                    skipped.append(f"xorg: {done.stdout.strip()}")
                    return
                self.assertEqual(done.returncode, code, done.stdout + done.stderr)
                self.assertRegex(seen["display"], r"^:\d+$")
                self.assertEqual(seen["program"], "Xorg")
                self.assertLessEqual({"1024x768", "1280x1024"}, set(seen["modes"].split()))
                self.assertEqual(seen["current"], "1280x1024")
                self.assertEqual(seen["wayland"], "unset")
                self.assertFalse(process_runs(int(seen["xorg"])), "Xorg outlived the harness")
                self.assertFalse(left_behind(f"/tmp/.X11-unix/X{seen['display'][1:]}", int(seen["socket_inode"])),
                                 "the socket was left behind")

    def test_harnesses_compose(self):
        done, seen = run_probe(WITH_XORG, f"{WITH_PULSE} sh -c 'echo display=$DISPLAY; "
                               "echo sink=$WAVELENGTH_TEST_SINK; exit 5'")
        if done.returncode == SKIP:
            skipped.append(f"composed: {done.stdout.strip()}")
            return
        self.assertEqual(done.returncode, 5, done.stdout + done.stderr)
        self.assertRegex(seen["display"], r"^:\d+$")
        self.assertEqual(seen["sink"], "wltest")


if __name__ == "__main__":
    result = unittest.main(verbosity=2, exit=False).result
    for reason in skipped:
        print(f"skipped, because {reason}")
    if not result.wasSuccessful():
        sys.exit(1)
    # Every case that could run, ran: only when none could is it a skip.
    sys.exit(SKIP if len(skipped) >= 4 else 0)
