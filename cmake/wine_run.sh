#!/usr/bin/env bash
# Runs a Windows program under wine: the emulator of the cross build's tests.
#   cmake/wine_run.sh [--lf] PROGRAM.exe ARGS...
# The wine prefix is the caller's WINEPREFIX (scripts/windows.sh makes one
# in build-windows/). With --lf the program's standard output and error are
# passed on with LF line ends, as a Linux run writes them (a Windows program
# writes CR LF to the console), and its exit status is kept.
set -uo pipefail
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ "${1:-}" != --lf ]; then
  exec wine "$@"
fi
shift
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
status=0
wine "$@" >"$dir/out" 2>"$dir/err" </dev/null || status=$?
sed 's/\r$//' "$dir/out"
sed 's/\r$//' "$dir/err" >&2
exit "$status"
