#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# with-gnome.sh [--mutter] [--size WxH] [--scale S] [--data DIR] COMMAND [ARGS...]
#
# Runs COMMAND inside GNOME Shell 43 to 48 (or, with --mutter, mutter alone)
# as a headless Wayland compositor with XWayland, started for it alone, and exits
# with COMMAND's exit code. One virtual monitor of WxH (default 1024x768) at
# scale S (default 1), set through org.gnome.Mutter.DisplayConfig as
# GNOME's display settings set it, with Xft.dpi on XWayland to match, as
# GNOME's settings daemon sets it; mutter refuses scales that leave less
# than 800 x 480 logical pixels, and so does this script (skipped).
#
# --data DIR: its files (applications/, icons/) are copied into the
# session's XDG_DATA_HOME before the compositor starts, as a package puts
# them under /usr/share.
#
# Everything is private: a runtime directory, a home with the settings in a
# key file, a session bus, and for GNOME Shell a bus standing in for the
# system bus. The shell runs with a test-only extension (gnome-shell/ beside
# this script: 43/ in the format of GNOME 43 and 44, 45/ in the ES-module
# format of 45 and later) that turns on unsafe mode, so that the test may ask
# it through org.gnome.Shell.Eval which window is active and where it lies.
#
# While COMMAND runs:
#   XDG_RUNTIME_DIR, WAYLAND_DISPLAY (absolute), DISPLAY, XAUTHORITY
#                            the compositor's, XWayland already answering
#   DBUS_SESSION_BUS_ADDRESS the compositor's session bus; also in
#   WAVELENGTH_DESKTOP_BUS   for a harness inside this one that makes its own
#   WAVELENGTH_DESKTOP       gnome-shell or mutter
#   WAVELENGTH_DESKTOP_PID   the compositor's process
#   WAVELENGTH_DESKTOP_SIZE, WAVELENGTH_DESKTOP_SCALE  the monitor's WxH and scale
#   WAVELENGTH_DESKTOP_HOME  its private home (XDG_DATA_HOME is under it)
#   XDG_CURRENT_DESKTOP=GNOME, XDG_SESSION_TYPE=wayland, as a session has them
#
# Exits 77 ("skipped, because ...") when the compositor isn't installed; one
# that is installed but doesn't come up, or doesn't answer the test, fails
# (exit 1): that would be a desktop the lab no longer runs on.
# WITH_GNOME_START_TIMEOUT: seconds to wait for it (default 30).
# WITH_GNOME_KEEP_LOG=1: keep the temp dir with its log.

# The functions run from traps look unreachable to shellcheck.
# shellcheck disable=SC2317
set -u

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
readonly here
# shellcheck source=process.sh
source "$here/process.sh"
readonly start_timeout="${WITH_GNOME_START_TIMEOUT:-30}"
readonly stop_timeout=10
readonly socket_name=wayland-wltest
readonly extension_uuid=wavelength-lab-test@wavelength-lab.github.io

compositor=gnome-shell
size=1024x768
scale=1
data=""
while (($#)); do
    case "$1" in
    --mutter) compositor=mutter; shift ;;
    --size) size="$2"; shift 2 ;;
    --data) data="$2"; shift 2 ;;
    --scale) scale="$2"; shift 2 ;;
    *) break ;;
    esac
done

compositor_pid=""
session_bus_pid=""
system_bus_pid=""
cmd_pid=""
workdir=""
readonly log_title="the compositor's log"
readonly log_files=(compositor.log)

stop_gnome() {
    # mutter stops its own XWayland as it ends.
    [[ -n "$compositor_pid" ]] && stop_process "$compositor_pid"
    compositor_pid=""
    # The lab's voice, with the screen-reader switch on, starts one.
    stop_spawned_speech_dispatchers "${runtime:-}"
    [[ -n "$session_bus_pid" ]] && stop_process "$session_bus_pid" 5
    session_bus_pid=""
    [[ -n "$system_bus_pid" ]] && stop_process "$system_bus_pid" 5
    system_bus_pid=""
}

