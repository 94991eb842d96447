#!/usr/bin/env bash
# halvane-sync's sockets, against a private server, sending only to 127.0.0.1: each is
# connected to its destination (ss lists it established with that peer, never among the
# listening sockets), so datagrams that others send to its port do not queue in it; a
# destination that refuses (no one listening on its port) is reported once when the
# refusals begin and once when it takes packets again.
#
#   sync-network.sh SYNC
set -euo pipefail
sync=$1
source "$(dirname "$0")/private-server.sh"
start_private_server

# receive PORT SECONDS: counts the datagrams that reach 127.0.0.1:PORT, into $dir/count.PORT.
receive() {
  python3 - "$1" "$2" >"$dir/count.$1" <<'EOF' &
import socket, sys, time
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind(("127.0.0.1", int(sys.argv[1])))
sock.settimeout(0.1)
end, count = time.monotonic() + float(sys.argv[2]), 0
print("ready", flush=True)
while time.monotonic() < end:
    try:
        sock.recv(65536)
        count += 1
    except socket.timeout:
        pass
print(count, flush=True)
EOF
  receiver=$!
  for _ in $(seq 100); do grep -q ready "$dir/count.$1" 2>/dev/null && break; sleep 0.05; done
}

# The sender's UDP sockets, as ss lists them: state, queued bytes, local and peer address.
sockets_of() {
  ss -Huanp | awk -v pid="pid=$1," 'index($0, pid) { print $1, $2, $4, $5 }'
}

receive "$port" 6
"$sync" --osc "127.0.0.1:$port" --device Silence --seconds 4 --quiet 2>"$dir/errors" &
sender=$!
# Once capture runs, the socket opens with the first update.
for _ in $(seq 100); do
  sockets_of $sender >"$dir/sockets"
  [ ! -s "$dir/sockets" ] || break
  sleep 0.05
done
ss -Hlunp | grep "pid=$sender," >"$dir/listening" && fail "ss -lun lists the sender's socket" "$dir/listening"
read -r state queued local peer <"$dir/sockets" || true
[ "$(wc -l <"$dir/sockets")" -eq 1 ] && [ "$state" = ESTAB ] && [ "$peer" = "127.0.0.1:$port" ] ||
  fail "the socket is not connected to 127.0.0.1:$port" "$dir/sockets"
# Someone else's datagrams to the sender's port: a connected socket takes none of them.
if [ -n "${local:-}" ]; then
  python3 -c '
import socket, sys
host, port = sys.argv[1].rsplit(":", 1)
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
for _ in range(100):
    sock.sendto(b"x" * 100, (host, int(port)))' "$local"
  sleep 0.3
  sockets_of $sender >"$dir/after"
  read -r _ queued _ <"$dir/after" || true
  [ "${queued:-x}" = 0 ] || fail "datagrams from elsewhere queued in the sender's socket" "$dir/after"
fi
wait $sender || fail "halvane-sync exited with $?" "$dir/errors"
wait $receiver || true
[ "$(tail -n 1 "$dir/count.$port")" -ge 150 ] || fail "the receiver got $(tail -n 1 "$dir/count.$port") packets in 4 s"
[ ! -s "$dir/errors" ] || fail "halvane-sync complained" "$dir/errors"

# Refused for 2 s (nothing listens), then taken: said once each way, not per packet.
refused=$((port + 1))
"$sync" --osc "127.0.0.1:$refused" --device Silence --seconds 7 --quiet 2>"$dir/errors" &
sender=$!
sleep 2
receive "$refused" 6
wait $sender || fail "refused: halvane-sync exited with $?" "$dir/errors"
wait $receiver || true
expected="halvane-sync: cannot send to 127.0.0.1:$refused: Connection refused; trying again
halvane-sync: sending to 127.0.0.1:$refused again"
[ "$(cat "$dir/errors")" = "$expected" ] || fail "the refusal and its end not said once each, in order" "$dir/errors"
[ "$(tail -n 1 "$dir/count.$refused")" -ge 150 ] ||
  fail "once listened to, the receiver got $(tail -n 1 "$dir/count.$refused") packets in 5 s"

[ $failures -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "all passed"
