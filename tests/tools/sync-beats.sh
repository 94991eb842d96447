#!/usr/bin/env bash
# Beats on a fixture this test makes: 16 kick drums at irregular intervals over quiet
# noise, then silence. halvane-sync's OSC beats (read by liblo's oscdump, stamped as
# they arrive) must mark at least 15 of the 16 kicks within 35 ms of each kick after
# one fixed delay (the path's own latency), with at most 2 false beats and none in the
# silence. Debian's aubioonset (complex domain) is scored on the same fixture the same
# way, and both scores are printed.
#
#   sync-beats.sh SYNC
set -euo pipefail
sync=$1
harness="$(dirname "$0")/tools_harness.py"
source "$(dirname "$0")/private-server.sh"
start_private_server
port=$((20000 + $$ % 20000))

python3 "$harness" kicks "$dir/kicks.raw" "$dir/kicks.wav" >"$dir/kicks"
{ oscdump -L "$port" 2>&1 | python3 "$harness" stamp >"$dir/osc"; } &
sleep 0.3
"$sync" --osc "127.0.0.1:$port" --seconds 16 --quiet 2>"$dir/errors" &
sender=$!
sleep 1
"$server" play-file "$dir/pulse" "$dir/kicks.raw"
status=0
wait $sender || status=$?
pkill -f "oscdump -L $port" || true
wait 2>/dev/null || true
[ $status -eq 0 ] || { echo "halvane-sync exited with $status"; cat "$dir/errors"; exit 1; }

awk '$3 == "/halvane/beat" && $5 == 1 { print $1 }' "$dir/osc" >"$dir/beats"
# Ours: the times are arrival times, the fixed delay is found by the score.
read -r matched false silent delay < <(python3 "$harness" score "$dir/kicks" "$dir/beats")
# aubioonset's onsets, in seconds from the start of the file.
aubioonset -O complex -i "$dir/kicks.wav" >"$dir/aubio" 2>/dev/null
read -r amatched afalse asilent adelay < <(python3 "$harness" score "$dir/kicks" "$dir/aubio")
echo "halvane-sync: $matched of 16 kicks within 35 ms after one fixed delay, $false false, $silent in silence"
echo "aubioonset -O complex: $amatched of 16 kicks within 35 ms after a delay of $adelay s, $afalse false, $asilent in silence"
[ "$matched" -ge 15 ] && [ "$false" -le 2 ] && [ "$silent" -eq 0 ] || {
  echo "FAIL: the beats"
  echo "  kicks: $(cat "$dir/kicks")"
  echo "  beats: $(tr '\n' ' ' <"$dir/beats")"
  exit 1
}
echo "passed"
