#!/usr/bin/env bash
# Builds the Windows zip with CPack, unpacks it, checks what it holds and that
# pelmo.exe loads no library but Windows' own, and runs the unpacked pelmo.exe
# (under the emulator, in a wine prefix of its own made for this test) on the
# example web; exits 77 (skipped) without cpack, unzip or the emulator.
#   packaging/zip_test.sh BUILD_DIR EMULATOR OBJDUMP
set -euo pipefail
build_dir=$(realpath "$1")
emulator=$2
objdump=$3
here=$(cd "$(dirname "$0")" && pwd)

for tool in cpack unzip wineboot wineserver "$emulator" "$objdump"; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

scratch=$(mktemp -d)
trap 'WINEPREFIX="$scratch/wine" wineserver -k 2>/dev/null || true; rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

if ! cpack --config "$build_dir/CPackConfig.cmake" -G ZIP -B "$scratch/packages" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  fail "cpack failed"
fi
zips=("$scratch"/packages/pelmo-*-windows-x64.zip)
[ -f "${zips[0]}" ] || fail "no pelmo-<version>-windows-x64.zip in $(ls "$scratch/packages")"
unzip -q "${zips[0]}" -d "$scratch/unpacked"
top=$(basename "${zips[0]}" .zip)
for file in pelmo.exe pelmo.html README.md messages.md LICENSE.txt; do
  [ -f "$scratch/unpacked/$top/$file" ] || fail "the zip has no $top/$file"
done
# Static: every library it loads comes with Windows.
dlls=$("$objdump" -p "$scratch/unpacked/$top/pelmo.exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
for dll in $dlls; do
  case "${dll,,}" in
    kernel32.dll|msvcrt.dll|shell32.dll|user32.dll|advapi32.dll) ;;
    *) fail "pelmo.exe loads $dll, which Windows does not bring" ;;
  esac
done

# A clean wine prefix: nothing but what the zip holds.
export WINEPREFIX=$scratch/wine
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
wineboot -i >/dev/null 2>&1 || true
wineserver -w || true
printf '#!/bin/sh\nexec "%s" --lf "%s" "$@"\n' "$emulator" "$scratch/unpacked/$top/pelmo.exe" >"$scratch/pelmo"
chmod +x "$scratch/pelmo"
"$here/../examples/check.sh" "$scratch/pelmo" || fail "the unpacked pelmo.exe fails the example web"
echo "zip: $top.zip holds pelmo.exe (Windows' own libraries only) and its documents; the example web runs"
