#!/usr/bin/env bash
# The CPU of a whole halvane-sync --wled process beside cava's (Debian's cava, 16 bars,
# raw output into a FIFO), each for the same time on the same private server and tone:
# user and system time over the run, and their ratio. The goal is a ratio of at most
# 0.8. Both capture the monitor of the server's sink, which plays a 1 kHz tone; the
# programs take turns, each run twice, and the best run of each counts, so that a busy
# spell of a shared machine does not land on one of them only. Both run at the same
# frame rate: halvane-sync's default of 50 updates a second, cava's framerate 50.
#
#   sync-cpu.sh SYNC [SECONDS]     (SECONDS: default 20)
set -euo pipefail
sync=$1 seconds=${2:-20} fps=50
root=$(cd "$(dirname "$0")/.." && pwd)
server=$root/scripts/lib/pulse-server
dir=$(mktemp -d)
trap '"$server" stop "$dir/pulse" >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT
"$server" start "$dir/pulse" $$ >/dev/null
source "$dir/pulse/env"
"$server" play "$dir/pulse" 1000

mkfifo "$dir/cava.fifo"
cat >"$dir/cava.conf" <<CONF
[general]
bars = 16
framerate = $fps
[input]
method = pulse
source = testsink.monitor
[output]
method = raw
raw_target = $dir/cava.fifo
data_format = binary
CONF

# cpu COMMAND...: the user and system seconds COMMAND used, run for $seconds seconds
# and then interrupted as a user would.
cpu() {
  /usr/bin/time -f "%U %S" -o "$dir/time" timeout -s INT "$seconds" "$@" </dev/null >/dev/null 2>"$dir/err" || true
  tail -1 "$dir/time" | awk '{ printf "%.3f\n", $1 + $2 }'
}

best_sync= best_cava=
for round in 1 2; do
  one=$(cpu "$sync" --wled 127.0.0.1:9 --fps "$fps" --quiet)
  cat "$dir/cava.fifo" >/dev/null &
  reader=$!
  two=$(cpu cava -p "$dir/cava.conf")
  wait $reader 2>/dev/null || true
  echo "round $round: halvane-sync $one s, cava $two s of CPU in $seconds s"
  best_sync=$(awk -v a="$one" -v b="${best_sync:-$one}" 'BEGIN { print (a < b ? a : b) }')
  best_cava=$(awk -v a="$two" -v b="${best_cava:-$two}" 'BEGIN { print (a < b ? a : b) }')
done
awk -v s="$best_sync" -v c="$best_cava" -v t="$seconds" 'BEGIN {
  printf "halvane-sync --wled: %.1f %% of a core; cava (16 bars, raw to a FIFO, both at 50 a second): %.1f %%; ratio %.2f (goal: at most 0.80)\n",
    100 * s / t, 100 * c / t, (c > 0 ? s / c : 0) }'
