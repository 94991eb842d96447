#!/usr/bin/env bash
# Runs the WASAPI tests (wasapi_tests.exe) under Wine against a private sound server
# with three outputs: the test sink playing 1 kHz, a 48000 Hz sink "Sink48" playing
# 1 kHz, and a suspended sink "Quiet" that delivers nothing.
#
#   run-wasapi.sh TESTS.exe
set -euo pipefail
tests=$1
root=$(cd "$(dirname "$0")/../../.." && pwd)
server=$root/scripts/lib/pulse-server

dir=$(mktemp -d)
cleanup() {
  [ -f "$dir/player.pid" ] && kill "$(cat "$dir/player.pid")" 2>/dev/null || true
  "$server" stop "$dir/pulse" >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap cleanup EXIT

"$server" start "$dir/pulse" $$ >/dev/null
source "$dir/pulse/env"
pactl load-module module-null-sink sink_name=sink48 sink_properties=device.description=Sink48 rate=48000 channels=2 >/dev/null
pactl load-module module-null-sink sink_name=quiet sink_properties=device.description=Quiet rate=44100 channels=2 >/dev/null
pactl suspend-sink quiet 1
"$server" play "$dir/pulse" 1000

# 1 kHz at half of full scale into the 48000 Hz sink; once connected, a suspend and
# resume makes the idle sink follow the player's low latency.
sox -n -t raw -r 44100 -c 2 -b 16 -e signed - synth 600 sine 1000 vol 0.5 2>/dev/null |
  pacat -d sink48 --latency-msec=20 --format=s16le --rate=44100 --channels=2 --raw 2>/dev/null &
echo $! >"$dir/player.pid"
for _ in $(seq 1 200); do
  [ "$(pactl list short sink-inputs | wc -l)" -ge 2 ] && break
  sleep 0.01
done
pactl suspend-sink sink48 1
pactl suspend-sink sink48 0

# This machine's Wine (8) has no loopback: the listing must hold no loopback entry.
expected=
case $(wine --version 2>/dev/null) in wine-8.*) expected=0 ;; esac
status=0
HALVANE_LOOPBACK_EXPECTED=$expected "$root/scripts/lib/with-wine" wine "$tests" >"$dir/log" 2>&1 || status=$?
tr -d '\r' <"$dir/log"
exit $status
