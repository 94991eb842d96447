#!/usr/bin/env bash
# Runs the README's C host on a private server's default source (the null sink's
# monitor) with 1 kHz playing: the 1000 Hz column must lead in most of its lines.
#   run-levels.sh PROGRAM [ARG...]     (a program and its arguments: wine levels.exe,
#                                       or qemu-aarch64 with its options and levels)
#   run-levels.sh --outage PROGRAM [ARG...]
# With --outage the server is killed 3 s in and started again 1.5 s later: the 1000 Hz
# column must lead in most of the lines before the kill, and the host's retry must
# bring the lines back within 3 s of the server's return, with 1000 Hz leading in most
# of those too.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
server=$root/scripts/lib/pulse-server
dir=$(mktemp -d)
outage=0
if [ "${1:-}" = --outage ]; then
  outage=1
  shift
fi

if [ "$outage" = 0 ]; then
  trap 'rm -rf "$dir"' EXIT
  # Wine writes CRLF line endings.
  "$server" run --tone 1000 "$dir/pulse" -- "$@" | tr -d '\r' >"$dir/out"
  cat "$dir/out"
  awk 'NF == 3 { lines++; if ($2 > $1 && $2 > $3) lead++ }
       END { if (lines < 5 || lead < lines * 0.8) { print "1000 Hz led " lead " of " lines " lines"; exit 1 } }' \
    "$dir/out"
  exit 0
fi

trap '"$server" stop "$dir/pulse" >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT
now() { date +%s.%N; }
"$server" start "$dir/pulse" $$ >/dev/null
source "$dir/pulse/env"
"$server" play "$dir/pulse" 1000
began=$(now)
# Each line with the time it arrived, in seconds from the start.
# (No filter in between: it would hold the lines back in its buffer.)
"$@" | while read -r line; do echo "$(now) ${line%$'\r'}"; done >"$dir/out" &
host=$!

sleep 3
read -r pid _ <"$dir/pulse/server.pid"
kill -KILL "$pid"
killed=$(now)
sleep 1.5
"$server" stop "$dir/pulse" >/dev/null
"$server" start "$dir/pulse" $$ >/dev/null
"$server" play "$dir/pulse" 1000
back=$(now)
wait "$host"
cat "$dir/out"

awk -v began="$began" -v killed="$killed" -v back="$back" '
  NF == 4 {
    if ($1 < killed) { before++; if ($3 > $2 && $3 > $4) leadBefore++ }
    if ($1 > back) {
      after++; if ($3 > $2 && $3 > $4) leadAfter++
      if (first == "" ) first = $1 - back
    }
  }
  END {
    printf "%d lines before the kill (%d led by 1000 Hz); %d after the server came back (%d led), the first %.1f s after\n",
      before, leadBefore, after, leadAfter, first
    if (before < 15 || leadBefore < before * 0.8) { print "too few lines before the kill"; exit 1 }
    if (after < 10 || first > 3.0 || leadAfter < after * 0.8) { print "capture did not come back after the server"; exit 1 }
  }' "$dir/out"
