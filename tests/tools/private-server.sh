# Sourced by the end-to-end scripts: a scratch directory `dir` for the script's
# lifetime, removed at exit with any private sound server started in it; `server`
# names scripts/lib/pulse-server. start_private_server starts the server in
# $dir/pulse, owned by the script, and exports its client environment.
server=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/lib/pulse-server
dir=$(mktemp -d)
trap '"$server" stop "$dir/pulse" >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT

start_private_server() {
  "$server" start "$dir/pulse" $$ >/dev/null
  source "$dir/pulse/env"
}
