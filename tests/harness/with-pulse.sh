#!/usr/bin/env bash
# with-pulse.sh COMMAND [ARGS...]
# Runs COMMAND against a private PulseAudio server whose default sink is a
# null sink named wltest; ALSA's "default" device reaches it through the
# pulse plugin. Record what was played from "$WAVELENGTH_TEST_SINK.monitor".
# Exports WAVELENGTH_TEST_SINK and WAVELENGTH_PULSE_PID (for tests that stop
# the server on purpose). Exits with COMMAND's code, or 77 when no server
# could be started.
set -u

if [ $# -eq 0 ]; then
  echo "usage: with-pulse.sh COMMAND [ARGS...]" >&2
  exit 2
fi

skip() {
  echo "skipped, because $*"
  exit 77
}

for tool in pulseaudio pactl; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (Debian packages pulseaudio, pulseaudio-utils)"
done

sink=wltest
base=$(mktemp -d "${TMPDIR:-/tmp}/wl-pulse.XXXXXX") || skip "no temporary directory could be made"
chmod 700 "$base"
mkdir -m 700 "$base/runtime" "$base/home" "$base/state"
printf 'autospawn = no\n' > "$base/client.conf"

pid=""
# The daemon is not our child, so once dead it may linger as a zombie until
# init reaps it; that counts as gone.
alive() {
  local state
  state=$(sed -E 's/^[0-9]+ \(.*\) ([A-Za-z]).*/\1/' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}
stop_server() {
  if [ -n "$pid" ] && alive "$pid"; then
    # A test may have stopped it with SIGSTOP; let it hear the TERM.
    kill -CONT "$pid" 2>/dev/null
    kill -TERM "$pid" 2>/dev/null
    for _ in $(seq 50); do
      alive "$pid" || break
      sleep 0.1
    done
    alive "$pid" && kill -KILL "$pid" 2>/dev/null
  fi
  pid=""
}
cleanup() {
  stop_server
  rm -rf "$base"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Nothing of the user's own sound setup is read or written: the server's
# runtime, state and home all live in the temporary directory, and clients
# neither find another server nor start one of their own.
export XDG_RUNTIME_DIR="$base/runtime"
export PULSE_RUNTIME_PATH="$base/runtime/pulse"
export PULSE_STATE_PATH="$base/state"
export PULSE_CLIENTCONFIG="$base/client.conf"
export PULSE_COOKIE="$base/home/.config/pulse/cookie"
export PULSE_SERVER="unix:$base/runtime/pulse/native"
unset PULSE_SINK PULSE_SOURCE

# As root PulseAudio warns that it is meant for a user session; it still runs.
HOME="$base/home" XDG_CONFIG_HOME="$base/home/.config" pulseaudio -n --daemonize=yes \
  --exit-idle-time=-1 --log-target="file:$base/pulse.log" \
  --load="module-null-sink sink_name=$sink" --load=module-native-protocol-unix \
  >"$base/start.log" 2>&1
started=$?

answered=no
for _ in $(seq 100); do
  if [ -z "$pid" ] && [ -s "$PULSE_RUNTIME_PATH/pid" ]; then
    pid=$(tr -dc '0-9' < "$PULSE_RUNTIME_PATH/pid")
  fi
  if timeout 2 pactl info >/dev/null 2>&1; then
    answered=yes
    break
  fi
  [ $started -ne 0 ] && break
  sleep 0.1
done
if [ "$answered" != yes ]; then
  reason=$(grep -h -E '^E:|error|fail' "$base/pulse.log" "$base/start.log" 2>/dev/null | tail -n 1)
  skip "PulseAudio did not answer within 10 s${reason:+ ($reason)}"
fi
[ -n "$pid" ] || skip "PulseAudio wrote no pid file"

# The null sink passes s16 samples through unchanged only at 100 % and unmuted.
pactl set-default-sink "$sink" && pactl set-sink-volume "$sink" 100% && pactl set-sink-mute "$sink" 0 \
  || skip "the null sink $sink could not be set up"

export WAVELENGTH_TEST_SINK="$sink"
export WAVELENGTH_PULSE_PID="$pid"

"$@"
status=$?
exit $status
