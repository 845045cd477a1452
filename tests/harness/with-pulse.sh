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
# The functions run from traps or by name look unreachable to shellcheck.
# shellcheck disable=SC2317
set -u

if [ $# -eq 0 ]; then
  echo "usage: with-pulse.sh COMMAND [ARGS...]" >&2
  exit 2
fi

skip() {
  echo "skipped, because $*"
  exit 77
}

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
base=$(mktemp -d "${TMPDIR:-/tmp}/wl-pulse.XXXXXX") || skip "no temporary directory could be made"
chmod 700 "$base"
mkdir -m 700 "$base/runtime" "$base/home" "$base/state"
printf 'autospawn = no\n' > "$base/client.conf"

pid=""
server_pids=()  # in the order started; stopped in reverse
cmd_pid=""
# A daemon that is not our child may linger as a zombie until init reaps it;
# that counts as gone.
alive() {
  local state
  state=$(sed -E 's/^[0-9]+ \(.*\) ([A-Za-z]).*/\1/' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}
stop_process() {
  local p="$1"
  if alive "$p"; then
    # A test may have stopped it with SIGSTOP; let it hear the TERM.
    kill -CONT "$p" 2>/dev/null
    kill -TERM "$p" 2>/dev/null
    for _ in $(seq 50); do
      alive "$p" || break
      sleep 0.1
    done
    alive "$p" && kill -KILL "$p" 2>/dev/null
  fi
  # Our own children must be reaped; wait refuses the others harmlessly.
  wait "$p" 2>/dev/null
}
cleanup() {
  local i
  for ((i = ${#server_pids[@]} - 1; i >= 0; i--)); do
    stop_process "${server_pids[i]}"
  done
  server_pids=()
  rm -rf "$base"
}
on_signal() {
  trap - INT TERM
  [ -n "$cmd_pid" ] && alive "$cmd_pid" && kill -TERM "$cmd_pid" 2>/dev/null
  exit "$1"
}
trap cleanup EXIT
trap 'on_signal 130' INT
trap 'on_signal 143' TERM

# Nothing of the user's own sound setup is read or written: the server's
# runtime, state and home all live in the temporary directory, and clients
# neither find another server nor start one of their own.
export XDG_RUNTIME_DIR="$base/runtime"
export PIPEWIRE_RUNTIME_DIR="$base/runtime"
export PULSE_RUNTIME_PATH="$base/runtime/pulse"
export PULSE_STATE_PATH="$base/state"
export PULSE_CLIENTCONFIG="$base/client.conf"
export PULSE_COOKIE="$base/home/.config/pulse/cookie"
export PULSE_SERVER="unix:$base/runtime/pulse/native"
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
  grep -h -E '^E:|\[E\]|error|fail' "$base"/*.log 2>/dev/null | tail -n 1
}

start_pulseaudio() {
  # As root PulseAudio warns that it is meant for a user session; it still runs.
  HOME="$base/home" XDG_CONFIG_HOME="$base/home/.config" pulseaudio -n --daemonize=yes \
    --exit-idle-time=-1 --log-target="file:$base/pulse.log" \
    --load="module-null-sink sink_name=$sink" --load=module-native-protocol-unix \
    >"$base/start.log" 2>&1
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
  local config="$base/home/.config"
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
  local bus="unix:path=$base/runtime/bus"
  dbus-daemon --session --address="$bus" --nofork --nopidfile >"$base/dbus.log" 2>&1 &
  server_pids+=($!)
  answers_soon test -S "$base/runtime/bus" || skip "the private D-Bus session bus did not start"

  local core
  run_server() {
    HOME="$base/home" XDG_CONFIG_HOME="$config" XDG_STATE_HOME="$base/state" \
      DBUS_SESSION_BUS_ADDRESS="$bus" "$1" >"$base/$1.log" 2>&1 </dev/null &
    server_pids+=($!)
  }
  run_server pipewire
  core=$!
  answers_soon test -S "$base/runtime/pipewire-0" || skip "PipeWire did not start within 10 s ($(last_error))"
  run_server wireplumber
  run_server pipewire-pulse
  local pulse=$!
  answers_soon pactl info || skip "pipewire-pulse did not answer within 10 s ($(last_error))"
  pactl load-module module-null-sink "sink_name=$sink" rate=44100 channels=2 \
    sink_properties=session.suspend-timeout-seconds=0 >/dev/null ||
    skip "pipewire-pulse did not load the null sink $sink"
  local rate
  rate=$(pw-metadata -n settings 0 clock.rate 2>/dev/null | sed -n "s/.*value:'\([0-9]*\)'.*/\1/p")
  if [ "$rate" != 44100 ]; then
    echo "with-pulse.sh: PipeWire's graph runs at '${rate:-?}' Hz, not 44100; recordings would not be bit-exact" >&2
    exit 1
  fi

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

# In the background so that a signal reaches our trap at once; stdin stays the caller's.
"$@" <&0 &
cmd_pid=$!
wait "$cmd_pid"
status=$?
cmd_pid=""
exit $status
