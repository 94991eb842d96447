#!/usr/bin/env bash
# The Windows build of halvane-sync under Wine, capturing from a private server that
# plays a 1 kHz tone, sending OSC over Windows' own sockets to liblo's oscdump on
# 127.0.0.1: an update every 20 ms, each a whole bundle, 1 kHz's band (WLED's channel
# 7) on top; and with --web in the same run, over Windows' sockets too, the page and a
# stream whose messages have the tone's band on top.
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
web=$((port + 1))
"$root/scripts/lib/with-wine" wine "$sync" --osc "127.0.0.1:$port" --web "$web" --seconds 8 --quiet >"$dir/out" 2>&1 &
sender=$!
# The page, once Wine has started the program; then three seconds of the stream.
page=000
for _ in $(seq 60); do
  page=$(python3 -c 'import sys, urllib.request
answer = urllib.request.urlopen(sys.argv[1], timeout=1)
open(sys.argv[2], "wb").write(answer.read())
print(answer.status)' "http://127.0.0.1:$web/" "$dir/page" 2>/dev/null || echo 000)
  [ "$page" = 200 ] && break
  sleep 0.1
done
python3 - "$web" >"$dir/stream" 2>&1 <<'PY' || true
import json, socket, struct, sys, time
port = int(sys.argv[1])
s = socket.create_connection(("127.0.0.1", port), timeout=5)
s.sendall((f"GET /levels HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
data, end = b"", time.monotonic() + 3
while time.monotonic() < end:
    try:
        more = s.recv(65536)
    except socket.timeout:
        break
    if not more:
        break
    data += more
head, _, frames = data.partition(b"\r\n\r\n")
print(head.split(b"\r\n")[0].decode())
while len(frames) >= 2:
    length, at = frames[1] & 0x7F, 2
    if length == 126:
        length, at = struct.unpack(">H", frames[2:4])[0], 4
    if len(frames) < at + length:
        break
    if frames[0] & 0x0F == 1:
        bands = json.loads(frames[at:at + length])["bands"]
        print(len(bands), max(range(len(bands)), key=lambda i: bands[i]))
    frames = frames[at + length:]
PY
status=0
wait $sender || status=$?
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
grep -q "<title>halvane-sync</title>" "$dir/page" || { echo "FAIL: the page under Wine: $page"; exit 1; }
awk 'NR == 1 { ok = $0 == "HTTP/1.1 101 Switching Protocols"; next }
     { n++; if ($1 != 16 || $2 != 7) off++ }
     END { printf "  %d stream messages under Wine, %d without the tone on top\n", n, off
           exit !(ok && n >= 20 && off <= n / 10) }' "$dir/stream" || { echo "FAIL: the stream under Wine"; head -3 "$dir/stream"; exit 1; }
echo "passed"
