#!/usr/bin/env bash
# Both tools through a sound server that is killed and started again: halvane-meter's
# --plain levels and halvane-sync's plain status lines keep to their forms on standard
# output, the library's line of each failed start ("fail to DSCapture::Start()") goes
# to standard error, and both carry on once the server is back.
#
#   tools-outage.sh METER SYNC
set -euo pipefail
meter=$1 sync=$2
source "$(dirname "$0")/private-server.sh"
start_private_server

"$server" play "$dir/pulse" 1000
"$meter" --plain --seconds 9 >"$dir/meter" 2>"$dir/meter.err" &
meter_pid=$!
"$sync" --wled "127.0.0.1:$port" --seconds 9 >"$dir/sync" 2>"$dir/sync.err" &
sync_pid=$!
sleep 2
"$server" stop "$dir/pulse"
sleep 3
"$server" start "$dir/pulse" $$ >/dev/null
"$server" play "$dir/pulse" 1000
wait $meter_pid || fail "the meter exited with $?" "$dir/meter.err"
wait $sync_pid || fail "halvane-sync exited with $?" "$dir/sync.err"

for tool in meter sync; do
  grep -q "fail to DSCapture::Start()" "$dir/$tool.err" || fail "$tool: no start failed while the server was away" "$dir/$tool.err"
  grep -q "capture is back on Monitor of Test_Sink" "$dir/$tool.err" || fail "$tool: no word of the return" "$dir/$tool.err"
done
grep -vE '^#( [0-9.]+k?){10}$|^[0-9]\.[0-9]{2}( [0-9]\.[0-9]{2}){9}$' "$dir/meter" >"$dir/meter.other" &&
  fail "the meter's standard output has other lines than levels" "$dir/meter.other"
grep -vE "^#( [0-9.]+k?){16}$|^Monitor of Test_Sink  WLED 127\.0\.0\.1:$port [0-9]+ sent  " "$dir/sync" >"$dir/sync.other" &&
  fail "halvane-sync's standard output has other lines than its status" "$dir/sync.other"
# The levels run on after the server is back: the 1 kHz bar leads in the last second.
tail -n 40 "$dir/meter" | awk '{ if ($6 >= 0.8) lit++ } END { exit !(lit >= 30) }' ||
  fail "the meter does not hear the tone once the server is back" "$dir/meter"

[ $failures -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "all passed"
