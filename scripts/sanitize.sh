#!/usr/bin/env bash
# The whole test suite built with sanitizers (clang) and run; exits non-zero on
# a failed test or on any sanitizer report.
#   scripts/sanitize.sh [build-dir]        AddressSanitizer and UndefinedBehaviorSanitizer (default: build-asan)
#   scripts/sanitize.sh tsan [build-dir]   ThreadSanitizer (default: build-tsan): the runs read
#                                          pages ahead on the machine's cores, as they do by default
set -euo pipefail
cd "$(dirname "$0")/.."
mode=asan
if [ "${1:-}" = tsan ]; then mode=tsan; shift; fi
build="${1:-build-$mode}"

flags=(-DPELMO_SANITIZE=ON)
[ "$mode" = tsan ] && flags=(-DPELMO_TSAN=ON)
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELMO_WERROR=ON "${flags[@]}" >/dev/null
cmake --build "$build"

# Every report goes to a file of its own as well, so that one made by a child
# process (the end-to-end tests run the built binary) cannot pass unseen even
# when the test that started it only looks at the exit status. The exit code 86
# keeps a report from passing for one of the program's own statuses.
reports="$(cd "$build" && pwd)/sanitizer-reports"
rm -rf "$reports" && mkdir -p "$reports"
common="halt_on_error=1:exitcode=86:log_path=$reports/report"
export ASAN_OPTIONS="$common:detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="$common:print_stacktrace=1"
export LSAN_OPTIONS="exitcode=86"
export TSAN_OPTIONS="$common:second_deadlock_stack=1"

status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" || status=$?

if compgen -G "$reports/report*" >/dev/null; then
  echo "Sanitizer reports:" >&2
  for f in "$reports"/report*; do echo "== $f" >&2; cat "$f" >&2; done
  [ "$status" -ne 0 ] || status=1
fi
if [ "$status" -eq 0 ]; then echo "sanitize ($mode): clean"; else echo "sanitize ($mode): FAILED" >&2; fi
exit "$status"
