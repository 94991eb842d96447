#!/usr/bin/env bash
# scripts/package wheel refuses a Linux tree whose library breaks the manylinux_2_31
# policy (the release tree, built by this machine's newer toolchain against libraries
# outside the policy or newer symbol versions): it fails, says what the library
# needs, and leaves no wheel.
#
#   refuses-wheel.sh BUILD-TREE
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 BUILD-TREE" >&2; exit 2; }
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }

status=0
"$root/scripts/package" wheel "$1" "$work/out" >"$work/out.log" 2>"$work/err.log" || status=$?
cat "$work/err.log"
[ "$status" -ne 0 ] || fail "scripts/package made a wheel of $1: $(cat "$work/out.log")"
grep -q '^package: refused:' "$work/err.log" || fail "scripts/package failed, but not as a refusal"
grep -Eq ': needs [^ ]+( \(from [^)]*\))?, which manylinux_2_31 ' "$work/err.log" || fail "the refusal names nothing the library needs"
[ -z "$(ls -A "$work/out" 2>/dev/null)" ] || fail "a refused wheel was left: $(ls "$work/out")"
echo "refused, with what the library needs"
