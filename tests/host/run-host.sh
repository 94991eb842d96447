#!/usr/bin/env bash
# Drives the host program against a private sound server: plays a full-scale 1 kHz
# tone into the null sink, runs the host on the sink's monitor, switches to 4 kHz when
# the host asks, and kills the server when the host asks.
#
#   run-host.sh native HOST LIBRARY
#   run-host.sh wine   HOST.exe LIBRARY.dll      (under a private Wine prefix)
#   run-host.sh wine10 HOST.exe LIBRARY.dll      (under Wine 10 in a Debian 13 root)
#
# wine10 captures the sink itself through its loopback entry, has the server stopped
# (SIGSTOP) and resumed while the host times its calls, and then has the host hear the
# sink suspended and removed. It exits 77 (skipped) when the root cannot be made
# because Debian's archive does not answer.
#
# HOST_WRAPPER, when set, is a command the native host runs under (split at spaces),
# e.g. "valgrind --error-exitcode=99".
set -euo pipefail
mode=$1 host=$2 library=$3
read -r -a wrapper <<<"${HOST_WRAPPER:-}"
root=$(cd "$(dirname "$0")/../.." && pwd)
server=$root/scripts/lib/pulse-server

# A Unix path as the Windows path that Wine maps it to (drive Z: is the root).
winepath_w() { echo "Z:${1//\//\\}"; }

dir=$(mktemp -d)
handshake=$dir/handshake
mkdir -p "$handshake"
server_pid() { read -r pid_of_server _ <"$dir/pulse/server.pid"; echo "$pid_of_server"; }
cleanup() {
  # A server left stopped would take its stop's full wait.
  [ -f "$dir/pulse/server.pid" ] && kill -CONT "$(server_pid)" 2>/dev/null || true
  "$server" stop "$dir/pulse" >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap cleanup EXIT

wine10_root=$root/scripts/lib/wine10-root
if [ "$mode" = wine10 ]; then
  "$wine10_root" ensure
  # Inside the root only the bound folders exist, at their own paths.
  host=$(realpath "$host") library=$(realpath "$library")
fi

"$server" start "$dir/pulse" $$ >/dev/null
source "$dir/pulse/env"
"$server" play "$dir/pulse" 1000 0.99997

case $mode in
  native) "${wrapper[@]}" "$host" "$library" "Monitor of" "$handshake" >"$dir/host.log" 2>&1 & ;;
  wine)
    "$root/scripts/lib/with-wine" wine "$host" "$(winepath_w "$library")" "Monitor of" \
      "$(winepath_w "$handshake")" >"$dir/host.log" 2>&1 &
    ;;
  wine10)
    "$wine10_root" run --bind "$dir" --bind "$(dirname "$host")" --bind "$(dirname "$library")" -- \
      wine "$host" "$(winepath_w "$library")" "Loopback: Test_Sink" "$(winepath_w "$handshake")" outage \
      >"$dir/host.log" 2>&1 &
    ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
pid=$!

# The host asks for the second tone, the freeze, the outage and the server's end by
# creating files; it gives up on its own, and the driver answers for as long as it runs
# (a busy machine may stretch Wine's run to minutes; the test's time limit bounds it).
while :; do
  if [ -e "$handshake/want-freeze" ] && [ ! -e "$handshake/frozen" ]; then
    kill -STOP "$(server_pid)"
    touch "$handshake/frozen"
  fi
  if [ -e "$handshake/want-thaw" ] && [ ! -e "$handshake/thawed" ]; then
    kill -CONT "$(server_pid)"
    touch "$handshake/thawed"
  fi
  if [ -e "$handshake/want-4000" ] && [ ! -e "$handshake/playing-4000" ]; then
    "$server" play "$dir/pulse" 4000
    touch "$handshake/playing-4000"
  fi
  if [ -e "$handshake/want-suspend" ] && [ ! -e "$handshake/suspended" ]; then
    pactl suspend-sink testsink 1
    touch "$handshake/suspended"
  fi
  if [ -e "$handshake/want-unload" ] && [ ! -e "$handshake/unloaded" ]; then
    pactl unload-module "$(pactl list short modules |
      awk '$2 == "module-null-sink" && /sink_name=testsink/ { print $1; exit }')"
    touch "$handshake/unloaded"
  fi
  if [ -e "$handshake/want-kill" ]; then
    kill -KILL "$(server_pid)"
    break
  fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done

status=0
wait "$pid" || status=$?
tr -d '\r' <"$dir/host.log"
exit $status
