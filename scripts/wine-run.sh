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
setarch -R /usr/lib/wine/wine64 "$@"
status=$?
[ "$status" -eq 0 ] || echo "wine-run: $1 ended with status $status" >&2
exit "$status"
