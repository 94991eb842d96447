#!/usr/bin/env bash
# Checks that the public header declares exactly the functions that the library
# exports (src/analyzer/exports.map): every HLV_API declaration is exported, and every
# exported name is declared.
set -euo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
header=$here/../../include/halvane.h
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/exported-names.sh" >"$work/exported"
grep -o '^HLV_API [^(]*(' "$header" | sed 's/.*[ *]\([A-Za-z_][A-Za-z0-9_]*\)($/\1/' | sort >"$work/declared"
if ! diff -u "$work/exported" "$work/declared" >"$work/diff"; then
  echo "include/halvane.h declares other functions than exports.map exports (- exported, + declared):" >&2
  sed -n '3,$p' "$work/diff" >&2
  exit 1
fi
echo "include/halvane.h declares the $(wc -l <"$work/exported") exported functions"
