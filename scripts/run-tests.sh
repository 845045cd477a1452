#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs every test: the main build's suite, the thread tests under
# ThreadSanitizer, the whole suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the Windows build under Wine. Exits
# non-zero on any failure. First installs what the tests need (setup.sh
# --with-tests) and brings build/ up to date.
#   WAVELENGTH_SUITES="main tsan asan windows"  the suites to run (all by default)
#   WAVELENGTH_FRESH_MACHINES=1|0       after them, run the README's commands
#                                       on fresh Debian 12 and 13 roots
#                                       (fresh-machine.sh: package, tests-on-pipewire);
#                                       on when CI=true
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${WAVELENGTH_BUILD_DIR:-$here/build}"

suites=" ${WAVELENGTH_SUITES:-main tsan asan windows} "
for suite in $suites; do
  case "$suite" in
  main | tsan | asan | windows) ;;
  *) echo "run-tests.sh: unknown suite $suite in WAVELENGTH_SUITES (main, tsan, asan, windows)" >&2; exit 2 ;;
  esac
done
fresh_machines="${WAVELENGTH_FRESH_MACHINES:-}"
[ -z "$fresh_machines" ] && [ "${CI:-}" = "true" ] && fresh_machines=1
# Not for the scripts the suites run, the set-up test's own run-tests.sh among them.
unset WAVELENGTH_SUITES WAVELENGTH_FRESH_MACHINES
wanted() { [[ "$suites" == *" $1 "* ]]; }

echo "== set-up for the tests"
# Wine and the cross compiler only for the Windows suite: they are large.
setup_options=(--with-tests)
wanted windows && setup_options+=(--windows)
"$here/scripts/setup.sh" "${setup_options[@]}" || exit 1
jobs="$(nproc)"
status=0

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

run_suite() {
  local dir="$1"; shift
  # The tests get their own X and Wayland servers; the caller's stay out of reach.
  (cd "$dir" && env -u DISPLAY -u WAYLAND_DISPLAY -u XAUTHORITY ctest --output-on-failure --timeout 300 -j "$jobs" "$@") ||
    status=1
}

if wanted main; then
  echo "== tests"
  run_suite "$build"
fi

if wanted tsan; then
  echo "== thread tests under ThreadSanitizer"
  cmake -S "$here" -B "$build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWAVELENGTH_SANITIZE=thread \
    -DWAVELENGTH_BUILD_BENCHMARKS=OFF -DWAVELENGTH_WARNINGS_AS_ERRORS="$werror" >/dev/null &&
    cmake --build "$build-tsan" -j "$jobs" || status=1
  # Qt and libpulse are not built with ThreadSanitizer; their own locking is
  # invisible to it, so only accesses from our instrumented code are checked.
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1" \
    run_suite "$build-tsan" -L threads
fi

if wanted asan; then
  echo "== whole suite under AddressSanitizer and UndefinedBehaviorSanitizer"
  cmake -S "$here" -B "$build-asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWAVELENGTH_SANITIZE=address,undefined \
    -DWAVELENGTH_BUILD_BENCHMARKS=OFF -DWAVELENGTH_WARNINGS_AS_ERRORS="$werror" >/dev/null &&
    cmake --build "$build-asan" -j "$jobs" || status=1
  # A leak it suppresses is no error: its count of suppressions used stays
  # off the programs' error output, which some tests require to be empty.
  ASAN_OPTIONS="detect_leaks=1" LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0" UBSAN_OPTIONS="print_stacktrace=1" \
    run_suite "$build-asan"
fi

if wanted windows; then
  echo "== the Windows build, under Wine"
  # Qt for Windows is built once and kept in the user's cache; the lab's
  # build and the folder follow, then the tests run the folder's program.
  if [ "$(dpkg --print-architecture 2>/dev/null)" != amd64 ]; then
    echo "skipped, because the cross compiler and Wine's 64-bit programs need an amd64 machine, not $(dpkg --print-architecture)"
  elif WAVELENGTH_BUILD_DIR="$build" WAVELENGTH_WINDOWS_BUILD_DIR="$build-windows" \
    "$here/scripts/windows.sh" --no-setup; then
    run_suite "$build-windows"
  else
    status=1
  fi
fi

if [ "$fresh_machines" = 1 ]; then
  echo "== the README's commands on fresh Debian 12 and 13 roots"
  if [ -n "${WAVELENGTH_IN_FRESH_MACHINE:-}" ]; then
    echo "skipped, because this already runs in a root that fresh-machine.sh made"
  elif [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null; then
    echo "skipped, because making the roots needs root, and this is neither root nor has sudo"
  elif ! command -v mmdebstrap >/dev/null || ! command -v unshare >/dev/null; then
    echo "skipped, because mmdebstrap or unshare is not installed"
  else
    # tests-on-trixie stays out until the tone's bit-exact check holds on
    # Debian 13's PipeWire under load: one sample in 45,000 came out changed
    # there once, with no recovery on the lab's side.
    "$here/scripts/fresh-machine.sh" package tests-on-pipewire || status=1
  fi
fi

exit "$status"
