#!/usr/bin/env bash
# Runs the README's C host on a private server's default source (the null sink's
# monitor) with 1 kHz playing: the 1000 Hz column must lead in most of its lines.
#   run-levels.sh PROGRAM [ARG...]     (a program and its arguments: wine levels.exe,
#                                       or qemu-aarch64 with its options and levels)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# Wine writes CRLF line endings.
"$root/scripts/lib/pulse-server" run --tone 1000 "$dir/pulse" -- "$@" | tr -d '\r' >"$dir/out"
cat "$dir/out"
awk 'NF == 3 { lines++; if ($2 > $1 && $2 > $3) lead++ }
     END { if (lines < 5 || lead < lines * 0.8) { print "1000 Hz led " lead " of " lines " lines"; exit 1 } }' \
  "$dir/out"
