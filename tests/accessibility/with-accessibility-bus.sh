#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# with-accessibility-bus.sh COMMAND [ARGS...]
# Runs COMMAND in a private D-Bus session with the AT-SPI bus and registry
# started, as a desktop with a screen reader has them. Exits 77 when they
# can't be had.
set -u
# shellcheck source=../harness/process.sh
source "$(dirname "${BASH_SOURCE[0]}")/../harness/process.sh"
command -v dbus-run-session >/dev/null 2>&1 || skip "dbus-run-session is not installed (Debian package dbus)"
[ -x /usr/libexec/at-spi-bus-launcher ] || skip "the AT-SPI bus is not installed (Debian package at-spi2-core)"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "pyatspi is not installed (Debian package python3-pyatspi)"
# Settings live in memory for the session: a screen reader sets the toolkit's
# accessibility switch, which would otherwise stay on in the user's own
# settings, and a switch left on there must not reach the test.
export GSETTINGS_BACKEND=memory
exec dbus-run-session -- "$@"
