#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the ctest tests a regular expression picks, each one at a time and N
# times over, pinned to two cores with a CPU load on those same cores, and
# prints how often each passed. A test that needs a quiet machine to pass
# shows up here long before it fails on a small CI machine or a school's PC.
# Exits non-zero if any run of any test failed.
#
#   shake-flakes.sh [-n RUNS] [-c CPUS] [-l LOADS] [-b BUILD_DIR] [-t SECONDS] REGEX
#     -n RUNS       runs of each test (10)
#     -c CPUS       the cores for the tests and the load, as taskset -c takes them (0,1)
#     -l LOADS      busy workers on those cores, 0 for none (one per core)
#     -b BUILD_DIR  the ctest build directory (build/)
#     -t SECONDS    ctest's time limit per test (300)
#   Environment for the tests passes through, e.g. ASAN_OPTIONS.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs=10
cpus=0,1
loads=
build="$here/build"
timeout=300

usage() {
  sed -n '/^#   shake-flakes/,/^#   Environment/p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
while getopts n:c:l:b:t:h option; do
  case "$option" in
  n) runs="$OPTARG" ;;
  c) cpus="$OPTARG" ;;
  l) loads="$OPTARG" ;;
  b) build="$(cd "$OPTARG" && pwd)" || exit 2 ;;
  t) timeout="$OPTARG" ;;
  *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 1 ] || usage
regex="$1"
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "shake-flakes.sh: -n wants a positive count, not $runs" >&2; exit 2; }
command -v taskset >/dev/null || { echo "shake-flakes.sh: taskset (util-linux) is not installed" >&2; exit 2; }
[ -f "$build/CTestTestfile.cmake" ] || { echo "shake-flakes.sh: no ctest build in $build" >&2; exit 2; }

# The cores as a list, for counting them and for checking that they exist.
cores=$(taskset -c "$cpus" sh -c 'taskset -cp $$' 2>/dev/null | sed 's/.*: //') ||
  { echo "shake-flakes.sh: cannot run on cores $cpus" >&2; exit 2; }
core_count=$(echo "$cores" | tr ',' '\n' | while IFS=- read -r first last; do
  seq "$first" "${last:-$first}"
done | wc -l)
[ -n "$loads" ] || loads="$core_count"

mapfile -t tests < <(cd "$build" && ctest -N -R "$regex" | sed -n 's/^ *Test *#[0-9]*: //p')
[ ${#tests[@]} -gt 0 ] || { echo "shake-flakes.sh: no test matches $regex in $build" >&2; exit 2; }

logs="$build/shake-flakes"
mkdir -p "$logs"
load_pids=()
stop_load() {
  local pid
  for pid in "${load_pids[@]}"; do
    kill "$pid" 2>/dev/null
  done
  for pid in "${load_pids[@]}"; do
    wait "$pid" 2>/dev/null
  done
  load_pids=()
}
trap stop_load EXIT
trap 'exit 130' INT TERM

if [ "$loads" -gt 0 ]; then
  if command -v stress-ng >/dev/null; then
    taskset -c "$cpus" stress-ng --quiet --cpu "$loads" >/dev/null 2>&1 &
    load_pids+=($!)
    load_name="stress-ng --cpu $loads"
  else
    for _ in $(seq "$loads"); do
      taskset -c "$cpus" sh -c 'while :; do :; done' &
      load_pids+=($!)
    done
    load_name="$loads busy loops"
  fi
else
  load_name="no load"
fi
echo "== ${#tests[@]} test(s), $runs run(s) each, on cores $cores beside $load_name; logs in $logs"

declare -A passed failed skipped
for test in "${tests[@]}"; do
  passed[$test]=0 failed[$test]=0 skipped[$test]=0
done
for run in $(seq "$runs"); do
  for test in "${tests[@]}"; do
    log="$logs/$test.$run.log"
    start=$SECONDS
    # The tests get their own X and Wayland servers; the caller's stay out of reach.
    (cd "$build" && taskset -c "$cpus" env -u DISPLAY -u WAYLAND_DISPLAY -u XAUTHORITY \
      ctest --output-on-failure --timeout "$timeout" -R "^${test}\$") >"$log" 2>&1
    status=$?
    if [ $status -ne 0 ]; then
      failed[$test]=$((failed[$test] + 1))
      result="FAILED (see $log)"
    elif grep -q '\*\*\*Skipped\|Not Run' "$log"; then
      skipped[$test]=$((skipped[$test] + 1))
      result="skipped"
    else
      passed[$test]=$((passed[$test] + 1))
      result="passed"
      rm -f "$log"
    fi
    echo "run $run/$runs  $test: $result in $((SECONDS - start)) s"
  done
done
stop_load

echo "== passes of $runs runs on cores $cores beside $load_name"
status=0
for test in "${tests[@]}"; do
  line="$(printf '%-40s %3d/%d' "$test" "${passed[$test]}" "$runs")"
  [ "${skipped[$test]}" -gt 0 ] && line+="  (${skipped[$test]} skipped)"
  [ "${failed[$test]}" -gt 0 ] && line+="  (${failed[$test]} failed)" && status=1
  echo "$line"
done
exit $status
