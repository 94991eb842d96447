#!/usr/bin/env bash
# halvane-meter as a user meets it, against a private server: with no arguments it
# shows what the sink plays (even when the default source is another device), a tone
# as one peak, loud or quiet; --relative the library's relative levels; --db reads a
# -6 dBFS tone at about -6 dB; silence draws empty bars; a sweep from 60 Hz to 12 kHz
# never reads more than 3.5 dB below a tone at a bar's centre; q quits; and when the
# sink goes away and comes back, the meter says so and carries on, the library's line
# of each failed start on standard error, never among the levels; --list marks each
# device with what it is.
#
#   meter-playing.sh METER
set -euo pipefail
meter=$1
source "$(dirname "$0")/private-server.sh"
start_private_server

# loudest FILE COLUMN FIELDS: at least 30 lines of FIELDS values, on 90 % of which
# COLUMN is the largest.
loudest() {
  awk -v col="$2" -v fields="$3" '
    /^#/ { next }
    NF != fields { bad++; next }
    { lines++; top = 1; for (i = 1; i <= NF; i++) if (i != col && $i + 0 >= $col + 0) top = 0; n += top }
    END { exit !(bad == 0 && lines >= 30 && n >= 0.9 * lines) }' "$1"
}

# The default sink's monitor is listed first among the monitors, whatever the server's
# order: a sink loaded later, made the default, moves its monitor ahead; so does a
# default source that is no monitor among the other sources. --list marks each with
# what it is and names the default choice.
first_monitor() { "$meter" --list | sed -n 's/^[0-9]*: \(Monitor of .*\) (.*)$/\1/p' | head -n 1; }
other=$(pactl load-module module-null-sink sink_name=othersink sink_properties=device.description=Other_Sink)
mic=$(pactl load-module module-null-source source_name=othermic description=Other_Mic rate=44100 channels=1)
pactl set-default-sink othersink
pactl set-default-source othermic
first=$(first_monitor)
[ "$first" = "Monitor of Other_Sink" ] || fail "the first monitor listed is '$first', not the default sink's"
"$meter" --list >"$dir/list"
for line in "Monitor of Other_Sink (the default output's monitor; the default choice)" \
            "Monitor of Test_Sink (another output's monitor)" "Other_Mic (the default input)" "Silence (an input)"; do
  grep -qxF -- "$line" <(sed 's/^[0-9]*: //' "$dir/list") || fail "--list does not show '$line'" "$dir/list"
done
[ "$(sed -n 's/^\([0-9]*\): Other_Mic .*/\1/p' "$dir/list")" -lt "$(sed -n 's/^\([0-9]*\): Silence .*/\1/p' "$dir/list")" ] ||
  fail "the default input is not listed first among the inputs" "$dir/list"
pactl set-default-source silence
# (grep reads to the end, without -q: stopping at a match would kill the writer with
# SIGPIPE, which pipefail takes for a failure.)
"$meter" --list | grep -x "[0-9]*: Silence (the default input)" >/dev/null || fail "Silence, made the default, is not the default input"
pactl set-default-sink testsink
first=$(first_monitor)
[ "$first" = "Monitor of Test_Sink" ] || fail "the first monitor listed is '$first', not the default sink's"
pactl unload-module "$mic"
pactl unload-module "$other"

# What is playing by default: the sink's monitor, though the default source is Silence.
pactl set-default-source silence
"$server" play "$dir/pulse" 1000
"$meter" --plain --seconds 2 >"$dir/default" 2>"$dir/errors" || fail "the meter exited with $?" "$dir/errors"
loudest "$dir/default" 6 10 || fail "with no arguments the 1k bar is not the loudest" "$dir/default"
"$meter" --plain --relative --seconds 2 >"$dir/relative" 2>"$dir/errors" || fail "--relative exited with $?" "$dir/errors"
loudest "$dir/relative" 6 10 || fail "--relative: the 1k bar is not the loudest" "$dir/relative"

# One peak, at -6 and at -36 dBFS alike: once settled (after a second) the 1k bar at
# least 0.8, the bars two octaves or more away (250 Hz and below, 4 kHz and above) at
# most 0.2, on every line.
for volume in 0.5 0.0158; do
  "$server" play "$dir/pulse" 1000 "$volume"
  "$meter" --plain --seconds 3 >"$dir/peak" 2>"$dir/errors" || fail "one peak: exited with $?" "$dir/errors"
  awk 'NR > 41 { lines++; if ($6 < 0.8 || $1 > 0.2 || $2 > 0.2 || $3 > 0.2 || $4 > 0.2 || $8 > 0.2 || $9 > 0.2 || $10 > 0.2) bad++ }
       END { exit !(lines >= 40 && bad == 0) }' "$dir/peak" || fail "a 1 kHz tone at volume $volume is not one peak" "$dir/peak"
