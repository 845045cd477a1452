#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""check_floors.py CMAKE SOURCE_DIR WORK_DIR

Configures the project afresh in WORK_DIR with --graphviz and checks that every
link between the project's libraries, and every #include between its folders,
goes down the floors, numbered as in README: the base at the bottom, then
the system's back ends (audio, display, speech), the desktop beside the sound, the lab
core, the readouts and the pictures, the controls, the bench, and the window.
Every folder that builds a library has its floor here, and the floor tables of
README.md and docs/architecture.md give each the same one.
"""

import pathlib
import re
import subprocess
import sys

FLOORS = {
    "base": 1,
    "audio": 2,
    "display": 2,
    "speech": 2,
    "desktop": 3,
    "sound": 3,
    "lab": 4,
    "readouts": 5,
    "resources": 5,
    "controls": 6,
    "bench": 7,
    "app": 8,
}

failures = []


def fail(message):
    failures.append(message)
    print(f"FAIL: {message}")


def library_floor(name):
    if name == "wavelength-lab":
        return FLOORS["app"] + 1
    # wl_<folder>_<part>, a pure part of a folder (wl_display_layout), lies
    # just below the folder's own library.
    match = re.fullmatch(r"wl_([a-z]+)(_\w+)?", name)
    if not match or match.group(1) not in FLOORS:
        return None
    return FLOORS[match.group(1)] - (0.5 if match.group(2) else 0)


def check_links(cmake, source, work):
    work.mkdir(parents=True, exist_ok=True)
    dot = work / "targets.dot"
    subprocess.run([cmake, "-S", str(source), "-B", str(work / "build"), f"--graphviz={dot}",
                    "-DWAVELENGTH_BUILD_TESTS=OFF", "-DWAVELENGTH_BUILD_BENCHMARKS=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    text = dot.read_text()
    names = dict(re.findall(r'"(node\d+)"\s*\[\s*label\s*=\s*"([^"]+)"', text))
    edges = re.findall(r'"(node\d+)"\s*->\s*"(node\d+)"', text)
    checked = 0
    for user, used in edges:
        user_floor, used_floor = library_floor(names[user]), library_floor(names[used])
        if user_floor is None or used_floor is None:
            continue
        checked += 1
        if used_floor >= user_floor:
            fail(f"{names[user]} links {names[used]}, which is not below it")
    if checked == 0:
        fail("the target graph shows no link between the project's libraries")
    print(f"{checked} links between the project's libraries checked")


def check_includes(source):
    checked = 0
    for folder, floor in FLOORS.items():
        for path in sorted((source / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            for number, line in enumerate(path.read_text().splitlines(), 1):
                match = re.match(r'\s*#\s*include\s*"(\w+)/', line)
                if not match or match.group(1) not in FLOORS:
                    continue
                checked += 1
                included = match.group(1)
                if included != folder and FLOORS[included] >= floor:
                    fail(f"{path.relative_to(source)}:{number} includes from {included}/, not below {folder}/")
    print(f"{checked} includes checked")


def check_documents(source):
    for cmakelists in sorted(source.glob("*/CMakeLists.txt")):
        if "wavelength_library(" in cmakelists.read_text() and cmakelists.parent.name not in FLOORS:
            fail(f"{cmakelists.parent.name}/ builds a library but has no floor")
    for document in ("README.md", "docs/architecture.md"):
        listed = {}
        # A floor table's rows: | 7 | `bench/` ... |, the floor first, its folders next.
        for floor, folders in re.findall(r"^\|\s*(\d+)\s*\|([^|]*)\|", (source / document).read_text(), re.M):
            for folder in re.findall(r"`(\w+)/`", folders):
                listed.setdefault(folder, set()).add(int(floor))
        for folder, floor in sorted(FLOORS.items()):
            if folder not in listed:
                fail(f"{document} gives no floor for {folder}/")
            for wrong in sorted(listed.get(folder, set()) - {floor}):
                fail(f"{document} puts {folder}/ on floor {wrong}, not {floor}")
        for folder in sorted(set(listed) - set(FLOORS)):
            fail(f"{document} gives a floor to {folder}/, which has none")
    print("the floor tables of README.md and docs/architecture.md checked")


cmake, source, work = sys.argv[1], pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
check_links(cmake, source, work)
check_includes(source)
check_documents(source)
sys.exit(1 if failures else 0)
