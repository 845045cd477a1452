#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# with-xorg.sh COMMAND [ARGS...]
#
# Runs COMMAND against a real Xorg server on the dummy video driver, started
# for it alone on a display number the server picks itself, and exits with
# COMMAND's exit code. DISPLAY names that server while COMMAND runs, and
# WAVELENGTH_XORG_PID its process. The server starts at 1280x1024 and also
# offers 1024x768 (see xorg/dummy.conf).
#
# When no server can be had (Xorg missing, not allowed to run, never ready)
# it prints "skipped, because <reason>" and exits 77, which ctest reports as
# skipped through SKIP_RETURN_CODE.
#
# Harnesses compose: with-xorg.sh with-pulse.sh test-binary.
#
# WITH_XORG_START_TIMEOUT: seconds to wait for the server (default 15).
# WITH_XORG_KEEP_LOG=1: keep the temp dir with the server's log.
# WITH_XORG_OUTPUTS=2 or 3: DUMMY1 (and DUMMY2) are connected too, offering
# 1024x768 and 1280x1024 (1280x1024 preferred, as xrandr --auto takes it),
# and off: a projector whose cable is in, waiting to be switched on. The
# dummy driver has DUMMY0…DUMMY15 but calls an output connected only once it
# has shown a picture, and keeps it so; no option of its own connects more.

# The functions run from traps look unreachable to shellcheck.
# shellcheck disable=SC2317
set -u

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
readonly here
# shellcheck source=process.sh
source "$here/process.sh"
# A benchmark may bring a server configuration of its own.
readonly template="${WAVELENGTH_XORG_CONFIG:-$here/xorg/dummy.conf}"
readonly start_timeout="${WITH_XORG_START_TIMEOUT:-15}"
readonly stop_timeout=10
readonly outputs="${WITH_XORG_OUTPUTS:-1}"

xorg_pid=""
cmd_pid=""
display_number=""
workdir=""
readonly log_title="the Xorg log"
readonly log_files=(xorg.log)

lock_owner() {
    local lock="/tmp/.X$1-lock"
    [[ -r "$lock" ]] || return 1
    tr -d ' \n' <"$lock"
}

stop_xorg() {
    [[ -n "$xorg_pid" ]] || return 0
    stop_process "$xorg_pid"
    # A server that was killed leaves its socket behind (and its lock, where
    # it wrote one): remove the lock only when it is ours, and the socket only
    # when no server listens on it.
    if [[ -n "$display_number" ]]; then
        [[ "$(lock_owner "$display_number")" == "$xorg_pid" ]] && rm -f "/tmp/.X$display_number-lock"
        local socket="/tmp/.X11-unix/X$display_number"
        if [[ -S "$socket" ]] && ! grep -q " $socket\$" /proc/net/unix 2>/dev/null; then
            rm -f "$socket"
        fi
    fi
    xorg_pid=""
}

start_harness xorg stop_xorg "$@"

xorg="$(command -v Xorg)" || skip "Xorg is not installed (xserver-xorg-core)"
[[ -r "$template" ]] || skip "the server configuration $template is missing"

workdir="$(mktemp -d "${TMPDIR:-/tmp}/with-xorg.XXXXXX")" || skip "no temp dir could be made"
mkdir "$workdir/conf.d"
cp "$template" "$workdir/xorg.conf"
[[ "$outputs" =~ ^[1-3]$ ]] || fail "WITH_XORG_OUTPUTS is $outputs, not 1, 2 or 3"
# Three outputs side by side and one below need a screen of 3584x2048 at most;
# the video memory decides what the dummy driver accepts (in KiB, 4 bytes a pixel).
((outputs > 1)) && sed -i 's/^\( *VideoRam\) .*/\1 32768/' "$workdir/xorg.conf"
mkfifo "$workdir/displayfd" || skip "no pipe could be made in $workdir"

# With -displayfd the server picks a free display number itself (no race with
# another server over lock files) and writes it to the pipe only once it
# accepts clients, so the number doubles as the ready signal.
"$xorg" -displayfd 3 -config "$workdir/xorg.conf" -configdir "$workdir/conf.d" \
    -logfile "$workdir/xorg.log" -nolisten tcp -noreset \
    </dev/null >"$workdir/xorg.out" 2>&1 3>"$workdir/displayfd" &
xorg_pid=$!
# Opening the read end waits for the child to open the write end, which it
# does before it execs Xorg, so this cannot block for long.
exec {ready_fd}<"$workdir/displayfd"
# EOF (the server exited) and the time limit both leave the line empty.
IFS= read -r -t "$start_timeout" -u "$ready_fd" display_number
exec {ready_fd}<&-
display_number="${display_number//[^0-9]/}"

if [[ -z "$display_number" ]]; then
    if alive "$xorg_pid"; then
        stop_xorg
        skip "Xorg did not report a display within ${start_timeout}s"
    fi
    wait "$xorg_pid" 2>/dev/null
    xorg_pid=""
    why="$(grep -hA1 "Fatal server error" "$workdir/xorg.log" "$workdir/xorg.out" 2>/dev/null |
        grep -v "Fatal server error" | sed -e 's/^\[[ 0-9.]*\] //' -e 's/^(EE) //' | head -n 1)"
    ((EUID != 0)) && why="${why:+$why, }not root (uid $EUID)"
    skip "Xorg exited at start${why:+: $why}"
fi

export DISPLAY=":$display_number"
export WAVELENGTH_XORG_PID="$xorg_pid"

if ((outputs > 1)); then
    command -v xrandr >/dev/null || skip "xrandr (x11-xserver-utils) is needed for $outputs outputs"
    for ((i = 1; i < outputs; i++)); do
        for mode in 1280x1024 1024x768; do
            xrandr --addmode "DUMMY$i" "$mode" || fail "DUMMY$i was not given $mode"
        done
        { xrandr --output "DUMMY$i" --mode 1024x768 --right-of DUMMY0 && xrandr --output "DUMMY$i" --off; } ||
            fail "DUMMY$i could not be connected"
    done
fi
# A program that can speak Wayland must not wander off to the desktop's.
unset WAYLAND_DISPLAY
run_command "$@"
