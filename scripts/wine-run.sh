#!/usr/bin/env bash
# CTest's emulator for the Windows build: runs a Windows console program under
# Wine in the given prefix, with no display and no Wine diagnostics. A failure
# says its exit status, so that a program that never started shows as such.
# Usage: wine-run.sh <prefix> <program.exe> [argument...]
set -uo pipefail
export WINEPREFIX="$1"
shift
export WINEDEBUG=-all DISPLAY= WAYLAND_DISPLAY=
# Debian's Wine has no preloader to reserve the fixed addresses Wine maps
# (the shared user data at 0x7ffe0000): with the layout randomised, about one
# start in a few thousand fails before the program runs ("failed to map the
# shared user data"). A fixed layout leaves those addresses free.
#
# The program's output goes through files, read once it has ended: Wine starts
# a console host beside each console child, which inherits the streams, and
# one whose child was ended before it attached never ends (until the Wine
# server does), so a pipe could stay open long after the program is gone.
out="$(mktemp)"
err="$(mktemp)"
trap 'rm -f "$out" "$err"' EXIT
setarch -R /usr/lib/wine/wine64 "$@" >"$out" 2>"$err"
status=$?
cat "$out"
cat "$err" >&2
[ "$status" -eq 0 ] || echo "wine-run: $1 ended with status $status" >&2
exit "$status"
