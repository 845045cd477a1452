#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""check_logging_names.py SOURCE_DIR

Every logging category the program defines is named wavelength-lab.<part>,
so that QT_LOGGING_RULES='wavelength-lab.*=true' shows them all, and the
documents that tell a teacher or an administrator how to turn them on
(README.md, README.ru.md and both manual pages) list every one of them and
no other.
"""

import pathlib
import re
import sys

source = pathlib.Path(sys.argv[1])
failures = []

defined = set()
for path in sorted(source.rglob("*.cpp")):
    if any(part.startswith("build") or part == "tests" for part in path.relative_to(source).parts):
        continue
    for name in re.findall(r'Q_LOGGING_CATEGORY\(\s*\w+\s*,\s*"([^"]+)"', path.read_text()):
        defined.add(name)
        if not re.fullmatch(r"wavelength-lab\.[a-z-]+", name):
            failures.append(f"{path.relative_to(source)} defines {name}, outside wavelength-lab.*")
if not defined:
    failures.append("no logging category found in the sources")

documents = ["README.md", "README.ru.md", "packaging/man/wavelength-lab.1", "packaging/man/wavelength-lab.ru.1"]
for document in documents:
    # The manual pages escape their hyphens.
    text = (source / document).read_text().replace("\\-", "-")
    listed = set(re.findall(r"wavelength-lab\.[a-z][a-z-]*[a-z]", text)) - {"wavelength-lab.exe"}
    listed = {name for name in listed if not re.search(r"\.(svg|png|reg|desktop|github|org|ru)$", name)}
    for name in sorted(defined - listed):
        failures.append(f"{document} does not list {name}")
    for name in sorted(listed - defined):
        failures.append(f"{document} lists {name}, which the program does not define")

for failure in failures:
    print(f"FAIL: {failure}")
print(f"{len(defined)} categories checked against {len(documents)} documents")
sys.exit(1 if failures else 0)
