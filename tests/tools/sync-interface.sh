#!/usr/bin/env bash
# --interface chooses the interface WLED's multicast leaves by, in a network namespace
# of the test's own with two interfaces, d0 and d1 (each one end of a veth pair), and
# the group's route on d0
# (IPv6 off, so that nothing else is sent): by name or by address, every packet leaves
# by the one named and none by the other; without it, by the route; an interface that
# is not there is said once and never stops the sender. Counted from each interface's
# own transmit counters: packets, and bytes of 86 each (44 of WLED's, 8 UDP, 20 IP, 14
# Ethernet).
#
#   sync-interface.sh SYNC
set -euo pipefail
if [ "${1:-}" != --inside ]; then
  exec unshare -n "$0" --inside "$@"
fi
sync=$2
source "$(dirname "$0")/private-server.sh"

sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
for i in 0 1; do
  ip link add "d$i" type veth peer name "peer$i"
  ip link set "peer$i" up
  ip link set "d$i" multicast on up
  ip addr add "127.0.1$i.1/32" dev "d$i"
  # The tests' addresses are 127.x: allowed as a source on these interfaces.
  sysctl -qw "net.ipv4.conf.d$i.route_localnet=1"
done
ip route add 239.0.0.1/32 dev d0

# counts NAME: the interface's transmitted packets and bytes.
counts() { awk -v name="$1:" '$1 == name { print $11, $10 }' /proc/net/dev; }

# leaves WANTED OTHER ARG...: two seconds of halvane-sync ARG...; every packet by WANTED.
leaves() {
  local wanted=$1 other=$2 status=0 p0 b0 q0 c0 p1 b1 q1 c1
  shift 2
  read -r p0 b0 <<<"$(counts "$wanted")"
  read -r q0 c0 <<<"$(counts "$other")"
  "$sync" --wled "$@" --device Silence --seconds 2 --quiet 2>"$dir/errors" || status=$?
  read -r p1 b1 <<<"$(counts "$wanted")"
  read -r q1 c1 <<<"$(counts "$other")"
  local sent=$((p1 - p0)) bytes=$((b1 - b0)) stray=$((q1 - q0))
  echo "  $*: $sent packets by $wanted ($bytes bytes), $stray by $other"
  [ $status -eq 0 ] || fail "$*: exit $status" "$dir/errors"
  [ $sent -ge 50 ] && [ $bytes -eq $((sent * 86)) ] && [ $stray -eq 0 ] && [ $((c1 - c0)) -eq 0 ] ||
    fail "$*: the packets do not all leave by $wanted" "$dir/errors"
}

start_private_server
leaves d0 d1
leaves d1 d0 --interface d1
leaves d1 d0 --interface 127.0.11.1
leaves d0 d1 --interface=d0

# An interface that is not there: said once, and the sender runs on.
status=0
"$sync" --wled --interface d9 --device Silence --seconds 2 --quiet 2>"$dir/errors" || status=$?
[ $status -eq 0 ] || fail "--interface d9: exit $status" "$dir/errors"
[ "$(grep -c "cannot send to 239.0.0.1:11988: no interface named d9; trying again" "$dir/errors")" -eq 1 ] ||
  fail "a missing interface is not said once" "$dir/errors"

[ $failures -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "all passed"
