#!/usr/bin/env bash
# Set-up, build and checks for a fresh Debian machine.
#   scripts/dev.sh example   install what is missing, build, run pelmo on examples/web
#   scripts/dev.sh test      install what is missing, build, run the tests
#   scripts/dev.sh build     install what is missing and build only
#   scripts/dev.sh windows   cross-build pelmo.exe and its zip for Windows (scripts/windows.sh)
#   scripts/dev.sh windows-test   the same with the tests, run under wine
set -euo pipefail
cd "$(dirname "$0")/.."

# Compilers, build tools, flex, libgd, GoogleTest; mandoc lints the man page,
# dpkg-dev gives the package its exact dependencies, lintian checks the .deb,
# libclang-rt and python3 serve the sanitizer and fuzzing runs, linkchecker
# crawls the published copies.
packages=(g++ clang libclang-rt-14-dev cmake ninja-build flex libgd-dev pkg-config libgtest-dev
          mandoc dpkg-dev lintian file python3 linkchecker)

# shellcheck source=scripts/apt.sh
source scripts/apt.sh

# A developer's build stops on any warning (a user's build only shows them).
build() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELMO_WERROR=ON >/dev/null
  cmake --build build
}

case "${1:-test}" in
  build)
    install_missing "${packages[@]}"; build ;;
  example)
    install_missing "${packages[@]}"; build
    rm -rf build/example-out
    # The log file is written to the current directory.
    (cd build && ./pelmo ../examples/web/index.html example-out) || true
    echo "Output web: build/example-out"
    echo "Log file:   build/pelmo_log.log" ;;
  test)
    install_missing "${packages[@]}"; build
    ctest --test-dir build --output-on-failure --no-tests=error -j "$(nproc)" ;;
  deps)
    install_missing "${packages[@]}" ;;
  windows)
    exec scripts/windows.sh zip ;;
  windows-test)
    exec scripts/windows.sh test ;;
  *)
    echo "usage: scripts/dev.sh example|test|build|deps|windows|windows-test" >&2; exit 2 ;;
esac
