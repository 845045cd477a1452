#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""scripts/setup.sh and run-tests.sh against a made-up package database:
fake apt-get, dpkg-query, sudo, id, cmake and ctest on PATH, so nothing is
installed or built and neither root nor the network is needed."""

import os
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SETUP = [os.path.join(ROOT, "scripts", "setup.sh")]
RUN_TESTS = [os.path.join(ROOT, "scripts", "run-tests.sh")]

# What the tests use; none of it belongs to the command that only builds and runs.
TEST_PACKAGES = {
    "xserver-xorg-core", "xserver-xorg-video-dummy", "x11-xserver-utils", "x11-utils", "xdotool", "xauth",
    "pulseaudio-utils", "alsa-utils", "sox", "imagemagick", "appstream", "desktop-file-utils",
    "libbenchmark-dev", "lintian", "man-db", "at-spi2-core", "python3-pyatspi", "dbus", "weston",
    "xwayland", "mutter", "gnome-shell", "kwin-wayland", "kwin-style-breeze", "gir1.2-gtk-4.0", "python3-gi",
    "mmdebstrap",
}
WINDOWS_BUILD_PACKAGES = {"g++-mingw-w64-x86-64-posix"}
WINDOWS_TEST_PACKAGES = {"wine", "wine64"}
SOUND_SERVERS = {"pulseaudio", "pipewire", "pipewire-pulse", "wireplumber", "pipewire-alsa"}
RUN_PACKAGES = {"cmake", "g++", "qt6-base-dev", "qt6-svg-dev", "libasound2-dev", "libasound2-plugins",
                "qt6-translations-l10n", "dpkg-dev", "file", "libwayland-dev", "qt6-wayland", "libqt6svg6"}

# /etc/os-release of each release, and what the run set-up must and must not ask for there by name:
# a virtual or transitional name would be asked for again on every rerun.
RELEASES = {
    "Debian 12": ('PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"\nID=debian\nVERSION_ID="12"\n'
                  'VERSION_CODENAME=bookworm\n',
                  {"libasound2", "fonts-liberation2"}, {"libasound2t64", "qt6-svg-plugins", "fonts-liberation"}),
    # Qt's SVG image plugin in a package of its own; the 64-bit time_t ALSA library.
    "Debian 13": ('PRETTY_NAME="Debian GNU/Linux 13 (trixie)"\nID=debian\nVERSION_ID="13"\n'
                  'VERSION_CODENAME=trixie\n',
                  {"libasound2t64", "qt6-svg-plugins", "fonts-liberation"}, {"libasound2", "fonts-liberation2"}),
}
PIPEWIRE_DESKTOP = ["pipewire", "pipewire-bin", "pipewire-pulse", "pipewire-alsa", "wireplumber", "pipewire-audio"]


class Run:
    """One run of a script: its exit code, output and the commands it called."""

    def __init__(self, script, installed, removes="", release="Debian 12", os_release=None):
        with tempfile.TemporaryDirectory() as folder:
            if os_release is None:
                os_release = os.path.join(folder, "os-release")
                with open(os_release, "w") as description:
                    description.write(RELEASES[release][0])
            status = os.path.join(folder, "installed")
            with open(status, "w") as listing:
                listing.write("".join(f"{package}\n" for package in installed))
            log = os.path.join(folder, "calls")
            open(log, "w").close()
            env = dict(os.environ, PATH=os.path.join(HERE, "fake") + os.pathsep + os.environ["PATH"],
                       FAKE_LOG=log, FAKE_INSTALLED_LIST=status, FAKE_APT_REMOVES=removes,
                       WAVELENGTH_OS_RELEASE=os_release,
                       WAVELENGTH_BUILD_DIR=os.path.join(folder, "build"),
                       # The Windows suite builds Qt from source: nothing a fake set-up can stand in for.
                       WAVELENGTH_SUITES="main tsan asan")
            env.pop("CI", None)
            done = subprocess.run(script, env=env, capture_output=True, text=True, timeout=120)
            self.code, self.output = done.returncode, done.stdout + done.stderr
            with open(log) as calls:
                self.calls = [line.split() for line in calls]

    def apt_calls(self):
        return [call[1:] for call in self.calls if call[0] == "apt-get"]

    def real_installs(self):
        return [call for call in self.apt_calls() if "install" in call and "-s" not in call]

    def asked_for(self):
        """The packages of the real install, or of the simulation when there was none."""
        calls = self.real_installs() or [call for call in self.apt_calls() if "install" in call]
        if not calls:
            return set()
        call = calls[-1]
        return {word for word in call[call.index("install") + 1:] if not word.startswith("-")}

    def ran(self, tool):
        return any(call[0] == tool for call in self.calls)


class SetupScriptsTest(unittest.TestCase):
    def assert_nothing_removed(self, run):
        for call in run.apt_calls():
            self.assertFalse({"remove", "purge", "autoremove", "--auto-remove"} & set(call), call)
        for call in run.real_installs():
            self.assertIn("--no-remove", call, "a real install must refuse removals by itself too")
        # The ordinary user of id's fake goes through sudo for every change.
        changes = [call for call in run.apt_calls() if "-s" not in call]
        self.assertEqual(len(changes), len([c for c in run.calls if c[0] == "sudo" and "apt-get" in c]), run.calls)

    def test_what_each_command_asks_for(self):
        # (machine, command, installed, packages it must ask for, packages it must not ask for)
        cases = [
            ("clean Debian", "run", [], RUN_PACKAGES, TEST_PACKAGES | SOUND_SERVERS),
            ("clean Debian", "tests", [], RUN_PACKAGES | TEST_PACKAGES | {"pulseaudio"},
             SOUND_SERVERS - {"pulseaudio"}),
            ("PipeWire desktop", "run", PIPEWIRE_DESKTOP, RUN_PACKAGES, TEST_PACKAGES | SOUND_SERVERS),
            ("PipeWire desktop", "tests", PIPEWIRE_DESKTOP, RUN_PACKAGES | TEST_PACKAGES, SOUND_SERVERS),
            # pipewire-pulse beside PulseAudio: the pulse plugin reaches it, and
            # pipewire-alsa would conflict with pulseaudio.
            ("pipewire-pulse beside pulseaudio", "tests", ["pipewire-pulse", "pulseaudio"],
             TEST_PACKAGES | {"pipewire", "wireplumber"}, {"pulseaudio", "pipewire-alsa", "pipewire-pulse"}),
            ("pipewire-pulse alone", "tests", ["pipewire-pulse"], {"pipewire", "wireplumber", "pipewire-alsa"},
             {"pulseaudio"}),
            # Building the Windows folder needs the cross compiler, not Wine or the other tests' packages;
            # its tests need Wine too, and the other tests need neither.
            ("clean Debian", "windows", [], RUN_PACKAGES | WINDOWS_BUILD_PACKAGES,
             TEST_PACKAGES | WINDOWS_TEST_PACKAGES | SOUND_SERVERS),
            ("clean Debian", "windows tests", [], RUN_PACKAGES | TEST_PACKAGES | WINDOWS_BUILD_PACKAGES
             | WINDOWS_TEST_PACKAGES, set()),
            ("clean Debian", "tests", [], TEST_PACKAGES, WINDOWS_BUILD_PACKAGES | WINDOWS_TEST_PACKAGES),
        ]
        scripts = {"run": [SETUP], "tests": [SETUP + ["--with-tests"], RUN_TESTS], "windows": [SETUP + ["--windows"]],
                   "windows tests": [SETUP + ["--with-tests", "--windows"]]}
        for release, (_, release_wanted, release_unwanted) in RELEASES.items():
            for machine, command, installed, wanted, unwanted in cases:
                for script in scripts[command]:
                    with self.subTest(release=release, machine=machine,
                                      script=" ".join(os.path.basename(s) for s in script)):
                        run = Run(script, installed, release=release)
                        self.assertEqual(run.code, 0, run.output)
                        asked = run.asked_for()
                        self.assertEqual((wanted | release_wanted) - asked, set(), "not asked for")
                        self.assertEqual(asked & (unwanted | release_unwanted), set(), "asked for")
                        self.assert_nothing_removed(run)
                        self.assertTrue(run.ran("cmake"), "the build was not configured")

    def test_run_tests_runs_the_suites_after_the_set_up(self):
        run = Run(RUN_TESTS, [])
        self.assertEqual(run.code, 0, run.output)
        tools = [call[0] for call in run.calls if call[0] in ("apt-get", "ctest")]
        self.assertIn("ctest", tools)
        self.assertEqual(tools.index("ctest"), len(tools) - tools[::-1].index("apt-get"),
                         "a suite ran before the test packages were installed")

    def test_nothing_to_install_calls_no_apt(self):
        # A rerun after a set-up: what the first run asked for is installed, so not even the
        # package lists are updated.
        for release in RELEASES:
            for script in (SETUP, SETUP + ["--with-tests"], SETUP + ["--with-tests", "--windows"], RUN_TESTS):
                with self.subTest(release=release, script=" ".join(os.path.basename(s) for s in script)):
                    everything = Run(script, [], release=release).asked_for()
                    self.assertNotEqual(everything, set())
                    run = Run(script, sorted(everything), release=release)
                    self.assertEqual(run.code, 0, run.output)
                    self.assertEqual(run.apt_calls(), [])
                    self.assertFalse(run.ran("sudo"))
                    self.assertTrue(run.ran("cmake"), "the build was not configured")

    def test_a_release_it_does_not_know_is_refused(self):
        # (system, its os-release or None for none at all, what the refusal names)
        cases = [
            ("Debian 11", 'PRETTY_NAME="Debian GNU/Linux 11 (bullseye)"\nID=debian\nVERSION_ID="11"\n',
             "Debian GNU/Linux 11 (bullseye)"),
            # testing and unstable carry no VERSION_ID
            ("Debian testing", 'PRETTY_NAME="Debian GNU/Linux forky/sid"\nID=debian\nVERSION_CODENAME=forky\n',
             "Debian GNU/Linux forky/sid"),
            ("Ubuntu 24.04", 'PRETTY_NAME="Ubuntu 24.04.2 LTS"\nID=ubuntu\nID_LIKE=debian\nVERSION_ID="24.04"\n',
             "Ubuntu 24.04.2 LTS"),
            ("no os-release", None, "without"),
        ]
        for system, description, named in cases:
            for script in (SETUP, SETUP + ["--with-tests"], RUN_TESTS):
                with self.subTest(system=system, script=" ".join(os.path.basename(s) for s in script)):
                    with tempfile.TemporaryDirectory() as folder:
                        path = os.path.join(folder, "os-release")
                        if description is not None:
                            with open(path, "w") as file:
                                file.write(description)
                        run = Run(script, [], os_release=path)
                    self.assertEqual(run.code, 1, run.output)
                    self.assertEqual(run.calls, [], "it went on after refusing")
                    lines = [line for line in run.output.splitlines() if line.startswith("setup.sh:")]
                    self.assertEqual(len(lines), 1, run.output)
                    self.assertIn(named, lines[0])
                    self.assertRegex(lines[0], r"Debian 12.*Debian 13")

    def test_a_removal_stops_before_anything_is_installed(self):
        for script in (SETUP, SETUP + ["--with-tests"], RUN_TESTS):
            with self.subTest(script=" ".join(os.path.basename(s) for s in script)):
                run = Run(script, ["pipewire-pulse"], removes="pipewire-audio pipewire-alsa")
                self.assertNotEqual(run.code, 0, run.output)
                self.assertEqual(run.real_installs(), [], "it installed despite the removal")
                self.assertTrue(any("-s" in call for call in run.apt_calls()), "no simulation was made")
                self.assertRegex(run.output, r"would remove")
                for package in ("pipewire-audio", "pipewire-alsa"):
                    self.assertRegex(run.output, rf"(?m)^\s+{package}$")
                self.assertFalse(run.ran("cmake") or run.ran("ctest"), "it went on after refusing")

    def test_unknown_argument_is_refused(self):
        run = Run(SETUP + ["--tests"], [])
        self.assertEqual(run.code, 2, run.output)
        self.assertEqual(run.calls, [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
