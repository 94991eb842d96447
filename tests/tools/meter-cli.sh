#!/usr/bin/env bash
# halvane-meter's exit status and messages: 1 and a message naming the option for a
# usage error; 2 and a plain message when there is no device, none matches, or
# capture cannot start; 0 otherwise. First with no sound server, then with a
# private one.
#
#   meter-cli.sh METER
set -euo pipefail
meter=$1
source "$(dirname "$0")/private-server.sh"
failures=0

# expect STATUS TEXT ARG...: the meter exits with STATUS and prints TEXT (a fixed
# string) on standard output or standard error.
expect() {
  local want=$1 text=$2 status=0
  shift 2
  "$meter" "$@" >"$dir/out" 2>"$dir/err" </dev/null || status=$?
  if [ "$status" -ne "$want" ] || ! grep -qF -- "$text" "$dir/out" "$dir/err"; then
    echo "FAIL: halvane-meter $* exited $status (want $want, with '$text'):"
    sed 's/^/  /' "$dir/out" "$dir/err"
    failures=$((failures + 1))
  fi
}

# No server: the client library finds nothing to connect to and starts none; and an
# empty ALSA configuration, so that ALSA, which serves when no server answers, has no
# devices either.
echo "autospawn = no" >"$dir/client.conf"
export PULSE_SERVER="unix:$dir/no-server" PULSE_CLIENTCONFIG="$dir/client.conf" ALSA_CONFIG_PATH=/dev/null
export HOME="$dir" XDG_RUNTIME_DIR="$dir"
expect 0 "Usage: halvane-meter" --help
expect 0 "halvane-meter 0." --version
expect 1 "--gate: out of range" --gate 3
expect 1 "--rate: not a whole number of Hz: 'fast'" --rate fast
expect 1 "--rate: out of range (8000 to 384000 Hz)" --rate 7999
expect 1 "--relative takes no value" --relative=yes
expect 1 "--rate needs a value" --plain --rate
expect 1 "--bands: unknown band preset 'fifth'" --bands fifth
expect 1 "--bands: the band list is empty" --bands ""
expect 1 "--bands: an empty entry" --bands 100,,1000
expect 1 "--seconds: must be above 0" --seconds 0
expect 1 "unknown option: --loud" --loud
expect 1 "Try 'halvane-meter --help'" --device
expect 2 "no capture device found" --list
expect 2 "no capture device found" --plain --seconds 1

start_private_server
expect 0 "Monitor of Test_Sink" --list
expect 0 "Silence" --list
expect 2 "no capture device matches 'microphone'" --device microphone
expect 2 "no capture device has index 9" --device 9
# A rate the library does not serve is the user's error, found before the library is
# asked: no line of the library's, no device opened.
expect 1 "--rate: out of range" --device silence --rate 1000000 --plain --seconds 1
grep -q "fail to DSCapture" "$dir/out" && { echo "FAIL: the library was asked for 1000000 Hz"; failures=$((failures + 1)); }
expect 0 "" --device SILENCE --plain --seconds 0.5

# The silent source still gives frames: lines of three levels each.
"$meter" --device Silence --plain --seconds 0.5 --bands 100,1000,10000 >"$dir/out"
if [ "$(head -1 "$dir/out")" != "# 100 1k 10k" ] ||
  sed 1d "$dir/out" | grep -vE '^[01]\.[0-9]{2} [01]\.[0-9]{2} [01]\.[0-9]{2}$' >/dev/null; then
  echo "FAIL: plain lines from Silence:"
  head -5 "$dir/out"
  failures=$((failures + 1))
fi

[ $failures -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "all passed"
