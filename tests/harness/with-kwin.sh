#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# with-kwin.sh [--size WxH] [--scale S] [--data DIR] COMMAND [ARGS...]
#
# Runs COMMAND inside KWin 5.27 or 6 (kwin_wayland) on its virtual back end
# with XWayland, started for it alone, and exits with COMMAND's exit code.
# KWin 6 starts XWayland only when the first X11 client connects; either
# names its display to the programs it starts, and a helper it starts writes
# that down. One
# output of WxH device pixels (default 1024x768) at scale S (default 1), so
# W/S x H/S logical pixels.
#
# Debian's kwin_wayland carries a file capability (cap_sys_resource=ep);
# where this process may not gain it, exec fails with "Operation not
# permitted". A copy, which has no capability, is run instead.
#
# --data DIR: its files (applications/, icons/) are copied into the
# session's XDG_DATA_HOME before the compositor starts, as a package puts
# them under /usr/share.
#
# Everything is private: a runtime directory, a home with KWin's settings,
# and a session bus, on which KWin's scripting interface answers: the test
# asks which window is active and where it lies by loading a script
# (org.kde.kwin.Scripting.loadScript) whose print() lines KWin writes to its
# log. KWin 6 renamed the scripting API's clients windows (workspace.windowList,
# activeWindow); the test's scripts take whichever the KWin has.
#
# While COMMAND runs:
#   XDG_RUNTIME_DIR, WAYLAND_DISPLAY (absolute), DISPLAY  the compositor's
#   DBUS_SESSION_BUS_ADDRESS the compositor's session bus; also in
#   WAVELENGTH_DESKTOP_BUS   for a harness inside this one that makes its own
#   WAVELENGTH_DESKTOP       kwin
#   WAVELENGTH_DESKTOP_PID   the compositor's process
#   WAVELENGTH_DESKTOP_SIZE, WAVELENGTH_DESKTOP_SCALE  the monitor's WxH and scale
#   WAVELENGTH_DESKTOP_LOG   its log, where scripts' print() lines go
#   WAVELENGTH_DESKTOP_HOME  its private home (XDG_DATA_HOME is under it)
#   XDG_CURRENT_DESKTOP=KDE, XDG_SESSION_TYPE=wayland, as a session has them
#
# Exits 77 ("skipped, because ...") when the compositor isn't installed; one
# that is installed but doesn't come up, or doesn't answer the test, fails
# (exit 1): that would be a desktop the lab no longer runs on.
# WITH_KWIN_START_TIMEOUT: seconds to wait for it (default 30).
# WITH_KWIN_KEEP_LOG=1: keep the temp dir with its log.

# The functions run from traps look unreachable to shellcheck.
# shellcheck disable=SC2317
set -u

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
readonly here
# shellcheck source=process.sh
source "$here/process.sh"
readonly start_timeout="${WITH_KWIN_START_TIMEOUT:-30}"
readonly stop_timeout=10
readonly socket_name=wayland-wltest

size=1024x768
scale=1
data=""
while (($#)); do
    case "$1" in
    --size) size="$2"; shift 2 ;;
    --data) data="$2"; shift 2 ;;
    --scale) scale="$2"; shift 2 ;;
    *) break ;;
    esac
done

compositor_pid=""
session_bus_pid=""
cmd_pid=""
workdir=""
readonly log_title="KWin's log"
readonly log_files=(kwin.log)

# KWin's own XWayland, its child, once it runs.
xwayland_pid() {
    [[ -n "$compositor_pid" ]] || return 0
    local pid
    for pid in $(pgrep -P "$compositor_pid" -x Xwayland 2>/dev/null); do
        echo "$pid"
        return 0
    done
}

stop_kwin() {
    if [[ -n "$compositor_pid" ]]; then
        local xwayland
        xwayland="$(xwayland_pid)"
        stop_process "$compositor_pid"
        [[ -n "$xwayland" ]] && alive "$xwayland" && stop_process "$xwayland" 5
    fi
    compositor_pid=""
    # The lab's voice, with the screen-reader switch on, starts one.
    stop_spawned_speech_dispatchers "${runtime:-}"
    [[ -n "$session_bus_pid" ]] && stop_process "$session_bus_pid" 5
    session_bus_pid=""
}

start_harness kwin stop_kwin "$@"

installed="$(command -v kwin_wayland)" || skip "kwin_wayland is not installed (Debian package kwin-wayland)"
command -v Xwayland >/dev/null || skip "Xwayland is not installed (Debian package xwayland)"
command -v dbus-daemon >/dev/null || skip "dbus-daemon is not installed (Debian package dbus)"
command -v xdpyinfo >/dev/null || skip "xdpyinfo is not installed (Debian package x11-utils)"
[[ "$size" =~ ^([0-9]+)x([0-9]+)$ ]] || fail "--size $size is not WxH"
# KWin's virtual back end takes the output's size in logical pixels and
# makes its mode that times the scale; the size asked for here is the mode's.
device_width="${BASH_REMATCH[1]}"
device_height="${BASH_REMATCH[2]}"
width="$(awk -v w="$device_width" -v s="$scale" 'BEGIN { printf "%d", w / s + 0.5 }')"
height="$(awk -v h="$device_height" -v s="$scale" 'BEGIN { printf "%d", h / s + 0.5 }')"

