#!/usr/bin/env bash
# Builds the packages with CPack, unpacks the .deb into a scratch root and runs
# the packaged binary on the example web; exits 77 (skipped) without cpack or
# dpkg-deb.
#   packaging/deb_test.sh BUILD_DIR EXAMPLE_WEB
set -euo pipefail
build_dir=$(realpath "$1")
web=$(realpath "$2")
source_dir=$(cd "$(dirname "$0")/.." && pwd)

for tool in cpack dpkg-deb tar; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

if ! cpack --config "$build_dir/CPackConfig.cmake" -B "$scratch/packages" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  fail "cpack failed"
fi
debs=("$scratch"/packages/pelmo_*.deb)
tgzs=("$scratch"/packages/pelmo-*.tar.gz)
[ -f "${debs[0]}" ] || fail "no .deb in $(ls "$scratch/packages")"
[ -f "${tgzs[0]}" ] || fail "no .tar.gz in $(ls "$scratch/packages")"
deb=${debs[0]}

[ "$(dpkg-deb -f "$deb" Package)" = pelmo ] || fail "package name is not pelmo"

dpkg-deb -x "$deb" "$scratch/root"
[ -x "$scratch/root/usr/bin/pelmo" ] || fail "the .deb has no usr/bin/pelmo"
# gd is a dependency where the binary loads it; linked from gd's archive it is not.
if readelf -d "$scratch/root/usr/bin/pelmo" | grep -q 'NEEDED.*libgd'; then
  dpkg-deb -f "$deb" Depends | grep -q 'libgd3' || fail "no dependency on libgd3: $(dpkg-deb -f "$deb" Depends)"
fi
[ -f "$scratch/root/usr/share/doc/pelmo/messages.md" ] || fail "the .deb has no message guide"
# The man page and the changelog compressed, as Debian's policy wants them.
doc=$scratch/root/usr/share/doc/pelmo
gzip -dc "$scratch/root/usr/share/man/man1/pelmo.1.gz" | cmp -s - "$source_dir/man/pelmo.1" ||
  fail "the .deb's usr/share/man/man1/pelmo.1.gz is not man/pelmo.1 compressed"
gzip -dc "$doc/changelog.gz" | cmp -s - "$source_dir/packaging/changelog" ||
  fail "the .deb's changelog.gz is not packaging/changelog compressed"
# A version of the program without its changelog entry would ship the old one on top.
version=$(dpkg-deb -f "$deb" Version)
changelog_version=$(sed -n '1s/^pelmo (\([^)]*\)).*/\1/p' "$source_dir/packaging/changelog")
[ "$changelog_version" = "$version" ] ||
  fail "packaging/changelog starts with version '$changelog_version', the package is $version"
# The copyright file carries LICENSE's terms, each line indented by one space, a blank
# line written " .".
[ "$(head -n 1 "$doc/copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "the copyright file is not in the machine-readable format"
sed -n '/^License: Expat$/,$p' "$doc/copyright" | tail -n +2 | sed -e 's/^ \(.\)/\1/' -e 's/^\.$//' >"$scratch/terms"
sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE" | cmp -s - "$scratch/terms" ||
  fail "the copyright file's licence is not LICENSE's: $(diff "$scratch/terms" <(sed -n '/^Permission/,$p' "$source_dir/LICENSE"))"
# The listing is read whole first: 'grep -q' stops at its match, and a tar still
# writing then dies of SIGPIPE, which pipefail would report as a missing file.
tgz_list=$(tar -tzf "${tgzs[0]}")
grep -q '/bin/pelmo$' <<<"$tgz_list" || fail "the .tar.gz has no bin/pelmo"
grep -q '/share/man/man1/pelmo.1$' <<<"$tgz_list" || fail "the .tar.gz has no man page"

# The log goes to the current directory: run in the scratch folder.
mkdir "$scratch/run"
cd "$scratch/run"
status=0
"$scratch/root/usr/bin/pelmo" "$web/index.html" out >stdout 2>stderr || status=$?
[ "$status" -eq 1 ] || { cat stdout stderr; fail "exit status $status, expected 1"; }
[ -f out/index.html ] || fail "out/index.html was not written"
grep -q 'postprocessed by Pelmo' out/index.html || fail "out/index.html carries no signature"
echo "packages: $(basename "$deb") $(basename "${tgzs[0]}"): installed binary ran"
