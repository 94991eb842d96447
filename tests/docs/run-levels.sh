#!/usr/bin/env bash
# Runs the README's C host on a private server's default source (the null sink's
# monitor) with 1 kHz playing, and kills the server 3 s in and starts it again 1.5 s
# later: the 1000 Hz column must lead in most of the lines before the kill, and the
# host's retry must bring the lines back within 3 s of the server's return, with the
# 1000 Hz column leading in most of those too.
set -euo pipefail
program=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
server=$root/scripts/lib/pulse-server
dir=$(mktemp -d)
trap '"$server" stop "$dir/pulse" >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT

now() { date +%s.%N; }
"$server" start "$dir/pulse" $$ >/dev/null
source "$dir/pulse/env"
"$server" play "$dir/pulse" 1000
began=$(now)
# Each line with the time it arrived, in seconds from the start.
"$program" | while read -r line; do echo "$(now) $line"; done >"$dir/out" &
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
