#!/usr/bin/env bash
# Runs the whole benchmark in one go: builds pelmo and the bench programs,
# generates the webs, times on each web, side by side with hyperfine,
#   pelmo first   a run into an empty target
#   pelmo second  a run over the target of a first run (nothing to write)
#   cp -r         a copy of the whole web
#   floor         bench/floor.cc: read and write each HTML file, LF to CR LF
#   minify-html   bench/minify.js over the same HTML files, where installed
#   pelmo first, one thread   the first run with -threads 1
# then, on the webs judged, first runs on two cores (taskset) with one thread
# and with two, measures pelmo's peak memory (/usr/bin/time -v, one thread and
# the default), runs the scanner's throughput benchmark and prints the ratios
# against their targets.
#
#   bench/run.sh [--scale F] [--runs N] [--webs LIST] [--build DIR] [--no-scanner]
#
#   --scale F     page counts of the generated webs times F (default 1; 0.1 for a quick look)
#   --runs N      timed runs per command (default 5); medians are reported
#   --webs LIST   comma-separated, from medium,many,10k,deep,judged-medium,judged-many,
#                 twiceasloud,sportcartoons,hermitaudio (default: all; the judged webs only
#                 where ../shared/bench exists, the corpus webs where ../shared/corpus does)
#   --build DIR   build and work directory (default build-bench in the repository)
#   --no-scanner  leave out the scanner's throughput benchmark
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
scale=1
runs=5
webs=""
build="$repo/build-bench"
scanner=1
while [ $# -gt 0 ]; do
  case "$1" in
    --scale) scale="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --webs) webs="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --no-scanner) scanner=0; shift ;;
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
corpus="$repo/../shared/corpus"
judged="$repo/../shared/bench"
if [ -z "$webs" ]; then
  webs="medium,many,10k,deep"
  [ -f "$judged/gen_corpus.py" ] && webs="$webs,judged-medium,judged-many"
  [ -d "$corpus" ] && webs="$webs,twiceasloud,sportcartoons,hermitaudio"
fi

for tool in hyperfine /usr/bin/time python3 cmake ninja; do
  command -v "$tool" >/dev/null || {
    echo "run.sh: $tool is missing (apt-get install hyperfine time python3 cmake ninja-build)" >&2
    exit 2
  }
done
# minify-html is optional: npm install --prefix "$build/node" @minify-html/node
export NODE_PATH="$build/node/node_modules${NODE_PATH:+:$NODE_PATH}"
minify=0
if command -v node >/dev/null && node -e 'require("@minify-html/node")' 2>/dev/null; then
  minify=1
else
  echo "note: minify-html not installed; its column stays empty (see bench/README.md)"
fi

echo "== build ($build)"
# The working tree as it is; a fresh cache, so that every option has the
# default of the CMake files in that tree (a stale cache can keep an old one).
if git -C "$repo" rev-parse --git-dir >/dev/null 2>&1; then
  echo "source: $(git -C "$repo" log -1 --format='%h %s')" \
       "$(git -C "$repo" diff --quiet HEAD -- . ':!bench' 2>/dev/null || echo '(with uncommitted changes)')"
fi
rm -f "$build/CMakeCache.txt"
cmake -S "$repo" -B "$build" -G Ninja -DPELMO_BENCH=ON -DPELMO_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" pelmo pelmo_floor pelmo_scanner_bench >/dev/null
pelmo="$build/pelmo"
floor="$build/bench/pelmo_floor"

work="$build/work"
results="$work/results"
rm -rf "$results"
mkdir -p "$work/webs" "$results"

echo "== webs (scale $scale)"
generated=""
for w in medium many 10k deep; do
  case ",$webs," in *",$w,"*) generated="${generated:+$generated,}$w" ;; esac
done
[ -n "$generated" ] && python3 "$repo/bench/gen_webs.py" "$work/webs" --scale "$scale" --only "$generated"
# The webs the project is judged on, with their own floor (text mode, over the
# list of HTML files that their generator writes), always at full scale.
for w in medium many; do
  case ",$webs," in
    *",judged-$w,"*)
      [ -f "$work/webs/judged-$w.list" ] ||
        python3 "$judged/gen_corpus.py" "$work/webs/judged-$w" --preset "$w" >/dev/null
      [ -x "$work/judged-floor" ] || cc -O2 -o "$work/judged-floor" "$judged/floor.c" ;;
  esac
done

# The source directory and root file of a web.
source_of() {
  case "$1" in
    medium|many|10k) echo "$work/webs/$1 index.html" ;;
    deep) echo "$work/webs/$1 p.htm" ;;
    judged-medium|judged-many) echo "$work/webs/$1 index.htm" ;;
    twiceasloud|sportcartoons) echo "$corpus/$1 index.html" ;;
    hermitaudio) echo "$corpus/$1 Default.htm" ;;
    *) echo "run.sh: unknown web $1" >&2; exit 2 ;;
  esac
}

# A digest of every file below a directory, names included.
tree_digest() {
  (cd "$1" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum | cut -c1-16)
}

# Peak resident memory of one command in KB.
peak_kb() {
  /usr/bin/time -v -o "$results/time.txt" "$@" >/dev/null 2>&1 || true
  sed -n 's/.*Maximum resident set size (kbytes): //p' "$results/time.txt"
}

