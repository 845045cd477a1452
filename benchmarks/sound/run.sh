#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# run.sh [BUILD_DIR]
# Runs the sound benchmarks, the live ones against a private sound server
# (PulseAudio or PipeWire, tests/harness/with-pulse.sh), and prints three
# figures: one buffer's fill, the process's CPU while the tone plays, and the
# delay from a change of the amplitude to its sound. BUILD_DIR defaults to
# ./build.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-build}" 2>/dev/null && pwd) || { echo "no build directory ${1:-build}" >&2; exit 2; }
bench="$build/benchmarks/sound"
for program in sound_bench_fill sound_bench_live; do
  [ -x "$bench/$program" ] || { echo "no $bench/$program: build the benchmarks first" >&2; exit 2; }
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# value FILE BENCHMARK KEY: the KEY of the benchmark named BENCHMARK in
# Google Benchmark's JSON output, one key a line.
value() {
  awk -v name="$2" -v key="\"$3\":" '
    /"name":/ { current = $0; sub(/^[^:]*: "/, "", current); sub(/",?[ \t]*$/, "", current) }
    current == name && index($0, key) { v = $0; sub(/^[^:]*: /, "", v); sub(/,[ \t]*$/, "", v); gsub(/"/, "", v); print v; exit }
  ' "$1"
}

"$bench/sound_bench_fill" --benchmark_format=json >"$out/fill.json" 2>"$out/fill.err" || { cat "$out/fill.err" >&2; exit 1; }
"$root/tests/harness/with-pulse.sh" "$bench/sound_bench_live" --benchmark_format=json --benchmark_out="$out/live.json" \
  >"$out/live.out" 2>"$out/live.err"
live=$?

status=0
for frequency in 400 1400; do
  name="FillOneBuffer/$frequency/real_time"
  awk -v t="$(value "$out/fill.json" "$name" real_time)" -v f="$(value "$out/fill.json" "$name" period_fraction)" \
      -v hz="$frequency" 'BEGIN { printf "fill of one buffer (%s Hz): %.1f us, %.3f %% of the 46.44 ms buffer period (target 0.5 %%)\n", hz, t, 100 * f }'
done

if [ $live -eq 77 ]; then
  echo "CPU while playing and change-to-sound delay: $(grep -m1 'skipped, because' "$out/live.out")"
  exit 0
fi
if [ ! -s "$out/live.json" ]; then
  echo "the live benchmarks failed:" >&2
  cat "$out/live.out" "$out/live.err" >&2
  exit 1
fi
for name in ToneCpuWhilePlaying/10/iterations:1/manual_time ChangeToSoundDelay/20/iterations:1/manual_time; do
  if [ "$(value "$out/live.json" "$name" error_occurred)" = true ]; then
    echo "$name: $(value "$out/live.json" "$name" error_message)"
    status=1
  fi
done
awk -v c="$(value "$out/live.json" ToneCpuWhilePlaying/10/iterations:1/manual_time cpu_fraction)" \
    -v r="$(value "$out/live.json" ToneCpuWhilePlaying/10/iterations:1/manual_time recoveries)" \
    'BEGIN { if (c != "") printf "CPU while the tone plays 10 s: %.2f %% of one core (target 1 %%), %d underruns recovered\n", 100 * c, r }'
delay=ChangeToSoundDelay/20/iterations:1/manual_time
awk -v mean="$(value "$out/live.json" $delay delay_mean_ms)" -v low="$(value "$out/live.json" $delay delay_min_ms)" \
    -v high="$(value "$out/live.json" $delay delay_max_ms)" -v p="$(value "$out/live.json" $delay period_frames)" \
    -v b="$(value "$out/live.json" $delay buffer_frames)" \
    'BEGIN { if (mean != "") printf "change-to-sound delay over 20 changes: mean %.1f ms, min %.1f ms, max %.1f ms (ALSA granted period %d, buffer %d frames)\n", mean, low, high, p, b }'
exit $status
