#!/usr/bin/env bash
# The gain control as a receiver sees it: a 1 kHz tone at -6 dBFS steps down 24 dB and
# 4 s later up again; halvane-sync's OSC bundles, read by liblo's oscdump and stamped as
# they arrive, must show 1 kHz's band (WLED's channel 7) back within 0.15 of its value
# before each step from 1.5 s after the step on; and silence after the tone sends zeros.
#
#   sync-gain.sh SYNC
set -euo pipefail
sync=$1
harness="$(dirname "$0")/tools_harness.py"
source "$(dirname "$0")/private-server.sh"
start_private_server
port=$((20000 + $$ % 20000))

python3 "$harness" steps "$dir/steps.raw"
{ oscdump -L "$port" 2>&1 | python3 "$harness" stamp >"$dir/osc"; } &
sleep 0.3
"$sync" --osc "127.0.0.1:$port" --seconds 17 --quiet 2>"$dir/errors" &
sender=$!
sleep 1
"$server" play-file "$dir/pulse" "$dir/steps.raw"
status=0
wait $sender || status=$?
pkill -f "oscdump -L $port" || true
wait || true
[ $status -eq 0 ] || { echo "halvane-sync exited with $status"; cat "$dir/errors"; exit 1; }

# Arrival time and channel 7 of each update; the tone's start is the first update where
# the band rises above 0.5, its steps 4 and 8 s later.
awk '$3 == "/halvane/bands" { print $1, $12 }' "$dir/osc" >"$dir/band7"
awk '
  { t[NR] = $1; v[NR] = $2 }
  END {
    for (i = 1; i <= NR; i++) if (v[i] > 0.5) { on = t[i]; break }
    if (!on) { print "the tone never showed"; exit 1 }
    ok = 1
    for (step = 1; step <= 2; step++) {
      at = on + 4 * step
      # Before: the second before the step.
      n = 0; s = 0
      for (i = 1; i <= NR; i++) if (t[i] > at - 1.2 && t[i] < at - 0.2) { s += v[i]; n++ }
      before = n ? s / n : -1
      # The step as it arrives: the first update near it that differs by more than 0.15.
      arrived = 0
      for (i = 1; i <= NR; i++) if (t[i] > at - 0.5 && t[i] < at + 1 && (v[i] - before > 0.15 || before - v[i] > 0.15)) { arrived = t[i]; break }
      if (!arrived) arrived = at
      worst = 0; n = 0
      for (i = 1; i <= NR; i++) if (t[i] >= arrived + 1.5 && t[i] < arrived + 2.5) {
        d = v[i] - before; if (d < 0) d = -d; if (d > worst) worst = d; n++
      }
      printf "  step %d: before %.3f, from 1.5 s after the step on at most %.3f off (%d updates)\n", step, before, worst, n
      # A busy machine may send fewer of the 50 updates a second: ten make a judgement.
      if (before < 0.8 || n < 10 || worst > 0.15) ok = 0
    }
    # The fixture ends 12 s after the tone began: then zeros, once the bars have decayed
    # (within 2 s at 250 ms of decay).
    zeros = 0; late = 0
    for (i = 1; i <= NR; i++) if (t[i] > on + 14.5) { late++; if (v[i] == 0) zeros++ }
    printf "  after the tone: %d of %d updates zero\n", zeros, late
    if (late < 10 || zeros != late) ok = 0
    exit !ok
  }' "$dir/band7" || { echo "FAIL: the gain control"; exit 1; }
echo "passed"
