#!/usr/bin/env bash
# How soon halvane-sync's WLED channels show a tone burst and let it go, beside a sender
# with WLED's own analysis and cava, all on one private server at once (see
# bench/sync_latency.py): medians over RUNS runs (default 5).
#
#   sync-latency.sh SYNC [RUNS]
set -euo pipefail
sync=$1 runs=${2:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
server=$root/scripts/lib/pulse-server
dir=$(mktemp -d)
trap '"$server" stop "$dir/pulse" >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT
"$server" start "$dir/pulse" $$ >/dev/null
source "$dir/pulse/env"
# Debian's python3 has python3-numpy; a python3 of one's own earlier on PATH may not.
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
"$python" "$root/bench/sync_latency.py" "$sync" $((20000 + $$ % 20000)) "$runs"
