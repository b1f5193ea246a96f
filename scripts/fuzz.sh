#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, with AddressSanitizer and UBSan) and runs
# each for a bounded time, seeded from the sample webs beside the repository.
#   scripts/fuzz.sh [seconds-per-target]      (default: 60)
# Exits non-zero when a target finds a crash; the input is kept in
# build-fuzz/crashes/<target>/ and the figures in build-fuzz/fuzz-summary.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build=build-fuzz
corpus="../shared/corpus"

# libFuzzer's runtime ships in its own Debian package; the seeds are cut by python3.
missing=()
compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null ||
  missing+=(libclang-rt-14-dev)
command -v python3 >/dev/null || missing+=(python3)
# shellcheck source=scripts/apt.sh
source scripts/apt.sh
[ ${#missing[@]} -eq 0 ] || install_missing "${missing[@]}"

cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELMO_WERROR=ON \
  -DPELMO_FUZZ=ON -DPELMO_SANITIZE=ON -DPELMO_TESTS=OFF >/dev/null
cmake --build "$build" --target fuzz_scanner fuzz_links fuzz_run

# Seeds are copied into the build tree at run time; nothing of the sample webs
# goes into the repository.
seeds="$build/seeds"
rm -rf "$seeds" && mkdir -p "$seeds/scanner" "$seeds/links" "$seeds/run"
if [ -d "$corpus" ]; then
  python3 fuzz/make_seeds.py "$corpus" "$seeds"
else
  echo "fuzz: no sample webs at $corpus; starting from empty seeds" >&2
fi

# The whole-run target makes a small web per input: a memory file system
# keeps the disk out of the measurement.
[ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm

summary="$build/fuzz-summary.txt"
: >"$summary"
status=0
for target in scanner links run; do
  work="$build/work/$target" crashes="$build/crashes/$target"
  mkdir -p "$work" "$crashes"
  log="$build/fuzz-$target.log"
  echo "fuzz: $target for ${seconds}s"
  rc=0
  # Longer inputs find nothing new and slow the scanner down: the rules without
  # their fast paths, which the scanner target runs as well, pay the square of
  # the length of a page of unclosed tag openers.
  case "$target" in scanner) max_len=32768 ;; links) max_len=8192 ;; *) max_len=49152 ;; esac
  # The working corpus grows in $work; the seeds stay as they were copied.
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
    -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$crashes/" \
    -dict=fuzz/pelmo.dict "$work" "$seeds/$target" >"$log" 2>&1 || rc=$?
  runs=$(grep -o 'Done [0-9]* runs' "$log" | grep -o '[0-9]*' || true)
  [ -n "$runs" ] || runs=$(grep -o '^stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  found=$(find "$crashes" -type f | wc -l)
  echo "$target: $runs executions, $found crash inputs, exit $rc" | tee -a "$summary"
  if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then
    status=1
    grep -m 20 -E 'ERROR|SUMMARY|#[0-9]+ 0x' "$log" >&2 || true
  fi
done
exit "$status"
