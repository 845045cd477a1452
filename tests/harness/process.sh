# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the harness scripts: how they watch and stop processes, how a
# signal to the script reaches the command it runs, and how they skip or
# fail. The sourcing script sets cmd_pid, stop_timeout and workdir, and calls
# start_harness with the function that stops its server. Where its server
# writes logs worth showing on a skip or a failure, it also sets log_title
# and log_files (paths inside workdir; a glob may stand for several).
# shellcheck shell=bash
# Those variables are the sourcing script's.
# shellcheck disable=SC2154

# A process that ended is a zombie until reaped; that counts as gone.
alive() {
    local state
    [[ -n "$1" ]] || return 1
    state="$(sed -E 's/^[0-9]+ \(.*\) ([A-Za-z]).*/\1/' "/proc/$1/stat" 2>/dev/null)" || return 1
    [[ -n "$state" && "$state" != Z && "$state" != X ]]
}

# Waits up to $2 seconds for $1 to end.
wait_gone() {
    local pid="$1" deadline=$((SECONDS + $2))
    while alive "$pid" && ((SECONDS < deadline)); do
        sleep 0.1
    done
    ! alive "$pid"
}

# Waits up to 10 seconds, while process $2 runs, until file $1 has something in it.
wait_for_output() {
    local file="$1" pid="$2" deadline=$((SECONDS + 10))
    while [[ ! -s "$file" ]] && alive "$pid" && ((SECONDS < deadline)); do
        sleep 0.05
    done
    [[ -s "$file" ]]
}

# Starts a private session bus on a socket in runtime directory $1 and exports
# DBUS_SESSION_BUS_ADDRESS; its process is session_bus_pid, for the sourcing
# script to stop. Skips when the bus does not start.
start_session_bus() {
    dbus-daemon --session --nofork --address="unix:path=$1/bus" --print-address=1 \
        >"$workdir/session-bus.address" 2>"$workdir/session-bus.log" &
    session_bus_pid=$!
    wait_for_output "$workdir/session-bus.address" "$session_bus_pid" || skip "the private session bus did not start"
    DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$workdir/session-bus.address")"
    export DBUS_SESSION_BUS_ADDRESS
}

# Stops $1: TERM, then KILL once $2 seconds (default stop_timeout) have
# passed; reaps it when it is our child.
stop_process() {
    local pid="$1" timeout="${2:-$stop_timeout}"
    if alive "$pid"; then
        # A test may have stopped it with SIGSTOP; let it hear the TERM.
        kill -CONT "$pid" 2>/dev/null
        kill -TERM "$pid" 2>/dev/null
        if ! wait_gone "$pid" "$timeout"; then
            kill -KILL "$pid" 2>/dev/null
            wait_gone "$pid" 5
        fi
    fi
    # wait refuses a process that is not our child, harmlessly.
    wait "$pid" 2>/dev/null
}

# A client that finds no speech-dispatcher starts one ("speech-dispatcher
# --spawn", as libspeechd does when the lab's voice starts), which lives on
# for seconds after its last client has gone, its output modules with it.
# Stops those of the private runtime directory $1, by process id: a server
# or module whose XDG_RUNTIME_DIR is $1, started within the session.
stop_spawned_speech_dispatchers() {
    local runtime="$1" dir name pid spawned_servers=() spawned_modules=()
    [[ -n "$runtime" ]] || return 0
    for dir in /proc/[0-9]*; do
        name="$(cat "$dir/comm" 2>/dev/null)" || continue
        [[ "$name" == speech-dispatch || "$name" == sd_* ]] || continue
        { tr '\0' '\n' <"$dir/environ"; } 2>/dev/null | grep -qxF "XDG_RUNTIME_DIR=$runtime" || continue
        pid="${dir#/proc/}"
        if [[ "$name" == speech-dispatch ]]; then
            spawned_servers+=("$pid")
        else
            spawned_modules+=("$pid")
        fi
    done
    # A server stops its own modules; any left over go after it.
    for pid in "${spawned_servers[@]}"; do
        stop_process "$pid" 5
    done
    for pid in "${spawned_modules[@]}"; do
        stop_process "$pid" 5
    done
}

# The last lines of the server's logs, on stderr.
log_tail() {
    [[ -n "${workdir:-}" && -n "${log_title:-}" ]] || return 0
    local pattern file files=()
    for pattern in "${log_files[@]}"; do
        # Unquoted, so that a glob expands.
        for file in "$workdir"/$pattern; do
            [[ -f "$file" ]] && files+=("$file")
        done
    done
    ((${#files[@]})) || return 0
    echo "--- last lines of $log_title ---" >&2
    tail -n 15 "${files[@]}" >&2
}

# What is missing to run the command: exits with ctest's SKIP_RETURN_CODE.
skip() {
    echo "skipped, because $*"
    log_tail
    exit 77
}

fail() {
    echo "with-$harness_name.sh: $*" >&2
    log_tail
    exit 1
}

# Runs the command and exits with its code. In the background, so that a
# signal reaches our trap at once; stdin stays the caller's.
run_command() {
    "$@" <&0 &
    cmd_pid=$!
    wait "$cmd_pid"
    local rc=$?
    cmd_pid=""
    exit "$rc"
}

# A child that is signalled between fork and exec still runs our traps;
# only the script itself may stop its server or remove its temp dir.
in_main_shell() {
    [[ "$BASHPID" == "$$" ]]
}

# Passes the signal on to the command, waits for it within stop_timeout,
# then cleans up and exits with $2.
on_signal() {
    local signal="$1" code="$2"
    in_main_shell || exit "$code"
    trap - INT TERM HUP
    # A command started with & ignores SIGINT, so it gets TERM instead.
    [[ "$signal" == INT ]] && signal=TERM
    if alive "$cmd_pid"; then
        kill "-$signal" "$cmd_pid" 2>/dev/null
        if ! wait_gone "$cmd_pid" "$stop_timeout"; then
            kill -KILL "$cmd_pid" 2>/dev/null
        fi
    fi
    cleanup
    exit "$code"
}

# Stops the server and removes the temp dir, unless the script's
# WITH_<NAME>_KEEP_LOG=1 keeps it for the server's log.
cleanup() {
    in_main_shell || return 0
    "$harness_stop"
    if [[ -n "${workdir:-}" ]]; then
        local keep="WITH_${harness_name^^}_KEEP_LOG"
        keep="${keep//-/_}"
        if [[ "${!keep:-0}" == 1 ]]; then
            echo "with-$harness_name.sh: kept $workdir" >&2
        else
            rm -rf "$workdir"
        fi
        workdir=""
    fi
}

# start_harness NAME STOP "$@": NAME is the script's, as in with-NAME.sh;
# traps exit and the usual signals, and refuses to run without a command.
start_harness() {
    harness_name="$1"
    harness_stop="$2"
    shift 2
    trap cleanup EXIT
    trap 'on_signal INT 130' INT
    trap 'on_signal TERM 143' TERM
    trap 'on_signal HUP 129' HUP
    if (($# == 0)); then
        echo "usage: with-$harness_name.sh COMMAND [ARGS...]" >&2
        exit 2
    fi
}
