#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# with-pulse.sh COMMAND [ARGS...]
# with-pulse.sh --again
# Runs COMMAND against a private sound server whose default sink is a null
# sink named wltest; ALSA's "default" device reaches it. Record what was
# played from "$WAVELENGTH_TEST_SINK.monitor" with parecord.
#
# The server is PipeWire (pipewire, wireplumber and pipewire-pulse) where
# pipewire-pulse is installed, because there installing PulseAudio would
# remove the desktop's PipeWire; PulseAudio everywhere else.
# WAVELENGTH_SOUND_SERVER=pulseaudio or =pipewire overrides the choice.
#
# Exports WAVELENGTH_TEST_SINK, WAVELENGTH_SOUND_SERVER (the server chosen),
# WAVELENGTH_PULSE_PID: the process that ALSA's default device talks to,
# for tests that kill or stop the server on purpose, and
# WAVELENGTH_PULSE_HARNESS: this script, for --again. Exits with COMMAND's
# code, or 77 when no server could be started.
#
# --again, from a command that runs under with-pulse.sh and has killed its
# server: stops what is left of that server (PipeWire's wireplumber and
# pipewire-pulse may outlive its core), starts a new one of the same kind on
# the same runtime directory, with the null sink set up as before, and exits
# 0 once it is ready, 77 when it could not be started. The first
# with-pulse.sh stops it at its end.
#
# WITH_PULSE_KEEP_LOG=1: keep the temp dir with the servers' logs.

# The functions run from traps or by name look unreachable to shellcheck.
# shellcheck disable=SC2317
set -u

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
readonly here
# shellcheck source=process.sh
source "$here/process.sh"
readonly stop_timeout=5

pid=""
server_pids=()  # started by this script, in order
bus_pid=""
cmd_pid=""
dir=""      # the servers' runtime, state, home and logs
workdir=""  # set when dir is this script's own, to be removed at its end
again=no
ready=no

# Every server process started on this runtime, also by --again, is listed
# in dir/servers, so that the first with-pulse.sh stops them all.
note_server() {
  server_pids+=("$1")
  echo "$1" >>"$dir/servers"
}

# The newest first; the bus last, as WirePlumber uses it to the end. A
# --again that got its server ready leaves it to the first with-pulse.sh.
stop_servers() {
  local pids=("${server_pids[@]}") i
  if [ "$again" = no ] && [ -n "$dir" ] && [ -f "$dir/servers" ]; then
    mapfile -t pids <"$dir/servers"
  elif [ "$ready" = yes ]; then
    pids=()
  fi
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    stop_process "${pids[i]}"
  done
  server_pids=()
  [ -z "$bus_pid" ] || stop_process "$bus_pid"
  bus_pid=""
}

start_harness pulse stop_servers "$@"
if [ "$1" = --again ]; then
  again=yes
  (($# == 1)) || { echo "usage: with-pulse.sh --again" >&2; exit 2; }
fi

server="${WAVELENGTH_SOUND_SERVER:-}"
if [ -z "$server" ]; then
  if command -v pipewire-pulse >/dev/null 2>&1; then server=pipewire; else server=pulseaudio; fi
fi
case "$server" in
pulseaudio) tools="pulseaudio pactl"; packages="pulseaudio, pulseaudio-utils" ;;
pipewire) tools="pipewire wireplumber pipewire-pulse pw-metadata dbus-daemon pactl"
  packages="pipewire, wireplumber, pipewire-pulse, dbus, pulseaudio-utils" ;;
*) echo "with-pulse.sh: WAVELENGTH_SOUND_SERVER is '$server', not pulseaudio or pipewire" >&2; exit 2 ;;
esac
for tool in $tools; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (Debian packages $packages)"
done

sink=wltest
if [ "$again" = yes ]; then
  dir="$(dirname "${XDG_RUNTIME_DIR:-/nonexistent/runtime}")"
  if [ "${WAVELENGTH_TEST_SINK:-}" != "$sink" ] || [ ! -f "$dir/servers" ]; then
    echo "with-pulse.sh: --again runs only from a command under with-pulse.sh" >&2
    exit 2
  fi
  # What is left of the killed server would hold its sockets.
  mapfile -t earlier <"$dir/servers"
  for earlier_pid in "${earlier[@]}"; do stop_process "$earlier_pid"; done
  : >"$dir/servers"
  # A socket left behind would pass for the new server's, and a pid file
  # for a server that still runs.
  rm -f "$dir/runtime/pipewire-0" "$dir/runtime/pulse/native" "$dir/runtime/pulse/pid"
else
  dir=$(mktemp -d "${TMPDIR:-/tmp}/wl-pulse.XXXXXX") || skip "no temporary directory could be made"
  workdir="$dir"
  chmod 700 "$dir"
  mkdir -m 700 "$dir/runtime" "$dir/home" "$dir/state"
  printf 'autospawn = no\n' > "$dir/client.conf"
  : >"$dir/servers"
fi

# Nothing of the user's own sound setup is read or written: the server's
# runtime, state and home all live in the temporary directory, and clients
# neither find another server nor start one of their own.
export XDG_RUNTIME_DIR="$dir/runtime"
export PIPEWIRE_RUNTIME_DIR="$dir/runtime"
export PULSE_RUNTIME_PATH="$dir/runtime/pulse"
export PULSE_STATE_PATH="$dir/state"
export PULSE_CLIENTCONFIG="$dir/client.conf"
export PULSE_COOKIE="$dir/home/.config/pulse/cookie"
export PULSE_SERVER="unix:$dir/runtime/pulse/native"
unset PULSE_SINK PULSE_SOURCE PIPEWIRE_REMOTE

