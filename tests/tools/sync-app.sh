#!/usr/bin/env bash
# halvane-sync --app against a private server: PlayerB plays a 3 kHz tone from the
# start, and PlayerA a 1 kHz tone from 2 s after the sender started, each at -6 dBFS
# with an application name of its own. The sender says once (on standard error) that
# it waits, lists
# afresh until PlayerA plays, and then sends PlayerA's tone alone to 127.0.0.1: WLED's
# channel 7 (818-1120 Hz) on top, channels 11 and 12 (where 3 kHz lies) dark. --list
# marks the application entries.
#
#   sync-app.sh SYNC
set -euo pipefail
sync=$1
harness="$(dirname "$0")/tools_harness.py"
source "$(dirname "$0")/private-server.sh"
start_private_server

players=()
# play NAME HZ: a 30 s sine into the test sink, its stream named NAME.
play() {
  sox -n -t raw -r 44100 -c 2 -b 16 -e signed - synth 30 sine "$2" vol 0.5 2>/dev/null |
    pacat -d testsink --latency-msec=20 --format=s16le --rate=44100 --channels=2 --raw \
      --client-name="$1" --property=application.name="$1" &
  players+=($!)
}
stop_players() {
  for pid in "${players[@]}"; do kill "$pid" 2>/dev/null || true; done
  pkill -P $$ sox 2>/dev/null || true
}
trap 'stop_players; "$server" stop "$dir/pulse" >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT

# streams N: waits until the sink has N playback streams.
streams() {
  for _ in $(seq 500); do
    [ "$(pactl list short sink-inputs | wc -l)" -eq "$1" ] && return 0
    sleep 0.01
  done
  return 1
}

play PlayerB 3000
streams 1 || fail "PlayerB did not begin to play"
# The idle null sink renders in 2-second blocks until woken once a player is on.
pactl suspend-sink testsink 1
pactl suspend-sink testsink 0

"$sync" --list >"$dir/list" 2>"$dir/errors" || fail "--list exited with $?" "$dir/errors"
grep -qx '[0-9]*: Application: PlayerB (an application)' "$dir/list" || fail "--list does not mark PlayerB" "$dir/list"
grep -qx '[0-9]*: Monitor of Test_Sink (the default output.s monitor; the default choice)' "$dir/list" ||
  fail "--list marks the monitor" "$dir/list"

python3 "$harness" wled "$port" 14 >"$dir/wled" &
receiver=$!
for _ in $(seq 100); do grep -q ready "$dir/wled" 2>/dev/null && break; sleep 0.05; done
started=$(python3 -c "import time; print(time.monotonic())")
"$sync" --wled "127.0.0.1:$port" --app playera --seconds 5 >"$dir/out" 2>"$dir/errors" &
sender=$!
sleep 2
kill -0 "$sender" 2>/dev/null || fail "the sender did not wait for PlayerA" "$dir/errors"
play PlayerA 1000
wait "$sender" || fail "halvane-sync --app exited with $?" "$dir/errors"
kill "$receiver" 2>/dev/null || true
wait "$receiver" 2>/dev/null || true
sed -i '/^ready$/d' "$dir/wled"

[ "$(grep -c "waiting for an application whose name contains 'playera' to play" "$dir/errors")" -eq 1 ] ||
  fail "the sender did not say once that it waits" "$dir/errors"
# Fields: time header reserved reserved sampleRaw sampleSmth samplePeak frameCounter
# FFT_Magnitude FFT_MajorPeak fftResult[16], the time on the receiver's monotonic clock, as
# `started` is. Nothing is sent before PlayerA plays; the
# first 1.5 s after are the start of the tone fading from the bars.
awk -v started="$started" '
  NF != 26 { next }
  {
    n++
    if (n == 1) { first = $1; if (first - started < 1.9) early++ }
    if ($1 - first < 1.5) next
    settled++
    max = 0; top = 0
    for (i = 11; i <= 26; i++) if ($i + 0 > max) { max = $i + 0; top = i - 11 }
    if (top != 7 || $18 < 200) lowPeak++
    if ($22 + $23 > 0) other++
  }
  END {
    printf "  %d packets, %d settled: channel 7 low in %d, 3 kHz heard in %d\n", n, settled, lowPeak, other
    exit !(n >= 100 && early == 0 && settled > 0 && lowPeak <= settled / 20 && other == 0)
  }' "$dir/wled" || fail "WLED packets of PlayerA alone" "$dir/wled"

[ "$failures" -eq 0 ] && echo "sync-app: all checks passed"
exit "$failures"
