#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# with-weston.sh COMMAND [ARGS...]
#
# Runs COMMAND inside a real Wayland compositor, weston on its headless
# back end with XWayland, started for it alone, and exits with COMMAND's exit
# code. The output is 1280x1024; weston's desktop shell runs without a panel.
#
# While COMMAND runs:
#   XDG_RUNTIME_DIR   weston's private runtime directory
#   WAYLAND_DISPLAY   the compositor's socket, as an absolute path, so that
#                     a harness inside this one may move XDG_RUNTIME_DIR
#   DISPLAY           weston's XWayland server (already started and answering)
#   WAVELENGTH_WESTON_PID  weston's process
#
# When no compositor can be had (weston or Xwayland missing, weston exits,
# never ready) it prints "skipped, because <reason>" and exits 77, which
# ctest reports as skipped through SKIP_RETURN_CODE.
#
# Harnesses compose: with-pulse.sh with-weston.sh test-binary.
#
# WITH_WESTON_START_TIMEOUT: seconds to wait for weston and XWayland (default 15).
# WITH_WESTON_KEEP_LOG=1: keep the temp dir with weston's log.

# The functions run from traps look unreachable to shellcheck.
# shellcheck disable=SC2317
set -u

# shellcheck source=process.sh
source "$(dirname "${BASH_SOURCE[0]}")/process.sh"
readonly start_timeout="${WITH_WESTON_START_TIMEOUT:-15}"
readonly stop_timeout=10
readonly socket_name=wayland-wltest

weston_pid=""
cmd_pid=""
workdir=""
readonly log_title="the weston log"
readonly log_files=(weston.log)

# weston spawns Xwayland as its own child and, when it ends normally,
# stops it; one that had to be killed leaves it to be stopped here.
xwayland_pid() {
    [[ -n "$workdir" && -f "$workdir/weston.log" ]] || return 0
    sed -n 's/.*Spawned Xwayland server, pid \([0-9]*\).*/\1/p' "$workdir/weston.log" | tail -n 1
}

stop_weston() {
    [[ -n "$weston_pid" ]] || return 0
    local xwayland
    xwayland="$(xwayland_pid)"
    stop_process "$weston_pid"
    if [[ -n "$xwayland" ]] && alive "$xwayland" &&
        [[ "$(cat "/proc/$xwayland/comm" 2>/dev/null)" == Xwayland ]]; then
        stop_process "$xwayland" 5
    fi
    weston_pid=""
}

start_harness weston stop_weston "$@"

weston="$(command -v weston)" || skip "weston is not installed (Debian package weston)"
command -v Xwayland >/dev/null || skip "Xwayland is not installed (Debian package xwayland)"
command -v xdpyinfo >/dev/null || skip "xdpyinfo is not installed (Debian package x11-utils)"

workdir="$(mktemp -d "${TMPDIR:-/tmp}/with-weston.XXXXXX")" || skip "no temp dir could be made"
runtime="$workdir/runtime"
mkdir -m 700 "$runtime" || skip "no runtime dir could be made in $workdir"
# No panel, so the whole output is the desktop's; no idle lock, so a slow
# run is not interrupted by the lock screen; no animations, so a screenshot
# shows windows as they are, not faded in or zoomed.
cat >"$workdir/weston.ini" <<'EOF'
[core]
idle-time=0

[shell]
panel-position=none
locking=false
startup-animation=none
animation=none
close-animation=none
focus-animation=none
EOF

# Nothing of a desktop this may run inside is to be reached: not its
# Wayland socket, not its X server.
unset WAYLAND_DISPLAY WAYLAND_SOCKET DISPLAY
XDG_RUNTIME_DIR="$runtime" "$weston" --backend=headless-backend.so --width=1280 --height=1024 \
    --use-pixman --debug --socket="$socket_name" --xwayland --config="$workdir/weston.ini" \
    --log="$workdir/weston.log" </dev/null >"$workdir/weston.out" 2>&1 &
weston_pid=$!

# weston names its X display in the log once it listens on it; XWayland
# itself starts at the first X client, which xdpyinfo is.
display=""
deadline=$((SECONDS + start_timeout))
while ((SECONDS < deadline)); do
    if ! alive "$weston_pid"; then
        wait "$weston_pid" 2>/dev/null
        rc=$?
        weston_pid=""
        why="$(grep -v '^\s*$' "$workdir/weston.out" 2>/dev/null | tail -n 1)"
        skip "weston exited at start with $rc${why:+: $why}"
    fi
    if [[ -S "$runtime/$socket_name" ]]; then
        display="$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$workdir/weston.log" 2>/dev/null | tail -n 1)"
        [[ -n "$display" ]] && break
    fi
    sleep 0.1
done
[[ -n "$display" ]] || skip "weston did not offer a Wayland socket and an X display within ${start_timeout}s"

xwayland_up=no
while ((SECONDS < deadline)); do
    if timeout 5 xdpyinfo -display "$display" >/dev/null 2>&1; then
        xwayland_up=yes
        break
    fi
    alive "$weston_pid" || break
    sleep 0.2
done
[[ "$xwayland_up" == yes ]] || skip "weston's XWayland on $display did not answer within ${start_timeout}s"

export XDG_RUNTIME_DIR="$runtime"
export WAYLAND_DISPLAY="$runtime/$socket_name"
export DISPLAY="$display"
export WAVELENGTH_WESTON_PID="$weston_pid"
run_command "$@"
