#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# with-speech-dispatcher.sh COMMAND [ARGS...]
#
# Runs COMMAND against a private speech-dispatcher whose only output module
# writes down what it is asked to say instead of speaking it, and exits with
# COMMAND's exit code. Every utterance, when it starts, becomes one line
#   <unix time in seconds, with milliseconds> <text>
# in the file WAVELENGTH_SPEECH_LOG (the text exactly as the client sent it,
# UTF-8), and one line
#   <unix time in seconds, with milliseconds> <language>
# in WAVELENGTH_SPEECH_LANGUAGE_LOG. Both are in the temp dir unless
# WAVELENGTH_SPEECH_LOG is already set (the language log then lies beside it,
# with ".language" added).
#
# WAVELENGTH_SPEECH_SECONDS (default 0): how long each utterance goes on
# "speaking" after it is written down; one whose text ends in " [held]" goes
# on until it is cancelled (ten minutes at most). An utterance that is
# cancelled is still written down, at its start; its client hears CANCEL
# instead of END.
#
# SPEECHD_ADDRESS points libspeechd (Qt's speech plugin, spd-say) and
# python3-speechd (Orca) at the private server, and SPEECHD_CMD at a command
# that refuses, so that no client ever autospawns the system's
# speech-dispatcher. WAVELENGTH_SPEECH_DISPATCHER_PID is the server's process.
#
# When speech-dispatcher, its generic module or its ALSA output is missing it
# prints "skipped, because <reason>" and exits 77.
#
# WITH_SPEECH_DISPATCHER_START_TIMEOUT: seconds to wait for the server (default 10).
# WITH_SPEECH_DISPATCHER_KEEP_LOG=1: keep the temp dir with the server's logs.

# The functions run from traps look unreachable to shellcheck.
# shellcheck disable=SC2317
set -u

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
readonly here
# shellcheck source=process.sh
source "$here/process.sh"
readonly start_timeout="${WITH_SPEECH_DISPATCHER_START_TIMEOUT:-10}"
readonly stop_timeout=10
readonly seconds="${WAVELENGTH_SPEECH_SECONDS:-0}"

server_pid=""
cmd_pid=""
workdir=""
readonly log_title="the speech-dispatcher logs"
readonly log_files=(server.out "log/*.log")

stop_server() {
    [[ -n "$server_pid" ]] || return 0
    stop_process "$server_pid"
    server_pid=""
}

start_harness speech-dispatcher stop_server "$@"

[[ "$seconds" =~ ^[0-9]+([.][0-9]+)?$ ]] ||
    { echo "with-speech-dispatcher.sh: WAVELENGTH_SPEECH_SECONDS is '$seconds', not a number of seconds" >&2; exit 2; }
server="$(command -v speech-dispatcher)" || skip "speech-dispatcher is not installed (Debian package speech-dispatcher)"
modules=""
for dir in /usr/lib/speech-dispatcher-modules /usr/libexec/speech-dispatcher-modules \
           "/usr/lib/$(uname -m)-linux-gnu/speech-dispatcher-modules"; do
    [[ -x "$dir/sd_generic" ]] && { modules="$dir"; break; }
done
[[ -n "$modules" ]] || skip "speech-dispatcher's generic output module sd_generic is not installed"
# An output module must open an audio device even when it plays nothing;
# ALSA's null device needs no sound card and no sound server.
compgen -G "/usr/lib/*/speech-dispatcher/spd_alsa.so" >/dev/null ||
    skip "speech-dispatcher's ALSA output is not installed (speech-dispatcher-audio-plugins)"
refuse="$(type -P false)" || skip "there is no false command to refuse autospawning with"

