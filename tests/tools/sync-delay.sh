#!/usr/bin/env bash
# --delay against an undelayed destination, from one run of halvane-sync hearing a
# sweep: WLED delayed by 250 ms, OSC not, both to 127.0.0.1. The k-th
# WLED packet carries the k-th OSC bundle's bands unchanged (as oscdump reads them)
# and arrives 250 ms after it; on exit the held packets are dropped, and both get
# their zeros at once.
#
#   sync-delay.sh SYNC
set -euo pipefail
sync=$1
harness="$(dirname "$0")/tools_harness.py"
source "$(dirname "$0")/private-server.sh"
start_private_server
port=$((20000 + $$ % 20000))
delay=250

python3 "$harness" wled "$port" 8 >"$dir/wled" &
receiver=$!
oscdump -L $((port + 1)) > >(python3 "$harness" stamp >"$dir/osc") 2>&1 &
dump=$!
for _ in $(seq 100); do grep -q ready "$dir/wled" 2>/dev/null && break; sleep 0.05; done
sleep 0.3
# A sweep, so that the bands change from update to update.
"$server" play "$dir/pulse" 100/8000 0.5 6
"$sync" --wled "127.0.0.1:$port" --delay "$delay" --osc "127.0.0.1:$((port + 1))" --seconds 4 --quiet 2>"$dir/errors" ||
  { echo "FAIL: halvane-sync exited with $?"; cat "$dir/errors"; exit 1; }
sleep 0.5
kill "$receiver" 2>/dev/null || true
kill "$dump" 2>/dev/null || true
wait "$receiver" "$dump" 2>/dev/null || true
sleep 0.3  # the stamps of the last bundles
sed -i '/^ready$/d' "$dir/wled"

# WLED: arrival time and the sixteen channels; OSC: arrival time and /halvane/bands.
python3 - "$dir/wled" "$dir/osc" "$delay" <<'PY' || { echo "FAIL: the delayed packets against the undelayed bundles"; exit 1; }
import sys
wled = [[float(f) for f in line.split()] for line in open(sys.argv[1])]
wled = [(w[0], [int(v) for v in w[10:26]]) for w in wled]
osc = [line.split() for line in open(sys.argv[2])]
osc = [(float(o[0]), [round(float(v) * 255) for v in o[4:20]]) for o in osc if len(o) == 20 and o[2] == "/halvane/bands"]
delay = float(sys.argv[3])
ok = True
# The last of each is the zeros of the exit; before it, the k-th packet is the k-th update.
pairs = list(zip(wled[:-1], osc))
differ = [k for k, (w, o) in enumerate(pairs) if any(abs(a - b) > 1 for a, b in zip(w[1], o[1]))]
for k in differ[:5]:
    print(f"  update {k}: WLED {pairs[k][0][1]} OSC {pairs[k][1][1]}")
lags = sorted((w[0] - o[0]) * 1000 for w, o in pairs)
changing = sum(1 for k in range(1, len(pairs)) if pairs[k][1][1] != pairs[k - 1][1][1])
median = lags[len(lags) // 2]
held = len(osc) - len(wled)
last_gap = (wled[-1][0] - osc[-1][0]) * 1000
print(f"  {len(wled)} packets, {len(osc)} bundles, {held} held at exit, {changing} updates changed the bands")
print(f"  lag median {median:.1f} ms, {lags[0]:.1f} to {lags[-1]:.1f}; {len(pairs) - len(differ)} of {len(pairs)} the same")
print(f"  the exit's zeros {last_gap:.1f} ms apart")
ok = (not differ and len(pairs) >= 120 and changing >= len(pairs) // 2 and abs(median - delay) < 15 and
      lags[0] > delay - 30 and lags[-1] < delay + 150 and 8 <= held <= 16 and abs(last_gap) < 50 and
      not any(wled[-1][1]) and not any(osc[-1][1]))
sys.exit(0 if ok else 1)
PY
echo "all passed"