done
"$server" play "$dir/pulse" 1000

# Absolute levels: the tone is at -6 dBFS, and its bar reads it so.
"$meter" --plain --db --seconds 2 >"$dir/db" 2>"$dir/errors" || fail "--db exited with $?" "$dir/errors"
reference=$(awk 'NR > 11 { s += $6; n++ } END { if (n) printf "%.2f", s / n }' "$dir/db")
awk -v r="${reference:--999}" 'BEGIN { exit !(r > -7 && r < -5) }' ||
  fail "a -6 dBFS tone reads ${reference:-nothing} dB in its bar" "$dir/db"

# Silence is dark: every bar is below the gate.
"$meter" --plain --device Silence --seconds 1 >"$dir/silence"
if [ ! -s "$dir/silence" ] || sed 1d "$dir/silence" | grep -vE '^0\.00( 0\.00){9}$' >/dev/null; then
  fail "silence does not draw empty bars" "$dir/silence"
fi

# Coverage: during a sweep the loudest bar never reads more than 3.5 dB below the tone
# at a bar's centre. The first half second is left out: the sweep is still on its way.
"$server" play "$dir/pulse" 60/12000 0.5 10
"$meter" --plain --db --seconds 9.5 >"$dir/sweep" 2>"$dir/errors" || fail "sweep: exited with $?" "$dir/errors"
awk -v r="$reference" '
  NR > 20 { lines++; m = -999; for (i = 1; i <= NF; i++) if ($i + 0 > m) m = $i + 0
            if (m < r - 3.5) { low++; if (low <= 5) print "  line " NR ": loudest bar " m " dB" } }
  END { if (lines < 200 || low > 0) { print "  " low " of " lines " lines more than 3.5 dB low"; exit 1 } }' \
  "$dir/sweep" || fail "the sweep falls between the bars"

# q quits a meter drawing bars on a terminal, long before its time is up.
"$server" play "$dir/pulse" 1000
started=$(date +%s%N)
status=0
(sleep 1; printf q) | timeout 20 script -qfec "$meter --seconds 15" /dev/null >/dev/null || status=$?
elapsed_ms=$(( ($(date +%s%N) - started) / 1000000 ))
[ $status -eq 0 ] && [ $elapsed_ms -lt 8000 ] || fail "q: exit $status after $elapsed_ms ms"

# Capture lost and found again: the sink is unloaded, then loaded again as it was.
"$meter" --plain --seconds 9 >"$dir/again" 2>"$dir/again.err" &
meter_pid=$!
sleep 2
pactl unload-module module-null-sink
sleep 2.5
before=$(wc -l <"$dir/again")
pactl load-module module-null-sink sink_name=testsink sink_properties=device.description=Test_Sink \
  rate=44100 channels=2 >/dev/null
"$server" play "$dir/pulse" 1000
wait $meter_pid || fail "after a lost sink the meter exited with $?" "$dir/again.err"
after=$(wc -l <"$dir/again")
grep -q "capture lost on Monitor of Test_Sink" "$dir/again.err" || fail "no word of the loss" "$dir/again.err"
grep -q "capture is back on Monitor of Test_Sink" "$dir/again.err" || fail "no word of the return" "$dir/again.err"
# The library's line of each failed start went to standard error, never among the levels.
grep -q "fail to DSCapture::Start()" "$dir/again.err" || fail "no start failed while the sink was away" "$dir/again.err"
grep -vE '^#|^[0-9]\.[0-9]{2}( [0-9]\.[0-9]{2}){9}$' "$dir/again" >"$dir/again.other" &&
  fail "other lines than levels among the levels" "$dir/again.other"
tail -n +$((before + 1)) "$dir/again" >"$dir/again.tail"
[ $((after - before)) -ge 40 ] && loudest "$dir/again.tail" 6 10 ||
  fail "after the sink came back: $((after - before)) lines" "$dir/again.tail"

[ $failures -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "all passed (a -6 dBFS tone reads $reference dB)"