workdir="$(mktemp -d "${TMPDIR:-/tmp}/with-speechd.XXXXXX")" || skip "no temp dir could be made"
mkdir -p "$workdir/conf/modules" "$workdir/home" "$workdir/runtime" "$workdir/log"
chmod 700 "$workdir/runtime"
socket="$workdir/speechd.sock"
# sun_path holds 108 bytes.
((${#socket} < 100)) || fail "the socket path $socket is too long for a unix socket; set a shorter TMPDIR"

speech_log="${WAVELENGTH_SPEECH_LOG:-$workdir/speech.log}"
[[ "$speech_log" == /* ]] || speech_log="$PWD/$speech_log"
: >>"$speech_log" || fail "the speech log $speech_log cannot be written"
language_log="$speech_log.language"
: >>"$language_log" || fail "the language log $language_log cannot be written"

# Nothing of the user's own configuration is read: the server is given its
# own configuration directory and home. Without AddModule lines it would
# load every module installed, the speaking ones too.
cat >"$workdir/conf/speechd.conf" <<'EOF'
LogLevel 3
AudioOutputMethod "alsa"
AudioALSADevice "null"
AddModule "record" "sd_generic" "record.conf"
DefaultModule record
EOF

# The generic module cuts a text at a divider followed by a space (by
# default "."), and each piece runs the command on its own; the control
# character below never comes in a text, so a text stays one line. It quotes
# only single quotes in $DATA (as '\''), so $DATA stands inside single
# quotes, where the shell changes nothing. Texts in a language it has no
# line for are recoded to ISO-8859-1, Cyrillic becoming "?"; a client's
# language comes from its locale, "c" under LANG=C. The file names come from the
# environment, so that no path needs quoting here. The generic module kills
# the command's process group to cancel it, the sleep included.
{
    cat <<'EOF'
GenericExecuteSynth "t=$(date +%s.%3N); printf '%s %s\\n' \"$t\" '$DATA' >>\"$WAVELENGTH_SPEECH_LOG\"; printf '%s %s\\n' \"$t\" '$LANGUAGE' >>\"$WAVELENGTH_SPEECH_LANGUAGE_LOG\"; d=\"$WAVELENGTH_SPEECH_SECONDS\"; case '$DATA' in *' [held]') d=600;; esac; sleep \"$d\""
GenericMaxChunkLength 100000
GenericLanguage "ru" "ru" "utf-8"
GenericLanguage "uk" "uk" "utf-8"
GenericLanguage "be" "be" "utf-8"
GenericLanguage "en" "en" "utf-8"
GenericLanguage "c" "c" "utf-8"
GenericLanguage "de" "de" "utf-8"
GenericLanguage "fr" "fr" "utf-8"
GenericLanguage "es" "es" "utf-8"
AddVoice "ru" "MALE1" "record-ru"
AddVoice "en" "MALE1" "record-en"
DefaultVoice "record-en"
EOF
    printf 'GenericDelimiters "\x01"\n'
} >"$workdir/conf/modules/record.conf"

HOME="$workdir/home" XDG_CONFIG_HOME="$workdir/home/.config" XDG_CACHE_HOME="$workdir/home/.cache" \
    XDG_RUNTIME_DIR="$workdir/runtime" WAVELENGTH_SPEECH_LOG="$speech_log" \
    WAVELENGTH_SPEECH_LANGUAGE_LOG="$language_log" WAVELENGTH_SPEECH_SECONDS="$seconds" \
    "$server" --run-single --timeout 0 --config-dir "$workdir/conf" --module-dir "$modules" \
    --communication-method unix_socket --socket-path "$socket" --pid-file "$workdir/speechd.pid" \
    --log-dir "$workdir/log" </dev/null >"$workdir/server.out" 2>&1 &
server_pid=$!

deadline=$((SECONDS + start_timeout))
# The server makes its socket once its output module is up.
until [[ -S "$socket" ]]; do
    alive "$server_pid" || { wait "$server_pid" 2>/dev/null; server_pid=""; fail "speech-dispatcher exited at start"; }
    ((SECONDS < deadline)) || fail "speech-dispatcher did not listen on $socket within ${start_timeout}s"
    sleep 0.05
done

export SPEECHD_ADDRESS="unix_socket:$socket"
export SPEECHD_CMD="$refuse"
export WAVELENGTH_SPEECH_LOG="$speech_log"
export WAVELENGTH_SPEECH_LANGUAGE_LOG="$language_log"
export WAVELENGTH_SPEECH_DISPATCHER_PID="$server_pid"
run_command "$@"