start_harness gnome stop_gnome "$@"

binary="$(command -v "$compositor")" || skip "$compositor is not installed (Debian package $compositor)"
# The extension's format follows the shell's major version.
extension="$here/gnome-shell/43"
if [[ "$compositor" == gnome-shell ]]; then
    shell_version="$("$binary" --version 2>/dev/null | sed -n 's/^GNOME Shell \([0-9]*\).*/\1/p')"
    [[ -n "$shell_version" ]] || fail "gnome-shell --version names no version"
    ((shell_version >= 45)) && extension="$here/gnome-shell/45"
fi
command -v Xwayland >/dev/null || skip "Xwayland is not installed (Debian package xwayland)"
command -v dbus-daemon >/dev/null || skip "dbus-daemon is not installed (Debian package dbus)"
command -v xdpyinfo >/dev/null || skip "xdpyinfo is not installed (Debian package x11-utils)"
[[ "$size" =~ ^[0-9]+x[0-9]+$ ]] || fail "--size $size is not WxH"

workdir="$(mktemp -d "${TMPDIR:-/tmp}/with-gnome.XXXXXX")" || skip "no temp dir could be made"
runtime="$workdir/runtime"
home="$workdir/home"
mkdir -m 700 "$runtime" || skip "no runtime dir could be made in $workdir"
mkdir -p "$home/.config/glib-2.0/settings" "$home/.local/share/gnome-shell/extensions/$extension_uuid" \
    "$home/.local/share/applications"
cp "$extension/metadata.json" "$extension/extension.js" "$home/.local/share/gnome-shell/extensions/$extension_uuid/"
# Menu entries and icons, there before the desktop reads them at start.
if [[ -n "$data" ]]; then
    cp -R "$data/." "$home/.local/share/" || fail "$data could not be copied into the session's data home"
fi
# No animations, so that a window is where it is going at once; no welcome
# tour; the extension on, even on a shell newer than its metadata names. A
# key file: there is no dconf without a session.
cat >"$home/.config/glib-2.0/settings/keyfile" <<EOF
[org/gnome/shell]
enabled-extensions=['$extension_uuid']
disable-extension-version-validation=true
welcome-dialog-last-shown-version='999'

[org/gnome/desktop/interface]
enable-animations=false

[org/gnome/desktop/session]
idle-delay=uint32 0
EOF

# Nothing of a desktop this may run inside is to be reached.
unset WAYLAND_DISPLAY WAYLAND_SOCKET DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state" XDG_RUNTIME_DIR="$runtime" \
    GSETTINGS_BACKEND=keyfile

start_session_bus "$runtime"

if [[ "$compositor" == gnome-shell ]]; then
    # The shell asks the system bus for logind, accounts and the like; a
    # bus of its own where none of them answers, never the machine's.
    cat >"$workdir/system-bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$runtime/system-bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
    dbus-daemon --nofork --config-file="$workdir/system-bus.conf" --print-address=1 \
        >"$workdir/system-bus.address" 2>"$workdir/system-bus.log" &
    system_bus_pid=$!
    wait_for_output "$workdir/system-bus.address" "$system_bus_pid" || skip "the stand-in system bus did not start"
    export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$runtime/system-bus"
fi

"$binary" --headless --wayland --wayland-display "$socket_name" --virtual-monitor "$size" \
    </dev/null >"$workdir/compositor.log" 2>&1 &
compositor_pid=$!

