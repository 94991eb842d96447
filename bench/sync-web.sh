#!/usr/bin/env bash
# What --web costs halvane-sync, with one client reading the stream at 50 updates a
# second, on a private server playing a 1 kHz tone: how much later each update reaches
# the WebSocket client than the same update's OSC packet (both read by one process,
# bench/sync_web_client.py, stamped as they arrive), and the CPU of the whole process
# with --web and its client against without: the time its threads ran, from the
# scheduler's own count in nanoseconds (/proc/PID/task/*/schedstat), from 2 s after its
# start, once it runs steadily, for SECONDS (the tick counts of user and system time
# are too coarse for a process this light). Runs
# take turns, RUNS of each (default 5) of SECONDS (default 30); the medians count. The
# goals: the median latency within 2 ms, and at most 10 % more CPU.
#
#   sync-web.sh SYNC [SECONDS [RUNS]]
set -euo pipefail
sync=$1 seconds=${2:-30} runs=${3:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
server=$root/scripts/lib/pulse-server
client=$root/bench/sync_web_client.py
dir=$(mktemp -d)
trap '"$server" stop "$dir/pulse" >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT
"$server" start "$dir/pulse" $$ >/dev/null
source "$dir/pulse/env"
"$server" play "$dir/pulse" 1000
osc_port=$((20000 + $$ % 20000)) web_port=$((20001 + $$ % 20000))

# The nanoseconds every thread of PID has run so far.
ran() { cat /proc/"$1"/task/*/schedstat | awk '{ sum += $1 } END { print sum }'; }

# run WEB: the sender with the client beside it (WEB: its --web port, or - for none);
# prints the sender's CPU seconds over $seconds, and leaves the matched updates in
# $dir/pairs.
run() {
  local web=$1 args=(--osc "127.0.0.1:$osc_port" --quiet)
  [ "$web" = - ] || args+=(--web "$web")
  python3 "$client" "$osc_port" "$web" "$((seconds + 4))" >"$dir/pairs" 2>"$dir/client" &
  local reader=$!
  for _ in $(seq 100); do grep -q ready "$dir/client" 2>/dev/null && break; sleep 0.05; done
  "$sync" "${args[@]}" </dev/null >/dev/null 2>"$dir/err" &
  local sender=$!
  sleep 2
  local before after
  before=$(ran $sender)
  sleep "$seconds"
  after=$(ran $sender)
  kill -INT $sender
  wait $sender || true
  wait "$reader"
  awk -v a="$after" -v b="$before" 'BEGIN { printf "%.4f\n", (a - b) / 1e9 }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

: >"$dir/ratios"
: >"$dir/latencies"
for round in $(seq "$runs"); do
  without=$(run -)
  with=$(run "$web_port")
  # Milliseconds from each update's OSC packet to its stream message.
  read -r count p50 p99 < <(awk '{ print ($3 - $2) * 1000 }' "$dir/pairs" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR == 0) { print 0, 0, 0; exit } k = int(NR * 0.99 + 0.5); if (k < 1) k = 1
                              print NR, v[int((NR + 1) / 2)], v[k] }')
  ratio=$(awk -v a="$with" -v b="$without" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')
  echo "run $round: CPU $without s without --web, $with s with it and a client (ratio $ratio);" \
    "$count updates on both, the stream $p50 ms after OSC (median), $p99 ms (99th percentile)"
  echo "$ratio" >>"$dir/ratios"
  echo "$p50" >>"$dir/latencies"
done
ratio=$(median <"$dir/ratios") latency=$(median <"$dir/latencies")
awk -v r="$ratio" -v l="$latency" -v n="$runs" -v s="$seconds" 'BEGIN {
  printf "halvane-sync --web, one client at 50/s: median of %d runs of %d s: the stream %.3f ms after OSC (goal: within 2 ms); CPU %.2f times without --web (goal: at most 1.10)\n",
    n, s, l, r }'
