#!/usr/bin/env bash
# How the time of a run grows over pages of tag openers that never close.
# Every opener ('<a', '<img', '</a', '<!--ms', ...) is a candidate that reads
# on to the tag's '>' (here: the end of the page) for its attribute; the
# scanner looks at such a stretch once and answers every later opener in it
# from what it learnt, so the time must grow with the page, not its square.
# For each kind of page: the best of five runs at 1 MB and at 2 MB, and the
# ratio of the two, which must stay at or below 2.2 (1 MB in under 1 s).
#   bench/openers.sh [path-to-pelmo]      (default: build/pelmo)
set -euo pipefail
cd "$(dirname "$0")/.."
pelmo="$(realpath "${1:-build/pelmo}")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Seconds of the best of five runs over the page of one kind and size.
best_of_five() {
  local dir="$work/$1-$2" best=""
  mkdir -p "$dir/web"
  python3 - "$dir/web/index.htm" "$1" "$2" <<'PY'
import sys
pieces = {
    "anchors": "<a title=x " + "y" * 88,
    "mixed": '<a x <img y <body z </a w <meta name="microsoft q <!--ms r <frame s '
             '<link rel="stylesheet" t <iframe u <object v <bgsound w <ilayer x ',
    "lines": "<a x\n<img \xe9 ",
    "applets": "<applet x </applet y ",
    "attributes": '<img src="i.gif" <a x ',
}
piece = pieces[sys.argv[2]]
size = int(sys.argv[3]) << 20
open(sys.argv[1], "w", encoding="latin-1").write(piece * (size // len(piece)))
PY
  for _ in 1 2 3 4 5; do
    rm -rf "$dir/out"
    local start end
    start=$(date +%s.%N)
    (cd "$dir" && "$pelmo" web/index.htm out >/dev/null) || true
    end=$(date +%s.%N)
    best=$(echo "$end - $start" | bc | awk -v b="$best" '{ print (b == "" || $1 < b) ? $1 : b }')
  done
  echo "$best"
}

status=0
printf '%-11s %8s %8s %7s\n' page "1 MB" "2 MB" ratio
for kind in anchors mixed lines applets attributes; do
  one=$(best_of_five "$kind" 1)
  two=$(best_of_five "$kind" 2)
  ratio=$(echo "$two / $one" | bc -l)
  verdict=$(awk -v r="$ratio" -v t="$one" 'BEGIN { print (r <= 2.2 && t < 1) ? "ok" : "MISS" }')
  [ "$verdict" = ok ] || status=1
  printf '%-11s %7.3fs %7.3fs %7.2f  %s\n' "$kind" "$one" "$two" "$ratio" "$verdict"
done
exit "$status"
