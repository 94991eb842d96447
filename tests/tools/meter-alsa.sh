#!/usr/bin/env bash
# halvane-meter on a machine with only ALSA, no sound server running, and Debian's own
# ALSA configuration (/usr/share/alsa/alsa.conf with the definitions its packages add:
# null, JACK, OSS, upmix, rate converters, the sound server's devices). This machine
# has no sound card: the tests' capture plugin stands in for one ("testcard", whose
# capture side plays a 1 kHz tone), and the machine's configuration makes `default`
# a plug of it, as a board with a USB microphone would.
#
# `--list` shows exactly the default device, first, and the card, nothing that cannot
# capture; each listed device and the default device capture the card's tone, and
# nothing is written on standard error.
#
#   meter-alsa.sh METER PLUGIN
set -euo pipefail
meter=$1 plugin=$(realpath "$2")

dir=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$dir"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

sox -n -t raw -r 44100 -c 1 -b 16 -e signed "$dir/tone.raw" synth 1 sine 1000 vol 0.5
cat >"$dir/asound.conf" <<CONF
pcm_type.hw { lib "$plugin" open "_snd_pcm_halvanetest_open" }
pcm.testcard { type hw file "$dir/tone.raw" hint { show on description "Test Card
USB Audio" } }
pcm.!default { type plug slave.pcm "testcard" hint { show on description "Default Audio Device" } }
CONF
echo "autospawn = no" >"$dir/client.conf"
export PULSE_SERVER="unix:$dir/no-server" PULSE_CLIENTCONFIG="$dir/client.conf"
export ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:$dir/asound.conf" HOME="$dir" XDG_RUNTIME_DIR="$dir"
unset DISPLAY

status=0
"$meter" --list >"$dir/list" 2>"$dir/err" </dev/null || status=$?
echo "halvane-meter --list shows:"
sed 's/^/  /' "$dir/list"
expected=$'0: Default Audio Device (the default input; the default choice)\n1: Test Card - USB Audio (an input)'
[ "$status" -eq 0 ] || fail "--list exited $status"
[ "$(cat "$dir/list")" = "$expected" ] || fail "--list shows other devices than the card and the default device"
[ -s "$dir/err" ] && fail "--list wrote on standard error: $(cat "$dir/err")"

# capture WHAT ARG...: two seconds of levels of 250, 1000 and 4000 Hz, with 1000 Hz the
# loudest band in nearly every line. (On a busy machine the first frames of a device
# may come most of a second late: the check is of what it captures, not how soon.)
capture() {
  local what=$1 status=0 lines top
  shift
  "$meter" "$@" --seconds 2 --plain --bands 250,1000,4000 >"$dir/levels" 2>"$dir/err" </dev/null || status=$?
  lines=$(wc -l <"$dir/levels")
  sed -i '1{/^# 250 1k 4k$/d}' "$dir/levels"
  top=$(awk '$2 >= $1 && $2 >= $3' "$dir/levels" | wc -l)
  echo "$what: exit $status, $lines lines, 1000 Hz on top in $top"
  [ "$status" -eq 0 ] || fail "$what: exit $status"
  [ "$lines" -ge 10 ] && [ "$top" -ge $((lines * 9 / 10)) ] || fail "$what does not capture the card's tone"
  [ -s "$dir/err" ] && fail "$what wrote on standard error: $(cat "$dir/err")"
  return 0
}
while IFS=: read -r index _; do
  capture "device $index" --device "$index"
done <"$dir/list"
capture "the default device"

[ "$failures" -eq 0 ] || exit 1
echo "ok"
