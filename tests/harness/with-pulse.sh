#!/usr/bin/env bash
# with-pulse.sh COMMAND [ARGS...]
# Runs COMMAND against a private sound server whose default sink is a null
# sink named wltest; ALSA's "default" device reaches it. Record what was
# played from "$WAVELENGTH_TEST_SINK.monitor" with parecord.
#
# The server is PipeWire (pipewire, wireplumber and pipewire-pulse) where
# pipewire-pulse is installed, because there installing PulseAudio would
# remove the desktop's PipeWire; PulseAudio everywhere else.
# WAVELENGTH_SOUND_SERVER=pulseaudio or =pipewire overrides the choice.
#
# Exports WAVELENGTH_TEST_SINK, WAVELENGTH_SOUND_SERVER (the server chosen)
# and WAVELENGTH_PULSE_PID: the process that ALSA's default device talks to,
# for tests that kill or stop the server on purpose. Exits with COMMAND's
# code, or 77 when no server could be started.
#
# WITH_PULSE_KEEP_LOG=1: keep the temp dir with the servers' logs.

# The functions run from traps or by name look unreachable to shellcheck.
# shellcheck disable=SC2317
set -u

# shellcheck source=process.sh
source "$(dirname "${BASH_SOURCE[0]}")/process.sh"
readonly stop_timeout=5

pid=""
server_pids=()  # in the order started; stopped in reverse
cmd_pid=""
workdir=""

stop_servers() {
  local i
  for ((i = ${#server_pids[@]} - 1; i >= 0; i--)); do
    stop_process "${server_pids[i]}"
  done
  server_pids=()
}

start_harness pulse stop_servers "$@"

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
workdir=$(mktemp -d "${TMPDIR:-/tmp}/wl-pulse.XXXXXX") || skip "no temporary directory could be made"
chmod 700 "$workdir"
mkdir -m 700 "$workdir/runtime" "$workdir/home" "$workdir/state"
printf 'autospawn = no\n' > "$workdir/client.conf"

# Nothing of the user's own sound setup is read or written: the server's
# runtime, state and home all live in the temporary directory, and clients
# neither find another server nor start one of their own.
export XDG_RUNTIME_DIR="$workdir/runtime"
export PIPEWIRE_RUNTIME_DIR="$workdir/runtime"
export PULSE_RUNTIME_PATH="$workdir/runtime/pulse"
export PULSE_STATE_PATH="$workdir/state"
export PULSE_CLIENTCONFIG="$workdir/client.conf"
export PULSE_COOKIE="$workdir/home/.config/pulse/cookie"
export PULSE_SERVER="unix:$workdir/runtime/pulse/native"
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
  grep -h -E '^E:|\[E\]|error|fail' "$workdir"/*.log 2>/dev/null | tail -n 1
}

start_pulseaudio() {
  # As root PulseAudio warns that it is meant for a user session; it still runs.
  HOME="$workdir/home" XDG_CONFIG_HOME="$workdir/home/.config" pulseaudio -n --daemonize=yes \
    --exit-idle-time=-1 --log-target="file:$workdir/pulse.log" \
    --load="module-null-sink sink_name=$sink" --load=module-native-protocol-unix \
    >"$workdir/start.log" 2>&1
  local started=$? answered=no
  for _ in $(seq 100); do
    if [ -z "$pid" ] && [ -s "$PULSE_RUNTIME_PATH/pid" ]; then
      pid=$(tr -dc '0-9' < "$PULSE_RUNTIME_PATH/pid")
      server_pids=("$pid")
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
  local config="$workdir/home/.config"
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
  local bus="unix:path=$workdir/runtime/bus"
  dbus-daemon --session --address="$bus" --nofork --nopidfile >"$workdir/dbus.log" 2>&1 &
  server_pids+=($!)
  answers_soon test -S "$workdir/runtime/bus" || skip "the private D-Bus session bus did not start"

  local core
  run_server() {
    HOME="$workdir/home" XDG_CONFIG_HOME="$config" XDG_STATE_HOME="$workdir/state" \
      DBUS_SESSION_BUS_ADDRESS="$bus" "$1" >"$workdir/$1.log" 2>&1 </dev/null &
    server_pids+=($!)
  }
  run_server pipewire
  core=$!
  answers_soon test -S "$workdir/runtime/pipewire-0" || skip "PipeWire did not start within 10 s ($(last_error))"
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

export WAVELENGTH_TEST_SINK="$sink"
export WAVELENGTH_PULSE_PID="$pid"
export WAVELENGTH_SOUND_SERVER="$server"
run_command "$@"
