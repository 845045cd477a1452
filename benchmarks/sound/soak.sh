#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# soak.sh [BUILD_DIR] [SECONDS]: plays the tone for SECONDS (600 by default)
# through a private sound server (PulseAudio or PipeWire, as
# tests/harness/with-pulse.sh chooses) while every core is kept busy, and
# prints the underruns counted. Everything runs on the first two cores, as on
# a two-core school computer, with two busy loops beside it.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-build}" 2>/dev/null && pwd) || { echo "no build directory ${1:-build}" >&2; exit 2; }
seconds="${2:-600}"
load=()
cores=0
[ "$(nproc)" -gt 1 ] && cores=0,1
for _ in 1 2; do
  taskset -c "$cores" bash -c "end=\$((SECONDS + $seconds + 15)); while ((SECONDS < end)); do :; done" &
  load+=($!)
done
trap 'kill "${load[@]}" 2>/dev/null' EXIT
taskset -c "$cores" "$root/tests/harness/with-pulse.sh" "$build/benchmarks/sound/sound_soak" "$seconds"
