#!/usr/bin/env bash
# Runs every test: the main build's suite, the thread tests under
# ThreadSanitizer, and the whole suite under AddressSanitizer and
# UndefinedBehaviorSanitizer. Exits non-zero on any failure. First installs
# what the tests need (setup.sh --with-tests) and brings build/ up to date.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${WAVELENGTH_BUILD_DIR:-$here/build}"

echo "== set-up for the tests"
"$here/packaging/setup.sh" --with-tests || exit 1
jobs="$(nproc)"
status=0

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

run_suite() {
  local dir="$1"; shift
  (cd "$dir" && ctest --output-on-failure --timeout 300 -j "$jobs" "$@") || status=1
}

echo "== tests"
run_suite "$build"

echo "== thread tests under ThreadSanitizer"
cmake -S "$here" -B "$build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWAVELENGTH_SANITIZE=thread \
  -DWAVELENGTH_BUILD_BENCHMARKS=OFF -DWAVELENGTH_WARNINGS_AS_ERRORS="$werror" >/dev/null &&
  cmake --build "$build-tsan" -j "$jobs" || status=1
# Qt and libpulse are not built with ThreadSanitizer; their own locking is
# invisible to it, so only accesses from our instrumented code are checked.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1" run_suite "$build-tsan" -L threads

echo "== whole suite under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S "$here" -B "$build-asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWAVELENGTH_SANITIZE=address,undefined \
  -DWAVELENGTH_BUILD_BENCHMARKS=OFF -DWAVELENGTH_WARNINGS_AS_ERRORS="$werror" >/dev/null &&
  cmake --build "$build-asan" -j "$jobs" || status=1
ASAN_OPTIONS="detect_leaks=1" LSAN_OPTIONS="suppressions=$here/tests/lsan.supp" UBSAN_OPTIONS="print_stacktrace=1" \
  run_suite "$build-asan"

exit "$status"
