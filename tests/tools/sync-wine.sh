#!/usr/bin/env bash
# The Windows build of halvane-sync under Wine, capturing from a private server that
# plays a 1 kHz tone, sending OSC over Windows' own sockets to liblo's oscdump on
# 127.0.0.1: an update every 20 ms, each a whole bundle, 1 kHz's band (WLED's channel
# 7) on top.
#
#   sync-wine.sh SYNC.exe
set -euo pipefail
sync=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$(dirname "$0")/private-server.sh"
start_private_server
"$server" play "$dir/pulse" 1000
port=$((20000 + $$ % 20000))

oscdump -L "$port" >"$dir/osc" 2>&1 &
dump=$!
status=0
"$root/scripts/lib/with-wine" wine "$sync" --osc "127.0.0.1:$port" --seconds 8 --quiet >"$dir/out" 2>&1 || status=$?
sleep 0.3
kill $dump
wait $dump 2>/dev/null || true
[ $status -eq 0 ] || { echo "halvane-sync.exe exited with $status"; tr -d '\r' <"$dir/out"; exit 1; }
awk '
  /error/ { bad++ }
  $2 == "/halvane/bands" { n++; top = 4; for (i = 4; i <= 19; i++) if ($i > $top) top = i; if (n > 15 && top != 11) low++ }
  $2 == "/halvane/beat" { beats++ }
  END { printf "  %d bundles under Wine, 1 kHz on top in all but %d after the first 15\n", n, low
        # Wine may take seconds to start, and run slowly, on a busy machine: 30 of the
        # 400 the run has time for are enough to judge by.
        exit !(bad == 0 && n >= 30 && beats == n && low <= n / 20) }' "$dir/osc" || { echo "FAIL"; head -5 "$dir/osc"; exit 1; }
echo "passed"