workdir="$(mktemp -d "${TMPDIR:-/tmp}/with-kwin.XXXXXX")" || skip "no temp dir could be made"
runtime="$workdir/runtime"
home="$workdir/home"
mkdir -m 700 "$runtime" || skip "no runtime dir could be made in $workdir"
mkdir -p "$home/.config" "$home/.local/share/applications"
# A copy loses the file capability, which is all it is for.
cp "$installed" "$workdir/kwin_wayland" || skip "kwin_wayland could not be copied"
# KWin starts the programs named after its options with DISPLAY set, without
# arguments: the file to write to is in the helper itself.
cat >"$workdir/tell-display" <<EOF
#!/bin/sh
printf '%s\n' "\$DISPLAY" >"$workdir/display.tmp" && mv "$workdir/display.tmp" "$workdir/display"
EOF
chmod +x "$workdir/tell-display"
# The session's KDE_SESSION_VERSION, by KWin's own major version.
kde_version="$(dpkg-query -W -f='${Version}' kwin-wayland 2>/dev/null | sed -n 's/^\([0-9]*:\)\{0,1\}\([0-9]*\)\..*/\2/p')"
# Menu entries and icons, there before the desktop reads them at start.
if [[ -n "$data" ]]; then
    cp -R "$data/." "$home/.local/share/" || fail "$data could not be copied into the session's data home"
fi
# No animations, so that a window is where it is going at once; no screen
# locker, which a headless session can't unlock.
cat >"$home/.config/kdeglobals" <<'EOF'
[KDE]
AnimationDurationFactor=0
EOF
cat >"$home/.config/kscreenlockerrc" <<'EOF'
[Daemon]
Autolock=false
LockOnResume=false
EOF
# KWin 6 takes an output's scale from its own configuration, and without one
# picks it by the display's physical size, which the virtual output lacks:
# scale 1, whatever --scale says. Here is that configuration, as KWin 6 writes
# it; KWin 5 reads none of it.
cat >"$home/.config/kwinoutputconfig.json" <<EOF
[
  {"name": "outputs", "data": [{"connectorName": "Virtual-0", "scale": $scale,
    "mode": {"width": $device_width, "height": $device_height, "refreshRate": 60000}}]},
  {"name": "setups", "data": [{"lidClosed": false,
    "outputs": [{"enabled": true, "outputIndex": 0, "position": {"x": 0, "y": 0}, "priority": 0}]}]}
]
EOF

unset WAYLAND_DISPLAY WAYLAND_SOCKET DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state" XDG_RUNTIME_DIR="$runtime"

start_session_bus "$runtime"

# Scripts' print() lines are debug messages of the kwin_scripting category.
QT_LOGGING_RULES="kwin_scripting.debug=true" \
    "$workdir/kwin_wayland" --virtual --width "$width" --height "$height" --scale "$scale" --xwayland \
    --socket "$socket_name" "$workdir/tell-display" </dev/null >"$workdir/kwin.log" 2>&1 &
compositor_pid=$!

display=""
deadline=$((SECONDS + start_timeout))
while ((SECONDS < deadline)); do
    if ! alive "$compositor_pid"; then
        wait "$compositor_pid" 2>/dev/null
        rc=$?
        compositor_pid=""
        why="$(grep -v '^\s*$' "$workdir/kwin.log" 2>/dev/null | tail -n 1)"
        fail "kwin_wayland exited at start with $rc${why:+: $why}"
    fi
    if [[ -S "$runtime/$socket_name" && -s "$workdir/display" ]]; then
        display="$(head -n 1 "$workdir/display")"
        [[ "$display" =~ ^:[0-9]+$ ]] && break
        display=""
    fi
    sleep 0.1
done
[[ -n "$display" ]] || fail "KWin offered no Wayland socket and X display within ${start_timeout}s"

# The first X11 client, this one, starts KWin 6's XWayland.
ready=no
while ((SECONDS < deadline)) && alive "$compositor_pid"; do
    if timeout 5 xdpyinfo -display "$display" >/dev/null 2>&1 &&
        gdbus call --session --dest org.kde.KWin --object-path /Scripting \
            --method org.kde.kwin.Scripting.isScriptLoaded wltest-none >/dev/null 2>&1; then
        ready=yes
        break
    fi
    sleep 0.2
done
[[ "$ready" == yes ]] || fail "KWin's XWayland on $display or its scripting did not answer within ${start_timeout}s"

export WAYLAND_DISPLAY="$runtime/$socket_name" DISPLAY="$display"
export XDG_CURRENT_DESKTOP=KDE XDG_SESSION_TYPE=wayland KDE_SESSION_VERSION="${kde_version:-5}"
export WAVELENGTH_DESKTOP=kwin WAVELENGTH_DESKTOP_PID="$compositor_pid" WAVELENGTH_DESKTOP_LOG="$workdir/kwin.log"
export WAVELENGTH_DESKTOP_SIZE="$size" WAVELENGTH_DESKTOP_SCALE="$scale"
export WAVELENGTH_DESKTOP_BUS="$DBUS_SESSION_BUS_ADDRESS" WAVELENGTH_DESKTOP_HOME="$home"
run_command "$@"
