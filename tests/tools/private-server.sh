# Sourced by the tools' end-to-end scripts: a scratch directory `dir` for the script's
# lifetime, removed at exit with any private sound server started in it; `server`
# names scripts/lib/pulse-server. start_private_server starts the server in
# $dir/pulse, owned by the script, and exports its client environment. Also what the
# scripts' checks share: `fail` and the count of failures, a port of this run's own and
# receive_wled.
server=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/lib/pulse-server
dir=$(mktemp -d)
trap '"$server" stop "$dir/pulse" >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT

start_private_server() {
  "$server" start "$dir/pulse" $$ >/dev/null
  source "$dir/pulse/env"
}

# fail WHAT [FILE]: a failed check, with the first lines of FILE when given; the script
# ends with the count of them.
failures=0
fail() {
  echo "FAIL: $1"
  [ $# -lt 2 ] || sed -n '1,12s/^/  /p' "$2"
  failures=$((failures + 1))
}

# A port of this run's own, apart from other runs on the machine.
port=$((20000 + $$ % 20000))

# receive_wled SECONDS ARG...: halvane-sync ($sync) ARG... sending WLED packets to the
# harness's receiver on $port for SECONDS; the packets in $dir/wled, one line each (see
# tools_harness.py wled; $harness names it).
receive_wled() {
  local seconds=$1
  shift
  python3 "$harness" wled "$port" "$((${seconds%.*} + 3))" >"$dir/wled" &
  local receiver=$!
  for _ in $(seq 100); do grep -q ready "$dir/wled" 2>/dev/null && break; sleep 0.05; done
  "$sync" --wled "127.0.0.1:$port" --seconds "$seconds" --quiet "$@" 2>"$dir/errors" ||
    fail "halvane-sync $* exited with $?" "$dir/errors"
  kill "$receiver" 2>/dev/null || true
  wait "$receiver" 2>/dev/null || true
  sed -i '/^ready$/d' "$dir/wled"
}
