#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The end-to-end driver's own helpers, without an X server or a sound server:
a fake parecord stands in for the recorder."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import Failure, Recorder, holds_for, wait_until  # noqa: E402

FAKE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake")


class WaitTest(unittest.TestCase):
    def test_returns_the_first_true_value(self):
        answers = iter([None, [], ["window 7"]])
        self.assertEqual(wait_until(lambda: next(answers), 5, "never"), ["window 7"])

    def test_fails_at_the_deadline_with_the_state_then(self):
        calls = []

        def never():
            calls.append(1)
            return False
        with self.assertRaises(Failure) as raised:
            wait_until(never, 0.2, lambda: f"still false after {len(calls)} looks")
        self.assertRegex(str(raised.exception), r"^still false after \d+ looks \(waited 0.2 s\)$")
        self.assertGreater(len(calls), 1, "it gave up without polling")

    def test_holds_for_fails_when_the_condition_breaks(self):
        answers = iter([True, True, False])
        with self.assertRaisesRegex(Failure, "^it broke$"):
            holds_for(lambda: next(answers), 5, "it broke", interval=0.01)
        holds_for(lambda: True, 0.1, "a steady condition failed")


class RecorderTest(unittest.TestCase):
    def setUp(self):
        self.saved = {name: os.environ.get(name) for name in ("PATH", "FAKE_PARECORD", "WAVELENGTH_TEST_SINK")}
        os.environ["PATH"] = FAKE + os.pathsep + os.environ["PATH"]
        os.environ["WAVELENGTH_TEST_SINK"] = "wltest"

    def tearDown(self):
        for name, value in self.saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value

    def recorder(self, mode):
        os.environ["FAKE_PARECORD"] = mode
        recorder = Recorder()
        self.addCleanup(recorder.stop)
        return recorder

    def test_cases_that_must_fail_loudly(self):
        # (behaviour, frames wanted, time limit, what the message must say)
        cases = [
            ("silent", 100, 0.5, r"^the recorder delivered 0 of 100 frames within 0.5 s$"),
            ("frames", 44100, 0.5, r"^the recorder delivered 2 of 44100 frames within 0.5 s$"),
            # Long limit: a recorder that is already dead must not be waited for.
            ("refused", 100, 30, r"parecord exited with 1: Connection failure: Connection refused$"),
        ]
        for mode, frames, limit, message in cases:
            with self.subTest(mode=mode):
                recorder = self.recorder(mode)
                started = time.monotonic()
                with self.assertRaisesRegex(Failure, message):
                    recorder.wait_for_frames(frames, timeout=limit)
                self.assertLess(time.monotonic() - started, limit + 5, "the wait overran its limit")

    def test_delivered_frames_are_split_into_channels(self):
        recorder = self.recorder("frames")
        recorder.wait_for_frames(2, timeout=10)
        left, right = recorder.stop()
        self.assertEqual((left, right), ((1, 300), (-1, -300)))
        self.assertEqual(recorder.arrivals[-1][1], 2)


if __name__ == "__main__":
    unittest.main(verbosity=2)