# mutter 43 picks XWayland's display number itself and names it in its log.
display=""
deadline=$((SECONDS + start_timeout))
while ((SECONDS < deadline)); do
    if ! alive "$compositor_pid"; then
        wait "$compositor_pid" 2>/dev/null
        rc=$?
        compositor_pid=""
        fail "$compositor exited at start with $rc"
    fi
    if [[ -S "$runtime/$socket_name" ]]; then
        display="$(sed -n 's/.*Using public X11 display \(:[0-9]*\).*/\1/p' "$workdir/compositor.log" | tail -n 1)"
        [[ -n "$display" ]] && break
    fi
    sleep 0.1
done
[[ -n "$display" ]] || fail "$compositor offered no Wayland socket and X display within ${start_timeout}s"
authority="$(find "$runtime" -maxdepth 1 -name '.mutter-Xwaylandauth.*' | head -n 1)"
[[ -n "$authority" ]] || fail "$compositor left no XWayland authority file"

xwayland_up=no
while ((SECONDS < deadline)); do
    if XAUTHORITY="$authority" timeout 5 xdpyinfo -display "$display" >/dev/null 2>&1; then
        xwayland_up=yes
        break
    fi
    alive "$compositor_pid" || break
    sleep 0.2
done
[[ "$xwayland_up" == yes ]] || fail "$compositor's XWayland on $display did not answer within ${start_timeout}s"

shell_eval() {
    gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
        --method org.gnome.Shell.Eval "$1" 2>/dev/null
}

if [[ "$compositor" == gnome-shell ]]; then
    # Ready once the extension has opened Eval and the start-up is over; the
    # overview GNOME opens at login is closed, as a user's first click does.
    ready=no
    while ((SECONDS < deadline)) && alive "$compositor_pid"; do
        if [[ "$(shell_eval 'Main.layoutManager._startingUp === false && Main.overview.hide() === undefined')" == "(true, 'true')" ]]; then
            ready=yes
            break
        fi
        sleep 0.2
    done
    [[ "$ready" == yes ]] || fail "GNOME Shell $shell_version did not open Eval to the test within ${start_timeout}s"
    while ((SECONDS < deadline)); do
        [[ "$(shell_eval 'Main.overview.visible')" == "(true, 'false')" ]] && break
        sleep 0.1
    done
else
    # mutter alone answers on its display configuration once it runs.
    while ((SECONDS < deadline)) && alive "$compositor_pid"; do
        gdbus call --session --dest org.gnome.Mutter.DisplayConfig --object-path /org/gnome/Mutter/DisplayConfig \
            --method org.gnome.Mutter.DisplayConfig.GetCurrentState >/dev/null 2>&1 && break
        sleep 0.1
    done
fi

if [[ "$scale" != 1 ]]; then
    /usr/bin/python3 -B "$here/mutter_scale.py" "$scale" 2>"$workdir/scale.err"
    rc=$?
    if ((rc == 3)); then
        skip "$(cat "$workdir/scale.err")"
    elif ((rc != 0)); then
        fail "the scale could not be set: $(cat "$workdir/scale.err")"
    fi
fi

# GNOME's settings daemon tells X11 programs the scale through Xft.dpi.
if [[ "$scale" != 1 ]]; then
    dpi="$(awk -v s="$scale" 'BEGIN { printf "%d", 96 * s + 0.5 }')"
    DISPLAY="$display" XAUTHORITY="$authority" xprop -root -format RESOURCE_MANAGER 8s \
        -set RESOURCE_MANAGER "Xft.dpi:	$dpi" || fail "Xft.dpi could not be set on $display"
fi

export WAYLAND_DISPLAY="$runtime/$socket_name"
export DISPLAY="$display" XAUTHORITY="$authority"
export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland
export WAVELENGTH_DESKTOP="$compositor" WAVELENGTH_DESKTOP_PID="$compositor_pid"
export WAVELENGTH_DESKTOP_SIZE="$size" WAVELENGTH_DESKTOP_SCALE="$scale"
export WAVELENGTH_DESKTOP_BUS="$DBUS_SESSION_BUS_ADDRESS" WAVELENGTH_DESKTOP_HOME="$home"
run_command "$@"
