#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# with-wine.sh COMMAND [ARGS...]
# with-wine.sh --prefix DIR COMMAND [ARGS...]
#
# Runs COMMAND with a Wine prefix of its own (WINEPREFIX), made for it, and
# exits with COMMAND's exit code; the prefix's wineserver is stopped at the
# end and the prefix removed. With --prefix, DIR is used instead and kept:
# made when it holds no prefix yet, so that several tests can share one.
#
# The prefix is made ready for the lab: no Mono or Gecko install dialogs,
# PulseAudio as the audio driver (the sound server with-pulse.sh started, if
# any, is the one reached through PULSE_SERVER), and the Windows fonts the lab
# asks for (Arial, MS Sans Serif) stood in for by Liberation Sans, as
# fontconfig finds it on the host.
#
# While COMMAND runs: WINEPREFIX, WINEDEBUG (-all unless set), WINEDLLOVERRIDES,
# WAVELENGTH_WINE (the wine program) and WAVELENGTH_WINESERVER.
#
# When Wine is missing or no prefix can be made it prints
# "skipped, because <reason>" and exits 77.
#
# Harnesses compose: with-xorg.sh with-pulse.sh with-wine.sh COMMAND.
#
# WITH_WINE_KEEP_LOG=1: keep the temp dir with the prefix and wineboot's log.

# The functions run from traps look unreachable to shellcheck.
# shellcheck disable=SC2317
set -u

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
readonly here
# shellcheck source=process.sh
source "$here/process.sh"
readonly stop_timeout=10

cmd_pid=""
workdir=""
prefix=""
shared=no
readonly log_title="wineboot's log"
readonly log_files=(wineboot.log)

stop_wine() {
    [[ -n "$prefix" && -n "${wineserver:-}" ]] || return 0
    # Whatever the command left running in its own prefix goes with it. A
    # shared prefix's server ends by itself once its last program has.
    if [[ "$shared" == no ]]; then
        WINEPREFIX="$prefix" timeout 10 "$wineserver" -k >/dev/null 2>&1
        WINEPREFIX="$prefix" timeout 10 "$wineserver" -w >/dev/null 2>&1
    fi
    prefix=""
}

if [[ "${1:-}" == --prefix ]]; then
    (($# >= 3)) || { echo "usage: with-wine.sh [--prefix DIR] COMMAND [ARGS...]" >&2; exit 2; }
    prefix="$2"
    shared=yes
    shift 2
fi
start_harness wine stop_wine "$@"

wine="$(command -v wine)" || skip "wine is not installed (Debian packages wine, wine64)"
wineserver=""
for candidate in "$(command -v wineserver 2>/dev/null)" /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver; do
    [[ -n "$candidate" && -x "$candidate" ]] && { wineserver="$candidate"; break; }
done
[[ -n "$wineserver" ]] || skip "wineserver is not installed (Debian package wine64)"

if [[ "$shared" == no ]]; then
    workdir="$(mktemp -d "${TMPDIR:-/tmp}/with-wine.XXXXXX")" || skip "no temp dir could be made"
    prefix="$workdir/prefix"
fi

export WINEPREFIX="$prefix"
export WINEDEBUG="${WINEDEBUG:--all}"
# Mono and Gecko would be offered for download at the first start.
export WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"

make_prefix() {
    local log="${workdir:-$prefix.log.d}/wineboot.log"
    mkdir -p "$(dirname "$log")"
    # No window of wineboot's may show on anybody's display.
    env -u DISPLAY -u WAYLAND_DISPLAY "$wine" wineboot -i >"$log" 2>&1 ||
        { [[ -n "$workdir" ]] || log_tail; skip "wineboot could not make a prefix in $prefix"; }
    cat >"$prefix/drive_c/wavelength-lab.reg" <<'EOF'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Drivers]
"Audio"="pulse"

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"Arial"="Liberation Sans"
"MS Sans Serif"="Liberation Sans"
"Times New Roman"="Liberation Serif"
"Courier New"="Liberation Mono"
EOF
    env -u DISPLAY -u WAYLAND_DISPLAY "$wine" regedit /S 'C:\wavelength-lab.reg' >>"$log" 2>&1 ||
        skip "the prefix's registry could not be set up"
    # Until its server has settled, the first programs of a new prefix start
    # some ten seconds late.
    "$wineserver" -w
    touch "$prefix/.wavelength-lab-ready"
}

if [[ ! -f "$prefix/.wavelength-lab-ready" ]]; then
    # Two tests that share a prefix make it once.
    mkdir -p "$(dirname "$prefix")"
    exec {lock_fd}>"$prefix.lock"
    flock "$lock_fd"
    [[ -f "$prefix/.wavelength-lab-ready" ]] || make_prefix
    exec {lock_fd}>&-
fi

export WAVELENGTH_WINE="$wine"
export WAVELENGTH_WINESERVER="$wineserver"
run_command "$@"
