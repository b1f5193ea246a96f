#!/usr/bin/env bash
# Lints a man page and fails on any warning: with mandoc when it is installed,
# otherwise with man and groff; exits 77 (skipped) when neither is there.
#   packaging/man_lint.sh man/pelmo.1
set -euo pipefail
page=$1

if command -v mandoc >/dev/null; then
  report=$(mandoc -T lint -W warning "$page" 2>&1) || true
elif command -v man >/dev/null && command -v groff >/dev/null; then
  report=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) || true
else
  echo "SKIP: neither mandoc nor man with groff is installed"
  exit 77
fi

if [ -n "$report" ]; then
  printf '%s\n' "$report"
  exit 1
fi
echo "$page: no warnings"
