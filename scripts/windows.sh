#!/usr/bin/env bash
# The Windows build, made on a Debian machine with mingw-w64 and tested under wine.
#   scripts/windows.sh zip     cross-build pelmo.exe and pack the zip (no tests)
#   scripts/windows.sh test    cross-build pelmo.exe and the tests, run them under wine
#   scripts/windows.sh deps    only fetch and build gd and GoogleTest for Windows
# Everything goes below build-windows/: deps/ (gd from Debian's own source
# package, GoogleTest from Debian's googletest sources, both static), pelmo/
# (the cross build and the zip), wine/ (the wine prefix the tests run in).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=$root/build-windows
deps=$out/deps
prefix=$deps/prefix
toolchain=$root/cmake/mingw-w64-x86_64.cmake

# The cross compiler with the -posix thread model, gd's sources (dpkg-dev
# unpacks them), GoogleTest's sources, mandoc for the HTML man page, and wine
# for the tests.
build_packages=(g++-mingw-w64-x86-64-posix mingw-w64-tools dpkg-dev googletest cmake ninja-build
                flex pkg-config mandoc)
test_packages=(wine wine64 python3 unzip)

# shellcheck source=scripts/apt.sh
source scripts/apt.sh

# apt-get source needs deb-src entries; a fresh Debian has only deb ones. The
# entries added mirror the machine's own deb entries (same mirror, same suites).
ensure_sources() {
  if apt-get source --print-uris libgd2 >/dev/null 2>&1; then return 0; fi
  local list=/etc/apt/sources.list.d/pelmo-deb-src.sources
  echo "Adding deb-src entries ($list) for gd's source package"
  local tmp
  tmp=$(mktemp)
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    grep -q '^Types:.*\bdeb\b' "$file" || continue
    grep -qi 'debian' "$file" || continue
    sed -e 's/^Types:.*/Types: deb-src/' "$file" >>"$tmp"
    echo >>"$tmp"
  done
  if [ ! -s "$tmp" ] && [ -f /etc/apt/sources.list ]; then
    list=/etc/apt/sources.list.d/pelmo-deb-src.list
    grep -E '^deb[[:space:]]' /etc/apt/sources.list | sed -e 's/^deb[[:space:]]/deb-src /' >"$tmp" || true
  fi
  if [ ! -s "$tmp" ]; then
    # No entries to follow: Debian's own archive for this release.
    local codename
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
    cat >"$tmp" <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $codename-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  fi
  as_root install -m 644 "$tmp" "$list"
  rm -f "$tmp"
  as_root apt-get update -qq
}

# gd's static library with its GIF code and nothing it would need other
# libraries for (PNG, JPEG, fonts ... are all left out).
build_gd() {
  [ -f "$prefix/lib/libgd.a" ] && return 0
  ensure_sources
  rm -rf "$deps/gd-src" "$deps/gd-build"
  mkdir -p "$deps/gd-src"
  (cd "$deps/gd-src" && apt-get source -qq libgd2 >/dev/null 2>&1) \
    || (cd "$deps/gd-src" && apt-get source libgd2)
  local src
  src=$(find "$deps/gd-src" -mindepth 1 -maxdepth 1 -type d -name 'libgd2-*' | head -n 1)
  [ -n "$src" ] || { echo "gd's sources were not unpacked" >&2; exit 1; }
  cmake -S "$src" -B "$deps/gd-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DENABLE_CPP=OFF \
    -DCMAKE_INSTALL_PREFIX="$prefix" >"$deps/gd-configure.log"
  cmake --build "$deps/gd-build" >"$deps/gd-build.log"
  cmake --install "$deps/gd-build" >/dev/null
}

build_gtest() {
  [ -f "$prefix/lib/libgtest.a" ] && return 0
  rm -rf "$deps/gtest-build"
  cmake -S /usr/src/googletest -B "$deps/gtest-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$prefix" \
    >"$deps/gtest-configure.log"
  cmake --build "$deps/gtest-build" >"$deps/gtest-build.log"
  cmake --install "$deps/gtest-build" >/dev/null
}

# tests: ON or OFF.
build_pelmo() {
  cmake -S . -B "$out/pelmo" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DPELMO_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELMO_TESTS="$1" >/dev/null
  cmake --build "$out/pelmo"
}

# A wine prefix of the build's own, made once; wine shows no windows and
# installs no Mono or Gecko into it.
export WINEPREFIX=$out/wine
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
make_wine_prefix() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w || true
  fi
}

run_tests() {
  make_wine_prefix
  local status=0
  ctest --test-dir "$out/pelmo" --output-on-failure -j "$(nproc)" || status=$?
  wineserver -k 2>/dev/null || true
  # Wine now and then fails calls of a test's own (a symbolic link "not
  # implemented", a child process that never starts) in a run that passes
  # whole when repeated: the failed tests run once more, one at a time, under
  # a new wine server, and must pass then. A fault of pelmo's fails both times.
  if [ "$status" -ne 0 ]; then
    echo "windows tests: the failed ones run once more" >&2
    status=0
    ctest --test-dir "$out/pelmo" --output-on-failure --rerun-failed || status=$?
    wineserver -k 2>/dev/null || true
  fi
  return "$status"
}

case "${1:-zip}" in
  deps)
    install_missing --no-recommends "${build_packages[@]}"
    build_gd; build_gtest ;;
  zip)
    install_missing --no-recommends "${build_packages[@]}"
    build_gd
    build_pelmo OFF
    (cd "$out/pelmo" && cpack -G ZIP >/dev/null)
    ls "$out"/pelmo/pelmo-*-windows-x64.zip ;;
  test)
    install_missing --no-recommends "${build_packages[@]}" "${test_packages[@]}"
    build_gd; build_gtest
    build_pelmo ON
    run_tests ;;
  *)
    echo "usage: scripts/windows.sh zip|test|deps" >&2; exit 2 ;;
esac
