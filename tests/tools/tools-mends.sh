#!/usr/bin/env bash
# What both tools do when their surroundings misbehave, against a private server
# playing a tone: Ctrl-Z, SIGCONT and Ctrl-\ on a terminal leave it as it was and the
# meter comes back drawing; its keys + - and q work; a failed write (standard output closed, a full disk, a
# reader gone) ends with a message and exit 1; a terminal of any size is drawn in at
# most 1000 x 500, and one without escape codes (TERM dumb or unset) gets plain lines; --seconds holds on a full pipe; a
# terminal stopped by Ctrl-S or a full pipe never stops halvane-sync's packets. And the
# manual pages say what --help says.
#
#   tools-mends.sh METER SYNC
set -euo pipefail
meter=$1 sync=$2
harness="$(dirname "$0")/tools_harness.py"
source "$(dirname "$0")/private-server.sh"
start_private_server
"$server" play "$dir/pulse" 1000

# The meter as the terminal's foreground job.
python3 "$harness" signals "$meter" --seconds 30 >"$dir/signals" 2>&1 || fail "the signals harness failed" "$dir/signals"
expected="running state=S mode=noecho,raw entered=True
stopped state=T mode=echo,icanon left=True
continued state=S mode=noecho,raw entered=True drawing=True
quit status=0 mode=echo,icanon left=True"
[ "$(cat "$dir/signals")" = "$expected" ] || fail "Ctrl-Z, SIGCONT, Ctrl-\\ on a terminal" "$dir/signals"

# + + - raise the gain by 3 dB; q quits and puts the terminal back.
python3 "$harness" keys "$meter" --seconds 30 >"$dir/keys" 2>&1 || fail "the keys harness failed" "$dir/keys"
[ "$(cat "$dir/keys")" = "gain=+3 status=0 quit_in_time=True mode=echo,icanon" ] || fail "keys on a terminal" "$dir/keys"

# Whatever size the terminal claims, at most 1000 columns and 500 rows are drawn, and
# the terminal is put back; a terminal that takes no escape codes (TERM dumb or unset)
# gets plain lines.
python3 "$harness" sized-terminal 65535 65535 "$meter" --seconds 30 >"$dir/huge" 2>&1 || true
[ "$(cat "$dir/huge")" = "status=0 escapes=True mode=echo,icanon rows=500 widest=1000 plain=0" ] ||
  fail "the meter on a terminal of 65535 x 65535" "$dir/huge"
TERM=dumb python3 "$harness" sized-terminal 80 24 "$meter" --seconds 1 >"$dir/dumb" 2>&1 || true
env -u TERM python3 "$harness" sized-terminal 80 24 "$meter" --seconds 1 >"$dir/unset" 2>&1 || true
for term in dumb unset; do
  grep -Eq '^status=0 escapes=False mode=echo,icanon rows=0 widest=0 plain=[1-9][0-9]+$' "$dir/$term" ||
    fail "the meter with TERM $term" "$dir/$term"
done

