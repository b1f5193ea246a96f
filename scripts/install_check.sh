#!/usr/bin/env bash
# Builds pelmo as the README's Install section says, with each compiler and
# both build types it names (Release and the default), installs each build
# into a scratch prefix and runs the installed binary. Build only: the test
# suite runs in the developers' build (scripts/dev.sh test). Warnings are
# errors here, so that a warning only one of these builds shows is seen in CI.
#   scripts/install_check.sh [build-root]      (default: build-install)
set -euo pipefail
cd "$(dirname "$0")/.."
root="${1:-build-install}"

for cxx in g++ clang++; do
  for type in Release default; do
    build="$root/$cxx-$type"
    args=(-S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DPELMO_WERROR=ON)
    [ "$type" = default ] || args+=(-DCMAKE_BUILD_TYPE="$type")
    echo "install_check: $cxx, build type $type"
    cmake "${args[@]}" >/dev/null
    cmake --build "$build" >"$build.log" 2>&1 || { cat "$build.log"; exit 1; }
    rm -rf "$build-prefix"
    cmake --install "$build" --prefix "$(pwd)/$build-prefix" >/dev/null
    "$build-prefix/bin/pelmo" --version >/dev/null ||
      { echo "install_check: the installed pelmo failed ($cxx, $type)" >&2; exit 1; }
    [ -f "$build-prefix/share/man/man1/pelmo.1" ] ||
      { echo "install_check: no man page installed ($cxx, $type)" >&2; exit 1; }
  done
done
echo "install_check: every build of the README installs and runs"
