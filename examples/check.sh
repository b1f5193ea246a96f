#!/usr/bin/env bash
# Runs pelmo on a copy of the example web as the README shows it and compares
# the output tree, standard output and the log with examples/expected/ byte for
# byte; standard error must stay empty and the exit status be 1. The README's
# transcript must equal the expected standard output (read as Windows-1252, the
# code page of the example's pages).
#   examples/check.sh PELMO            compare
#   examples/check.sh PELMO --update   rewrite examples/expected/ from this run
set -euo pipefail
pelmo=$(realpath "$1")
mode=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
expected=$here/expected
readme=$here/../README.md
if [ "$mode" != --update ] && [ ! -d "$expected" ]; then
  echo "SKIP: no expected output checked in yet (examples/check.sh PELMO --update)"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -R "$here/web" "$work/web"
cd "$work"
status=0
"$pelmo" web/index.html web-out >console.txt 2>stderr.txt || status=$?

failed=0
fail() { echo "FAIL: $*"; failed=1; }
[ "$status" -eq 1 ] || fail "exit status $status, expected 1"
[ ! -s stderr.txt ] || { fail "standard error is not empty:"; cat stderr.txt; }

if [ "$mode" = --update ]; then
  rm -rf "$expected"
  mkdir -p "$expected"
  cp -R web-out "$expected/web-out"
  cp console.txt pelmo_log.log "$expected/"
  echo "updated $expected"
  exit "$failed"
fi

diff -r web-out "$expected/web-out" || fail "output tree differs from examples/expected/web-out"
cmp console.txt "$expected/console.txt" || { diff console.txt "$expected/console.txt" | cat -v; fail "standard output differs"; }
cmp pelmo_log.log "$expected/pelmo_log.log" || { diff pelmo_log.log "$expected/pelmo_log.log" | cat -v; fail "log differs"; }

# The transcript sits between the two marker comments, after its command line.
sed -n '/<!-- example transcript: begin -->/,/<!-- example transcript: end -->/p' "$readme" \
  | sed '1,3d;$d' | sed '$d' >readme_transcript.txt
iconv -f CP1252 -t UTF-8 "$expected/console.txt" >console.utf8.txt
cmp readme_transcript.txt console.utf8.txt \
  || { diff readme_transcript.txt console.utf8.txt; fail "the README transcript is stale"; }

[ "$failed" -eq 0 ] && echo "example web: tree, console and log as expected"
exit "$failed"