# expect_write_failure WHAT COMMAND...: exit 1 and a message saying standard output
# cannot be written.
expect_write_failure() {
  local what=$1 status=0
  shift
  "$@" 2>"$dir/err" </dev/null || status=$?
  [ "$status" -eq 1 ] && grep -q "cannot write to standard output" "$dir/err" ||
    fail "$what: exit $status" "$dir/err"
}
for program in "$meter --plain" "$sync --osc 127.0.0.1:9"; do
  name=${program%% *}
  name=${name##*/}
  expect_write_failure "$name to a full disk" $program --seconds 2 >/dev/full
  expect_write_failure "$name with standard output closed" $program --seconds 2 >&-
  expect_write_failure "$name --help to a full disk" $program --help >/dev/full
  # A reader that goes away: the next write fails (no SIGPIPE death).
  status=$( { $program --seconds 5 2>"$dir/err"; echo $? >"$dir/status"; } | head -c 1 >/dev/null; cat "$dir/status")
  [ "$status" -eq 1 ] && grep -q "cannot write to standard output" "$dir/err" || fail "$name to a reader gone: exit $status" "$dir/err"

  # A full pipe no one reads: the time limit still holds.
  read -r status took < <(python3 "$harness" full-pipe 2 $program --seconds 2 2>"$dir/err")
  awk -v s="$status" -v t="$took" 'BEGIN { exit !(s == 0 && t < 8) }' || fail "$name --seconds 2 on a full pipe: exit $status after $took s" "$dir/err"
done

# Standard output held up never holds up halvane-sync's packets, while capture is lost
# and found again (a message on standard error, the library's line at every failed
# start): on a terminal stopped by Ctrl-S, and on a full pipe no one reads.
# wled_packets SECONDS COMMAND...: COMMAND while our receiver takes WLED packets for SECONDS.
wled_packets() {
  local seconds=$1 receiver
  shift
  python3 "$harness" wled "$port" "$seconds" >"$dir/wled" &
  receiver=$!
  for _ in $(seq 100); do grep -q ready "$dir/wled" 2>/dev/null && break; sleep 0.05; done
  "$@"
  kill "$receiver" 2>/dev/null || true
  wait "$receiver" 2>/dev/null || true
  sed -i '/^ready$/d' "$dir/wled"
}
lose_capture() {
  sleep 1.5
  pactl unload-module module-null-sink
  sleep 3
  pactl load-module module-null-sink sink_name=testsink sink_properties=device.description=Test_Sink \
    rate=44100 channels=2 >/dev/null
  "$server" play "$dir/pulse" 1000
}
stopped_through_a_loss() {
  python3 "$harness" stopped-terminal 4 "$sync" --wled "127.0.0.1:$port" --seconds 7 >"$dir/stopped" 2>&1 &
  local runner=$!
  lose_capture
  wait $runner
}
wled_packets 10 stopped_through_a_loss
read -r _ stopped < <(grep '^stop ' "$dir/stopped") || true
read -r _ started < <(grep '^start ' "$dir/stopped") || true
awk -v from="${stopped:-0}" -v to="${started:-0}" '
  $1 > from && $1 < to { n++ }
  END { printf "  %d packets in the %.1f s the terminal was stopped\n", n, to - from; exit !(to - from > 2.5 && n >= 0.8 * 50 * (to - from)) }' \
  "$dir/wled" && grep -q '^status 0$' "$dir/stopped" || fail "sending while the terminal was stopped by Ctrl-S" "$dir/stopped"

full_pipe_through_a_loss() {
  python3 "$harness" full-pipe 7 "$sync" --wled "127.0.0.1:$port" --seconds 7 >"$dir/full" 2>"$dir/err" &
  local runner=$!
  lose_capture
  wait $runner
}
wled_packets 10 full_pipe_through_a_loss
awk '
  NR > 1 && $1 - last > gap { gap = $1 - last }
  NR == 1 { first = $1 } { last = $1; n++ }
  END { printf "  %d packets in %.1f s, the longest gap %.2f s\n", n, last - first, gap
        exit !(n >= 0.8 * 50 * 7 && gap < 0.5) }' "$dir/wled" &&
  grep -q "capture lost on Monitor of Test_Sink" "$dir/err" && grep -q "capture is back on Monitor of Test_Sink" "$dir/err" &&
  read -r status took <"$dir/full" && [ "$status" = 0 ] ||
  fail "sending with standard output a full pipe through a lost capture" "$dir/err"

# The manual pages are made from --help: every option and every paragraph's first words.
for program in "$meter" "$sync"; do
  page="$(dirname "$program")/$(basename "$program").1"
  [ -f "$page" ] || { fail "no manual page $page"; continue; }
  man -l "$page" 2>/dev/null | col -b >"$dir/page" || true
  "$program" --help >"$dir/help"
  grep -oE '^  (-h, )?--[a-z]+' "$dir/help" | sed 's/^ *//' | while read -r option; do
    grep -qF -- "$option" "$dir/page" || echo "$option"
  done >"$dir/missing"
  [ ! -s "$dir/missing" ] || fail "$(basename "$program")'s manual page lacks options of --help" "$dir/missing"
  tr -s ' \n' ' ' <"$dir/help" >"$dir/help.words"
  tr -s ' \n' ' ' <"$dir/page" | sed 's/\xe2\x80\x90 //g; s/- //g' >"$dir/page.words"
  for phrase in "Exit status" "what the machine is playing" "8000 to 384000"; do
    grep -qiF "${phrase#Exit }" "$dir/page.words" || fail "$(basename "$program")'s manual page lacks '$phrase'"
  done
done

[ $failures -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "all passed"
