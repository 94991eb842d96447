#!/usr/bin/env bash
# How precisely halvane-sync's --delay holds its updates back: one run sending WLED
# packets delayed by DELAY ms and OSC bundles undelayed, both to 127.0.0.1, from the
# same updates, on a private server playing a sweep. One receiver takes both on one
# clock; each WLED packet's arrival less its OSC bundle's, less DELAY, is its
# lateness. Prints the median, the 99th percentile and the largest; the goal is a
# 99th percentile within 2 ms either way.
#
#   sync-delay.sh SYNC [SECONDS [DELAY]]     (default 20 s, 120 ms)
set -euo pipefail
sync=$1 seconds=${2:-20} delay=${3:-120}
root=$(cd "$(dirname "$0")/.." && pwd)
server=$root/scripts/lib/pulse-server
dir=$(mktemp -d)
trap '"$server" stop "$dir/pulse" >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT
"$server" start "$dir/pulse" $$ >/dev/null
source "$dir/pulse/env"
"$server" play "$dir/pulse" 100/8000 0.5 $((seconds + 5))
port=$((20000 + $$ % 20000))

python3 - "$port" $((seconds + 3)) >"$dir/arrivals" <<'PY' &
import selectors, socket, sys, time
port, seconds = int(sys.argv[1]), float(sys.argv[2])
chooser = selectors.DefaultSelector()
for name, number in (("wled", port), ("osc", port + 1)):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", number))
    chooser.register(sock, selectors.EVENT_READ, name)
print("ready", flush=True)
end = time.monotonic() + seconds
while time.monotonic() < end:
    for key, _ in chooser.select(0.2):
        key.fileobj.recv(65536)
        print(f"{key.data} {time.monotonic():.6f}", flush=True)
PY
receiver=$!
for _ in $(seq 100); do grep -q ready "$dir/arrivals" 2>/dev/null && break; sleep 0.05; done
"$sync" --wled "127.0.0.1:$port" --delay "$delay" --osc "127.0.0.1:$((port + 1))" --seconds "$seconds" --quiet
wait $receiver || true

python3 - "$dir/arrivals" "$delay" <<'PY'
import sys
wled, osc = [], []
for line in open(sys.argv[1]):
    name, _, when = line.partition(" ")
    if name in ("wled", "osc"):
        (wled if name == "wled" else osc).append(float(when))
delay = float(sys.argv[2])
# The last packet of each is the exit's zeros; the k-th WLED packet before it is the k-th update.
late = sorted((w - o) * 1000 - delay for w, o in zip(wled[:-1], osc))
if not late:
    sys.exit("no packets")
p50, p99 = late[len(late) // 2], late[min(len(late) - 1, int(len(late) * 0.99))]
worst = max(late, key=abs)
print(f"--delay {delay:.0f} ms over {len(late)} updates: lateness median {p50:+.3f} ms, "
      f"99th percentile {p99:+.3f} ms, largest {worst:+.3f} ms (goal: 99th percentile within 2 ms)")
PY
