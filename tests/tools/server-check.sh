#!/usr/bin/env bash
# halvane-server-check, which scripts/demo asks whether a sound server runs: 1, and
# no server started, where none answers (even with autospawn allowed in the client
# configuration); 0 where a private server runs.
#
#   server-check.sh PROGRAM
set -euo pipefail
check=$1
source "$(dirname "$0")/private-server.sh"
failures=0

# expect STATUS: the check exits with STATUS, within 3 seconds.
expect() {
  local want=$1 status=0
  timeout 3 "$check" </dev/null >"$dir/out" 2>&1 || status=$?
  if [ "$status" -ne "$want" ]; then
    echo "FAIL: $2: exited $status (want $want)"
    sed 's/^/  /' "$dir/out"
    failures=$((failures + 1))
  fi
}

mkdir -p "$dir/home" "$dir/run"
chmod 700 "$dir/run"
export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run"
unset PULSE_RUNTIME_PATH PULSE_STATE_PATH DISPLAY

echo "autospawn = no" >"$dir/client.conf"
PULSE_SERVER="unix:$dir/no-server" PULSE_CLIENTCONFIG="$dir/client.conf" expect 1 "a server socket with nothing behind it"

# The default server, with a client configuration that would autospawn a "daemon"
# that leaves a mark: the check must start nothing.
cat >"$dir/daemon" <<DAEMON
#!/bin/sh
touch "$dir/spawned"
DAEMON
chmod +x "$dir/daemon"
printf 'autospawn = yes\ndaemon-binary = %s\n' "$dir/daemon" >"$dir/spawning.conf"
(unset PULSE_SERVER; PULSE_CLIENTCONFIG="$dir/spawning.conf" expect 1 "no server, autospawn allowed"
 [ $failures -eq 0 ]) || failures=$((failures + 1))
if [ -e "$dir/spawned" ]; then
  echo "FAIL: the check started a server"
  failures=$((failures + 1))
fi

"$server" start "$dir/pulse" $$ >/dev/null
(source "$dir/pulse/env"; expect 0 "a private server"; [ $failures -eq 0 ]) || failures=$((failures + 1))

[ "$failures" -eq 0 ] || exit 1
echo "server-check: all cases passed"
