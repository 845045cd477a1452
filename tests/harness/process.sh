# Sourced by the harness scripts: how they watch and stop processes, and how
# a signal to the script reaches the command it runs. The sourcing script
# sets cmd_pid, stop_timeout and workdir, and calls start_harness with the
# function that stops its server.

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

# Stops $1: TERM, then KILL once stop_timeout has passed; reaps it.
stop_process() {
    local pid="$1"
    if alive "$pid"; then
        kill -TERM "$pid" 2>/dev/null
        if ! wait_gone "$pid" "$stop_timeout"; then
            kill -KILL "$pid" 2>/dev/null
            wait_gone "$pid" 5
        fi
    fi
    wait "$pid" 2>/dev/null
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
        if [[ "${!keep:-0}" == 1 ]]; then
            echo "with-$harness_name.sh: kept $workdir" >&2
        else
            rm -rf "$workdir"
        fi
        workdir=""
    fi
}

# start_harness NAME STOP "$@": traps exit and the usual signals, and
# refuses to run without a command.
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
