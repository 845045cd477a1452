#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""check_style.py SOURCE_DIR

Every C++ file the repository tracks is formatted as .clang-format says and
opens with its SPDX licence line; every script, CMake file and Python file
carries the same line. Formatting is checked only with the clang-format the
tree is formatted with (major version 14, Debian 12's), since other versions
lay out the same code differently.
"""

import pathlib
import re
import shutil
import subprocess
import sys

FORMAT_MAJOR = 14
LICENCE = "SPDX-License-Identifier: GPL-3.0-or-later"

source = pathlib.Path(sys.argv[1])
tracked = subprocess.run(["git", "-C", str(source), "ls-files"], capture_output=True, text=True, check=True)
files = [source / name for name in tracked.stdout.splitlines() if (source / name).is_file()]
cpp = [path for path in files if path.suffix in (".cpp", ".h")]
licensed = cpp + [path for path in files
                  if path.suffix in (".py", ".sh", ".cmake") or path.name in ("CMakeLists.txt", "run")]
failures = []

for path in licensed:
    head = path.read_text(errors="replace").splitlines()[:3]
    if not any(LICENCE in line for line in head):
        failures.append(f"{path.relative_to(source)} has no '{LICENCE}' line at its top")

clang_format = shutil.which(f"clang-format-{FORMAT_MAJOR}") or shutil.which("clang-format")
version = ""
if clang_format:
    version = subprocess.run([clang_format, "--version"], capture_output=True, text=True).stdout
major = re.search(r"version (\d+)", version)
if not major or int(major.group(1)) != FORMAT_MAJOR:
    print(f"formatting skipped, because clang-format {FORMAT_MAJOR} is not installed"
          f" ({version.strip() or 'no clang-format'}); the licence lines are checked")
else:
    for path in cpp:
        done = subprocess.run([clang_format, "--dry-run", "--Werror", str(path)], capture_output=True, text=True)
        if done.returncode != 0:
            failures.append(f"{path.relative_to(source)} is not formatted as .clang-format says"
                            f" (clang-format -i {path.relative_to(source)})")

for failure in failures:
    print(f"FAIL: {failure}")
print(f"{len(licensed)} files checked for their licence line, {len(cpp)} C++ files for their format")
sys.exit(1 if failures else 0)
