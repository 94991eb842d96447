#!/usr/bin/env bash
# halvane-sync --web 0.0.0.0:PORT, in a network namespace of the test's own (only its
# own loopback in it, so nothing listens where others can reach): the status lines and
# the first message say the page is served to the network; any Host is served then, and
# a stream still only to the page's own origin.
#
#   sync-web-network.sh SYNC
set -euo pipefail
sync=$1
source "$(dirname "$0")/private-server.sh"
start_private_server
port=$((20000 + $$ % 20000))

ASAN_OPTIONS=detect_leaks=0 unshare -n bash -c '
  ip link set lo up
  "$1" --web "0.0.0.0:$2" --device Silence --seconds 6 >"$3/out" 2>"$3/errors" &
  python3 - "$2" >"$3/answers" <<"PY"
import socket, sys, time
port = int(sys.argv[1])
def status(text):
    # The sender may take a while to start on a busy machine.
    for _ in range(100):
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=3)
            break
        except ConnectionRefusedError:
            time.sleep(0.05)
    s.sendall(text.encode())
    return s.recv(64).split(b"\r\n")[0].decode()
upgrade = ("GET /levels HTTP/1.1\r\nHost: my-pc.lan:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" % port)
print(status("GET / HTTP/1.1\r\nHost: my-pc.lan:%d\r\n\r\n" % port))
print(status(upgrade + "Origin: http://my-pc.lan:%d\r\n\r\n" % port))
print(status(upgrade + "Origin: http://127.0.0.1:%d\r\n\r\n" % port))
PY
  wait
' sh "$sync" "$port" "$dir"
failures=0
expected="HTTP/1.1 200 OK
HTTP/1.1 101 Switching Protocols
HTTP/1.1 403 Forbidden"
[ "$(cat "$dir/answers")" = "$expected" ] || { echo "FAIL: what the network is served"; cat "$dir/answers"; failures=1; }
grep -q "halvane-sync: the page is at http://0.0.0.0:$port/, to the network" "$dir/errors" ||
  { echo "FAIL: no word that the network is served"; cat "$dir/errors"; failures=1; }
grep -q "  web http://0.0.0.0:$port/ (the network) [0-9]* streams\? " "$dir/out" ||
  { echo "FAIL: the status line does not say the network is served"; cat "$dir/out"; failures=1; }
[ $failures -eq 0 ] && echo "passed"
exit $failures
