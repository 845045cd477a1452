#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# run.sh [BUILD_DIR] [RUNS]
# Starts the lab and a text peer (a 992x669 Qt window of the same title with
# one Arial label) alternately, RUNS times each (default 41), on a private
# Xorg server (tests/harness/with-xorg.sh), at device pixel ratio 1 and 2
# (a large screen with Xft.dpi 192), and prints the medians of exec -> map
# and exec -> first paint, each with the lab/peer ratio (target: at most
# 1.3). Resident memory 0.7 s after the map is read in 7 further runs each,
# since those take a second apiece. BUILD_DIR defaults to ./build.
#
# One start takes about 40 ms, and a machine shared with others moves that
# by several ms from run to run: runs of 11 gave ratios 0.1 apart, so the
# default is 41, and which program starts first alternates.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-build}" 2>/dev/null && pwd) || { echo "no build directory ${1:-build}" >&2; exit 2; }
runs=${2:-41}
resident_runs=7
lab="$build/app/wavelength-lab"
peer="$build/benchmarks/startup/startup_peer"
probe="$build/benchmarks/startup/startup_probe"
for program in "$lab" "$peer" "$probe"; do
  [ -x "$program" ] || { echo "no $program: build first" >&2; exit 2; }
done

# Each ratio gets a server of its own. At ratio 1 it is the test server, which
# the lab switches to 1024 x 768. At ratio 2 it is a large screen with no
# 1024 x 768 mode and Xft.dpi 192, as a scaled desktop sets it: there both
# programs take the desktop's scale, the lab because its window fits.
if [ -z "${WITH_XORG_INNER:-}" ]; then
  status=0
  WITH_XORG_INNER=1 "$root/tests/harness/with-xorg.sh" "$0" "$build" "$runs" 1 || status=1
  WITH_XORG_INNER=1 WAVELENGTH_XORG_CONFIG="$here/large-screen.conf" \
    "$root/tests/harness/with-xorg.sh" "$0" "$build" "$runs" 2 || status=1
  exit $status
fi
scale=${3:-1}
if [ "$scale" != 1 ]; then
  printf 'Xft.dpi: %s\n' $((96 * scale)) | xrdb -merge
fi

# median: the median of the numbers on stdin.
median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
mkdir -m 700 "$out/runtime"
export XDG_RUNTIME_DIR="$out/runtime"

# Both programs start from a warm cache; the first runs are not counted.
"$probe" 1 300 300 -- "$lab" >/dev/null 2>&1
"$probe" 1 300 300 -- "$peer" >/dev/null 2>&1
status=0
# probe_runs COUNT [--resident]: COUNT starts of each program, in turn, the
# one that goes first alternating.
probe_runs() {
  local count=$1 i k who program line
  shift
  for ((i = 0; i < count; i++)); do
    for k in 0 1; do
      who=lab
      [ $(((i + k) % 2)) = 1 ] && who=peer
      program=$lab
      [ $who = peer ] && program=$peer
      line=$("$probe" "$scale" 300 300 "$@" -- "$program" 2>"$out/stderr")
      case $line in
        map_ms*) echo "$line" >>"$out/$who-$scale" ;;
        *) echo "$who at scale $scale: $line" >&2; cat "$out/stderr" >&2; status=1 ;;
      esac
    done
  done
}
probe_runs "$runs"
probe_runs "$resident_runs" --resident
for key in map_ms paint_ms rss_kb; do
  for who in lab peer; do
    awk -v k=$key '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }' "$out/$who-$scale" | median >"$out/$who-$key"
  done
done
awk -v s="$scale" -v n="$((runs + resident_runs))" -v rn="$resident_runs" \
    -v lm="$(cat "$out/lab-map_ms")" -v pm="$(cat "$out/peer-map_ms")" \
    -v lp="$(cat "$out/lab-paint_ms")" -v pp="$(cat "$out/peer-paint_ms")" \
    -v lr="$(cat "$out/lab-rss_kb")" -v pr="$(cat "$out/peer-rss_kb")" 'BEGIN {
  printf "device pixel ratio %s, medians of %d interleaved runs (memory: %d):\n", s, n, rn
  printf "  exec -> map:         lab %6.1f ms, peer %6.1f ms, ratio %.2f (target 1.3)\n", lm, pm, lm / pm
  printf "  exec -> first paint: lab %6.1f ms, peer %6.1f ms, ratio %.2f (target 1.3)\n", lp, pp, lp / pp
  printf "  resident 0.7 s after map: lab %5.1f MB, peer %5.1f MB, ratio %.2f (target 1.3)\n", lr / 1024, pr / 1024, lr / pr
}'
exit $status
