#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# run_qtest.sh PROGRAM.exe LOG [TEST FUNCTIONS...]
# Runs a Qt Test program under Wine and prints its log. Qt Test on Windows
# writes its results to the debugger's output unless a console is attached,
# which Wine's pipes are not, so the log goes through a file.
program="$1"
log="$2"
shift 2
rm -f "$log"
wine "$program" -o "$log,txt" "$@"
status=$?
[ -f "$log" ] && cat "$log"
exit "$status"
