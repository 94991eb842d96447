#!/usr/bin/env bash
# halvane-sync as a user service, against a private server and sending only to
# 127.0.0.1: the systemd user unit, installed with the tools, passes systemd-analyze
# verify and its command runs the program with the user's configuration file; a line
# of the file the program does not know stops it with exit status 1, naming the file
# and the line; and started before the sound server (which comes up 3 s later), it
# says so once, keeps looking every second, and sends the server's tone once it is up.
#
#   sync-service.sh SYNC TREE
set -euo pipefail
sync=$1 tree=$2
harness="$(dirname "$0")/tools_harness.py"
source "$(dirname "$0")/private-server.sh"

# The unit as installed, with the program and its manual page under the prefix.
cmake --install "$tree" --prefix "$dir/usr" >/dev/null
# Installed programs carry no path to their library: it is where a system's would be.
LD_LIBRARY_PATH=$(dirname "$(find "$dir/usr" -name 'libhalvane.so.0' | head -n 1)")
export LD_LIBRARY_PATH
unit=$dir/usr/lib/systemd/user/halvane-sync.service
[ -f "$unit" ] || { echo "FAIL: no unit installed at $unit"; exit 1; }
mkdir -p "$dir/xdg-run"
chmod 700 "$dir/xdg-run"
man=(--man=no)
command -v man >/dev/null && man=()
MANPATH="$dir/usr/share/man" XDG_RUNTIME_DIR="$dir/xdg-run" systemd-analyze verify --user "${man[@]}" "$unit" \
  >"$dir/verify" 2>&1 || fail "systemd-analyze verify failed" "$dir/verify"
[ -s "$dir/verify" ] && fail "systemd-analyze verify warns" "$dir/verify"
grep -qx "ExecStart=$dir/usr/bin/halvane-sync --config %E/halvane/sync.conf --quiet" "$unit" ||
  fail "the unit does not run the installed program with the user's file" "$unit"
grep -qx "Restart=on-failure" "$unit" || fail "the unit does not restart on failure" "$unit"

# The unit's command, as systemd runs it for the user ($XDG_CONFIG_HOME for %E).
unit_command() {
  local command
  command=$(sed -n 's/^ExecStart=//p' "$unit")
  command=${command//%E/$XDG_CONFIG_HOME}
  # shellcheck disable=SC2086
  $command
}
export XDG_CONFIG_HOME=$dir/config
mkdir -p "$XDG_CONFIG_HOME/halvane"

# A line the program does not know: exit 1, FILE:LINE named.
printf 'wled = 127.0.0.1:%d\ncolour = red\n' "$port" >"$XDG_CONFIG_HOME/halvane/sync.conf"
status=0
unit_command 2>"$dir/errors" || status=$?
[ $status -eq 1 ] || fail "an unknown line: exit $status, not 1" "$dir/errors"
grep -qF "halvane-sync: $XDG_CONFIG_HOME/halvane/sync.conf:2: unknown option 'colour'" "$dir/errors" ||
  fail "an unknown line is not named by file and line" "$dir/errors"

# Before the server: the client's variables point where it will listen.
mkdir -p "$dir/pulse"
export XDG_RUNTIME_DIR="$dir/pulse/run" PULSE_RUNTIME_PATH="$dir/pulse/run/pulse" PULSE_STATE_PATH="$dir/pulse/home"
export PULSE_SERVER="unix:$dir/pulse/run/native" PULSE_CLIENTCONFIG="$dir/pulse/client.conf"
echo "autospawn = no" >"$PULSE_CLIENTCONFIG"
printf '# the living room\nwled = 127.0.0.1:%d\nseconds = 8\n' "$port" >"$XDG_CONFIG_HOME/halvane/sync.conf"
python3 "$harness" wled "$port" 10 >"$dir/wled" &
receiver=$!
for _ in $(seq 100); do grep -q ready "$dir/wled" 2>/dev/null && break; sleep 0.05; done
unit_command 2>"$dir/errors" &
sender=$!
sleep 3
"$server" start "$dir/pulse" $$ >/dev/null
started=$(python3 -c 'import time; print(f"{time.monotonic():.4f}")')
"$server" play "$dir/pulse" 1000
status=0
wait $sender || status=$?
kill $receiver 2>/dev/null || true
wait $receiver 2>/dev/null || true
sed -i '/^ready$/d' "$dir/wled"
[ $status -eq 0 ] || fail "started before the server: exit $status" "$dir/errors"
[ "$(grep -c "no capture device found" "$dir/errors")" -eq 1 ] ||
  fail "the missing device is not said once" "$dir/errors"
grep -q "looking again every second" "$dir/errors" || fail "no word of looking again" "$dir/errors"
grep -q "capture runs on Monitor of Test_Sink" "$dir/errors" || fail "no word of the device found" "$dir/errors"
# Packets all along: zeros while waiting, the tone (channel 7) within 3 s of the server.
awk -v up="$started" '
  { n++; if ($1 < up && $18 != 0) early++; if ($1 > up + 3 && $18 >= 200) tone++; if ($1 > up + 3) late++ }
  END { printf "  %d packets, %d before the server lit, the tone in %d of %d from 3 s after it\n", n, early, tone, late
        exit !(n >= 250 && early == 0 && late >= 50 && tone >= late * 0.9) }' "$dir/wled" ||
  fail "the packets around a server that comes up late" "$dir/wled"

[ $failures -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "all passed"