# Polls "$@" up to 10 s; the servers start in well under a second.
answers_soon() {
  for _ in $(seq 100); do
    timeout 2 "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

last_error() {
  grep -h -E '^E:|\[E\]|error|fail' "$dir"/*.log 2>/dev/null | tail -n 1
}

start_pulseaudio() {
  # As root PulseAudio warns that it is meant for a user session; it still runs.
  HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" pulseaudio -n --daemonize=yes \
    --exit-idle-time=-1 --log-target="file:$dir/pulse.log" \
    --load="module-null-sink sink_name=$sink" --load=module-native-protocol-unix \
    >"$dir/start.log" 2>&1
  local started=$? answered=no
  for _ in $(seq 100); do
    if [ -z "$pid" ] && [ -s "$PULSE_RUNTIME_PATH/pid" ]; then
      pid=$(tr -dc '0-9' < "$PULSE_RUNTIME_PATH/pid")
      note_server "$pid"
    fi
    if timeout 2 pactl info >/dev/null 2>&1; then
      answered=yes
      break
    fi
    [ "$started" -ne 0 ] && break
    sleep 0.1
  done
  local reason
  reason=$(last_error)
  [ "$answered" = yes ] || skip "PulseAudio did not answer within 10 s${reason:+ ($reason)}"
  [ -n "$pid" ] || skip "PulseAudio wrote no pid file"
}

start_pipewire() {
  local config="$dir/home/.config"
  mkdir -p "$config/pipewire/pipewire.conf.d" "$config/wireplumber/main.lua.d" \
    "$config/wireplumber/bluetooth.lua.d"
  # At 44.1 kHz the graph passes the tone's samples through unchanged; at
  # PipeWire's usual 48 kHz resampling moves them by a few LSB.
  cat > "$config/pipewire/pipewire.conf.d/50-wavelength-test.conf" <<'EOF'
context.properties = {
    default.clock.rate          = 44100
    default.clock.allowed-rates = [ 44100 ]
}
EOF
  # The session manager must leave the machine's sound cards, cameras and
  # headsets to the user's own session.
  printf 'alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\nlibcamera_monitor.enabled = false\n' \
    > "$config/wireplumber/main.lua.d/51-wavelength-test.lua"
  printf 'bluez_monitor.enabled = false\n' > "$config/wireplumber/bluetooth.lua.d/51-wavelength-test.lua"

  # WirePlumber needs a session bus; a private one keeps it off the user's.
  # It outlives the servers, so that --again finds it.
  local bus="unix:path=$dir/runtime/bus"
  if [ "$again" = no ]; then
    dbus-daemon --session --address="$bus" --nofork --nopidfile >"$dir/dbus.log" 2>&1 &
    bus_pid=$!
    answers_soon test -S "$dir/runtime/bus" || skip "the private D-Bus session bus did not start"
  fi

  local core
  run_server() {
    HOME="$dir/home" XDG_CONFIG_HOME="$config" XDG_STATE_HOME="$dir/state" \
      DBUS_SESSION_BUS_ADDRESS="$bus" "$1" >"$dir/$1.log" 2>&1 </dev/null &
    note_server $!
  }
  run_server pipewire
  core=$!
  answers_soon test -S "$dir/runtime/pipewire-0" || skip "PipeWire did not start within 10 s ($(last_error))"
  run_server wireplumber
  run_server pipewire-pulse
  local pulse=$!
  answers_soon pactl info || skip "pipewire-pulse did not answer within 10 s ($(last_error))"
  pactl load-module module-null-sink "sink_name=$sink" rate=44100 channels=2 \
    sink_properties=session.suspend-timeout-seconds=0 >/dev/null ||
    skip "pipewire-pulse did not load the null sink $sink"
  local rate
  rate=$(pw-metadata -n settings 0 clock.rate 2>/dev/null | sed -n "s/.*value:'\([0-9]*\)'.*/\1/p")
  [ "$rate" = 44100 ] ||
    fail "PipeWire's graph runs at '${rate:-?}' Hz, not 44100; recordings would not be bit-exact"

  # ALSA's default device reaches PipeWire either through pipewire-alsa,
  # straight to the core, or through the pulse plugin to pipewire-pulse;
  # a test that kills "the server" must kill the one the tone goes through.
  if [ -e /etc/alsa/conf.d/99-pipewire-default.conf ]; then pid=$core; else pid=$pulse; fi
}

"start_$server"

# The null sink passes s16 samples through unchanged only at 100 % and unmuted.
pactl set-default-sink "$sink" && pactl set-sink-volume "$sink" 100% && pactl set-sink-mute "$sink" 0 \
  || skip "the null sink $sink could not be set up"
# PipeWire's default sink is settled by the session manager, so this also
# waits until WirePlumber runs and can link the streams.
answers_soon sh -c "[ \"\$(pactl get-default-sink)\" = $sink ]" ||
  skip "$server did not make $sink the default sink within 10 s ($(last_error))"

if [ "$again" = yes ]; then
  ready=yes
  exit 0
fi
export WAVELENGTH_TEST_SINK="$sink"
export WAVELENGTH_PULSE_PID="$pid"
export WAVELENGTH_SOUND_SERVER="$server"
export WAVELENGTH_PULSE_HARNESS="$here/with-pulse.sh"
run_command "$@"
