#!/usr/bin/env bash
# How the time of a run grows over a page of tag openers that never close.
# Each '<a' is a candidate that reads on to the next '>' (here: the end of the
# page) looking for a later href=", and the longest-match scanner starts over at
# every '<': the time grows with the square of such a span. Real pages close
# their tags within a few hundred bytes; this measures the hostile case.
#   bench/openers.sh [path-to-pelmo]      (default: build/pelmo)
set -euo pipefail
cd "$(dirname "$0")/.."
pelmo="$(realpath "${1:-build/pelmo}")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for kb in 50 100 200 400; do
  mkdir -p "$work/$kb/web"
  python3 - "$work/$kb/web/index.htm" "$kb" <<'PY'
import sys
opener = "<a title=x " + "y" * 88
text = opener * (int(sys.argv[2]) * 1024 // len(opener))
open(sys.argv[1], "w").write(text)
PY
  start=$(date +%s.%N)
  (cd "$work/$kb" && "$pelmo" web/index.htm out >/dev/null) || true
  end=$(date +%s.%N)
  printf '%4d KB of unclosed openers: %.2f s\n' "$kb" "$(echo "$end - $start" | bc)"
done