IFS=',' read -r -a web_list <<<"$webs"
for w in "${web_list[@]}"; do
  read -r src root <<<"$(source_of "$w")"
  [ -d "$src" ] || { echo "== $w: $src is missing, passed over"; continue; }
  out="$work/out/$w"
  run="$work/run/$w"  # pelmo writes its log into the current directory
  rm -rf "$out" "$run"
  mkdir -p "$out" "$run"
  if [ "$w" = deep ]; then
    # The deepest temporary name must stay within the 4,095 bytes of a path.
    deepest=$(cd "$src" && find . -name p.htm | awk '{ if (length($0) > n) n = length($0) } END { print n }')
    if [ $(( ${#out} + 8 + deepest - 2 + 11 )) -gt 4095 ]; then
      echo "== deep: the target $out/second is too long a path for a web $deepest bytes deep; passed over"
      continue
    fi
  fi
  files=$(find "$src" -type f | wc -l)
  html=$(find "$src" -type f \( -iname '*.htm' -o -iname '*.html' \) | wc -l)
  echo "== $w: $files files, $html HTML, $(du -sm "$src" | cut -f1) MB"

  # A first run that checks pelmo works here: status 0 or 1 (messages logged).
  status=0
  (cd "$run" && "$pelmo" "$src/$root" "$out/second" >"$results/$w.stdout" 2>&1) || status=$?
  if [ "$status" -gt 1 ]; then
    echo "pelmo failed on $w with status $status:" >&2
    tail -5 "$results/$w.stdout" >&2
    exit 1
  fi
  first_digest=$(tree_digest "$out/second")
  echo "$w $first_digest" >>"$results/digests.txt"
  log_lines=$( [ -f "$run/pelmo_log.log" ] && wc -l <"$run/pelmo_log.log" || echo 0)
  echo "   pelmo status $status, $(find "$out/second" -type f | wc -l) files written," \
       "$log_lines log lines, output digest $first_digest"

  # Without a shell (-N), in the run directory; -i because status 1 (messages
  # logged) is a success, as the run above has shown for this web.
  floor_cmd="'$floor' '$src' '$out/floor'"
  case "$w" in judged-*) floor_cmd="'$work/judged-floor' text '$src' '$out/floor' '$src.list'" ;; esac
  cmds=(-n "pelmo first" -p "rm -rf '$out/first'" "'$pelmo' '$src/$root' '$out/first'"
        -n "pelmo second" -p "true" "'$pelmo' '$src/$root' '$out/second'"
        -n "pelmo first, one thread" -p "rm -rf '$out/first'" "'$pelmo' '$src/$root' '$out/first' -threads 1"
        -n "cp -r" -p "rm -rf '$out/cp'" "cp -r '$src' '$out/cp'"
        -n "floor" -p "rm -rf '$out/floor'" "$floor_cmd")
  if [ "$minify" = 1 ]; then
    cmds+=(-n "minify-html" -p "rm -rf '$out/minify'" "node '$repo/bench/minify.js' '$src' '$out/minify'")
  fi
  (cd "$run" && hyperfine -N -i --style basic --warmup 1 --runs "$runs" \
     --export-json "$results/$w.json" "${cmds[@]}") \
    | grep -E '^(Benchmark|  Time)'

  # The second runs must have left the target exactly as the first run wrote it,
  # and one thread writes what many write.
  [ "$(tree_digest "$out/second")" = "$first_digest" ] || echo "!! $w: a second run changed the target"
  [ "$(tree_digest "$out/first")" = "$first_digest" ] || echo "!! $w: one thread wrote another copy"
  # On a machine of two cores two threads must be no slower than one.
  case "$w" in
    judged-*)
      (cd "$run" && hyperfine -N -i --style basic --warmup 1 --runs "$runs" \
         --export-json "$results/$w.two-cores.json" \
         -n "two cores, one thread" -p "rm -rf '$out/first'" \
         "taskset -c 0,1 '$pelmo' '$src/$root' '$out/first' -threads 1" \
         -n "two cores, two threads" -p "rm -rf '$out/first'" \
         "taskset -c 0,1 '$pelmo' '$src/$root' '$out/first' -threads 2") \
        | grep -E '^(Benchmark|  Time)' ;;
  esac
  # Peak memory of a first and a second run, on one thread and on the default.
  rm -rf "$out/first"
  (cd "$run" && echo "$(peak_kb "$pelmo" "$src/$root" "$out/first" -threads 1)" \
    "$(peak_kb "$pelmo" "$src/$root" "$out/second" -threads 1)") >"$results/$w.memory"
  rm -rf "$out/first"
  (cd "$run" && echo "$(peak_kb "$pelmo" "$src/$root" "$out/first")" \
    "$(peak_kb "$pelmo" "$src/$root" "$out/second")") >"$results/$w.memory-threads"
  rm -rf "$out/cp" "$out/floor" "$out/minify"
done

if [ "$scanner" = 1 ]; then
  echo "== scanner throughput (Google Benchmark)"
  "$build/bench/pelmo_scanner_bench" --benchmark_min_time=1 \
    --benchmark_out="$results/scanner.json" --benchmark_out_format=json | grep -E 'rewrite_html|^-|Benchmark'
fi

python3 "$repo/bench/report.py" "$results" "$scale" "$(nproc)"
echo
echo "Output digests (compare them with a run before a change: they must not move):"
sed 's/^/  /' "$results/digests.txt"
