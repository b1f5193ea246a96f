#!/usr/bin/env bash
# Builds the .deb with CPack and runs lintian on it: fails on any error or
# warning (informational tags are shown); exits 77 (skipped) without lintian,
# cpack or dpkg-deb.
#   packaging/deb_lint.sh BUILD_DIR
set -euo pipefail
build_dir=$(realpath "$1")

for tool in lintian cpack dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

if ! cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$scratch/packages" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  echo "FAIL: cpack failed"
  exit 1
fi
debs=("$scratch"/packages/pelmo_*.deb)
[ -f "${debs[0]}" ] || { echo "FAIL: no .deb in $(ls "$scratch/packages")"; exit 1; }

# Run as root (CI), lintian says so on standard error; that line is no finding.
status=0
report=$(lintian --display-info --fail-on error,warning "${debs[0]}" 2>&1) || status=$?
report=$(grep -v '^running with root privileges' <<<"$report" || true)
[ -z "$report" ] || printf '%s\n' "$report"
if [ "$status" -ne 0 ]; then
  echo "FAIL: lintian reports errors or warnings on $(basename "${debs[0]}") (status $status)"
  exit 1
fi
echo "lintian: $(basename "${debs[0]}"): no error or warning"
