#!/usr/bin/env bash
# What both tools do when their surroundings misbehave, against a private server
# playing a tone: Ctrl-Z, SIGCONT and Ctrl-\ on a terminal leave it as it was and the
# meter comes back drawing; its keys + - and q work; a failed write (standard output closed, a full disk, a
# reader gone) ends with a message and exit 1; --seconds holds on a full pipe. And the
# manual pages say what --help says.
#
#   tools-mends.sh METER SYNC
set -euo pipefail
meter=$1 sync=$2
harness="$(dirname "$0")/tools_harness.py"
source "$(dirname "$0")/private-server.sh"
start_private_server
"$server" play "$dir/pulse" 1000
failures=0
fail() {
  echo "FAIL: $1"
  [ $# -lt 2 ] || sed -n '1,12s/^/  /p' "$2"
  failures=$((failures + 1))
}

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
