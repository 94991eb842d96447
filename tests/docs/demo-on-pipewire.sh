#!/usr/bin/env bash
# `scripts/demo --private` on a machine whose own sound server answers: a private
# PipeWire with its pulse server and WirePlumber, as a desktop runs them, with an
# output of its own ("Test_Sink"). The demo must show moving levels from a sink it
# loads on that server, leave the server's default output as it was, and unload its
# sink at the end, also when stopped with Ctrl-C (SIGINT to its process group, as a
# terminal sends it). No PulseAudio is started: the demo's sink is PipeWire's.
#
#   demo-on-pipewire.sh RELEASE-TREE
#
# RELEASE-TREE is the tree the demo builds its meter in (HALVANE_DEMO_BUILD_DIR).
set -euo pipefail
export LC_ALL=C
[ $# -eq 1 ] || { echo "usage: $0 RELEASE-TREE" >&2; exit 2; }
tree=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "$*" >&2; exit 1; }
dir=$(mktemp -d)
cleanup() {
  "$root/scripts/lib/pipewire-server" stop "$dir/pipewire" >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap cleanup EXIT

# The private PipeWire of the tests (scripts/lib/pipewire-server): its own session
# bus, runtime folder and configuration, WirePlumber, no hardware, and an output of its
# own, Test_Sink, as the default. The script waits for each of them as long as a busy
# machine needs, and says what it waited for when it gives up.
"$root/scripts/lib/pipewire-server" start "$dir/pipewire" $$ >/dev/null ||
  fail "the private PipeWire did not come up with its default sink"
# shellcheck disable=SC1091
source "$dir/pipewire/env"
unset PULSE_RUNTIME_PATH PULSE_STATE_PATH PULSE_CLIENTCONFIG
pactl info | grep 'on PipeWire' >/dev/null || fail "the private server is not PipeWire's: $(pactl info | grep 'Server Name')"
echo "private PipeWire: $(pactl info | sed -n 's/^Server Name: //p')"

demo_sinks() { pactl list short sinks | awk '$2 ~ /^halvane_demo_/ { print $2 }'; }

# Run to its end: levels that move, from the demo's own sink on PipeWire. The meter
# redraws about 40 times a second; a busy machine delivers far fewer, so the bar is
# low: some lines, unlike each other, some band well above silence.
HALVANE_DEMO_BUILD_DIR=$tree "$root/scripts/demo" --private --plain --seconds 6 >"$dir/demo.out" 2>"$dir/demo.err" ||
  { tail -n 20 "$dir/demo.out" "$dir/demo.err" >&2; fail "scripts/demo --private failed on PipeWire"; }
grep -q "your sound server answers" "$dir/demo.out" || { head -n 5 "$dir/demo.out" >&2; fail "the demo did not use the server"; }
# It says how long the meter shows, and what stops it: no q with --plain.
grep -qF "(6 s of the 18-second signal; Ctrl-C stops it sooner)" "$dir/demo.out" ||
  { head -n 5 "$dir/demo.out" >&2; fail "the demo did not say it shows 6 s of the signal, Ctrl-C stopping it"; }
if grep -q "private sound server" "$dir/demo.out"; then fail "the demo started a private server beside PipeWire"; fi
awk 'NF == 10 && /^[0-9]\.[0-9][0-9]( [0-9]\.[0-9][0-9])*$/ {
       lines++; if (!($0 in seen)) { seen[$0] = 1; distinct++ }
       for (i = 1; i <= NF; i++) if ($i + 0 > top) top = $i + 0 }
     END { printf "demo on PipeWire: %d lines of levels, %d distinct, highest %.2f\n", lines, distinct, top
           exit !(lines >= 10 && distinct >= 5 && top >= 0.3) }' "$dir/demo.out" ||
  { head -n 20 "$dir/demo.out" >&2; fail "the demo showed no moving levels"; }
[ -z "$(demo_sinks)" ] || fail "the demo left its sink on the server: $(demo_sinks)"
pactl info | grep -x 'Default Sink: testsink' >/dev/null || fail "the demo changed the default output: $(pactl info | grep 'Default Sink')"

# Ctrl-C while the meter runs: the sink goes with the demo. Job control gives the demo
# its own process group, whose SIGINT is not ignored, as a terminal's foreground job.
set -m
HALVANE_DEMO_BUILD_DIR=$tree "$root/scripts/demo" --private --plain >"$dir/interrupted.out" 2>&1 &
demo=$!
set +m
seen=
for _ in $(seq 1 1500); do
  if grep -q '^[0-9]\.[0-9][0-9] ' "$dir/interrupted.out" && [ -n "$(demo_sinks)" ]; then
    seen=1
    break
  fi
  sleep 0.02
done
[ -n "$seen" ] || { kill -- -"$demo" 2>/dev/null || true; cat "$dir/interrupted.out" >&2; fail "the second demo showed no levels"; }
kill -INT -- -"$demo"
status=0
wait "$demo" || status=$?
[ "$status" -eq 130 ] || { cat "$dir/interrupted.out" >&2; fail "the demo exited $status after Ctrl-C, not 130"; }
[ -z "$(demo_sinks)" ] || fail "after Ctrl-C the demo left its sink on the server: $(demo_sinks)"
echo "Ctrl-C: the demo exited 130 and unloaded its sink"
