#!/usr/bin/env bash
# halvane-sync against a private server playing a 1 kHz tone at -6 dBFS, sending only to
# 127.0.0.1: WLED packets decoded field by field from WLED's published layout by the
# test's own receiver (the volume between WLED's setpoints and FFT_Magnitude as WLED's
# FFT reads the tone, at -6 and -30 dBFS); silence sends zeros; the last update, on
# --seconds, SIGINT or SIGTERM, is zeros; a suspended sink sends zeros within 0.5 s;
# --wled --fps 91 is refused; OSC bundles as liblo's oscdump reads them;
# the plain status lines, named first; a destination whose name does not resolve is reported once and never stops the
# sender; when capture is lost it says so, sends zeros, and carries on once it is back. WLED's multicast default is checked in a network namespace of the test's own
# (only a downed loopback in it): strace shows where the socket was connected, with a TTL
# of 1, and that no socket was bound or listened on.
#
#   sync-send.sh SYNC
set -euo pipefail
sync=$1
harness="$(dirname "$0")/tools_harness.py"
source "$(dirname "$0")/private-server.sh"
start_private_server


"$server" play "$dir/pulse" 1000
receive_wled 4
# Fields: time header reserved reserved sampleRaw sampleSmth samplePeak frameCounter
# FFT_Magnitude FFT_MajorPeak fftResult[16]. The first 1.5 s are the start of the tone
# fading from the bars (250 ms of decay from its click); the last packet is the zeros
# of the exit.
awk -v fps=50 -v total="$(wc -l <"$dir/wled")" '
  NF != 26 { print "  malformed: " $0; bad++; next }
  NR == total { if ($11 + $18 + $5 + $6 != 0) { print "  the last packet is not zeros: " $0; bad++ } }
  {
    n++
    if ($2 != "303030303200" || $3 != 0 || $4 != 0) { print "  header or reserved: " $0; bad++ }
    if (n > 1 && $8 != (last + 1) % 256) { print "  counter " last " then " $8; bad++ }
    last = $8
    if (n == 1) first = $1
    lastTime = $1
    max = 0; top = 0
    for (i = 11; i <= 26; i++) if ($i + 0 > max) { max = $i + 0; top = i - 11 }
    if ($1 - first < 1.5 || NR == total) next
    settled++
    # 1 kHz lies in channel 7 (818-1120 Hz); channels two octaves or more away stay dark.
    if (top != 7 || $18 < 200) { lowPeak++ }
    if ($11 + $12 + $13 + $25 + $26 > 0) { far++ }
    if ($10 < 818 || $10 > 1120) { majorOff++ }
    # The volume setpoints of WLED: steady sound between 100 and 220, never pinned at 255.
    if ($5 < 100 || $5 > 220 || $6 < 100 || $6 > 220) { volume++ }
    # The strongest band as the FFT of WLED reads it, under the same gain.
    if ($9 < 9000 || $9 > 20000) { magnitude++ }
  }
  END {
    rate = (n - 1) / (lastTime - first)
    printf "  %d packets, %.1f a second; channel 7 on top in %d of %d settled\n", n, rate, settled - lowPeak, settled
    exit !(bad == 0 && n >= 120 && rate > 0.8 * fps && rate < 1.2 * fps && settled > 0 && lowPeak <= settled / 20 &&
           far == 0 && majorOff <= settled / 20 && volume == 0 && magnitude == 0)
  }' total="$(wc -l <"$dir/wled")" "$dir/wled" || fail "WLED packets of a 1 kHz tone" "$dir/wled"

# last_zeros WHAT: the last packet received carries zeros in every field that carries
# sound, and FFT_MajorPeak 1 (no peak).
last_zeros() {
  tail -1 "$dir/wled" | awk 'NF != 26 || $5 != 0 || $6 != 0 || $7 != 0 || $9 != 0 || $10 != 1 { bad++ }
    { for (i = 11; i <= 26; i++) if ($i != 0) bad++ }
    END { exit !(NR == 1 && bad == 0) }' || fail "$1: the last update is not zeros" <(tail -3 "$dir/wled")
}
last_zeros "--seconds"

# -30 dBFS: the same volume and magnitude once the gain has settled.
"$server" play "$dir/pulse" 1000 0.0316
receive_wled 4
awk 'NR > 1 && $1 - first >= 2 && NR < total {
       n++; if ($5 < 100 || $5 > 220 || $6 < 100 || $6 > 220 || $9 < 9000 || $9 > 20000) off++ }
     NR == 1 { first = $1 }
     END { exit !(n >= 60 && off == 0) }' total="$(wc -l <"$dir/wled")" "$dir/wled" ||
  fail "a 1 kHz tone at -30 dBFS: volume or FFT_Magnitude out of range" "$dir/wled"
"$server" play "$dir/pulse" 1000

# Stopped by a signal, as a user or a service manager stops it: zeros last.
for signal in INT TERM; do
  python3 "$harness" wled "$port" 5 >"$dir/wled" &
  receiver=$!
  for _ in $(seq 100); do grep -q ready "$dir/wled" 2>/dev/null && break; sleep 0.05; done
  "$sync" --wled "127.0.0.1:$port" --quiet 2>"$dir/errors" &
  sender=$!
  sleep 1.5
  kill -"$signal" $sender
  wait $sender || fail "stopped with SIG$signal: exited with $?" "$dir/errors"
  sleep 0.3
  kill $receiver 2>/dev/null || true
  wait $receiver 2>/dev/null || true
  sed -i '/^ready$/d' "$dir/wled"
  [ "$(wc -l <"$dir/wled")" -ge 40 ] || fail "SIG$signal: too few packets" "$dir/wled"
  last_zeros "SIG$signal"
done

# A pause: the sink suspended for 3 s while the tone plays (no audio flows, capture is
# not lost). Within 0.5 s the channels read zeros, packets keep coming, and the tone
# is back after the pause.
python3 "$harness" wled "$port" 9 >"$dir/wled" &
receiver=$!
for _ in $(seq 100); do grep -q ready "$dir/wled" 2>/dev/null && break; sleep 0.05; done
"$sync" --wled "127.0.0.1:$port" --seconds 7 --quiet 2>"$dir/errors" &
sender=$!
sleep 2
pactl suspend-sink testsink 1
suspended=$(python3 -c 'import time; print(time.monotonic())')
sleep 3
resumed=$(python3 -c 'import time; print(time.monotonic())')
pactl suspend-sink testsink 0
wait $sender || fail "through a pause halvane-sync exited with $?" "$dir/errors"
kill $receiver 2>/dev/null || true
wait $receiver 2>/dev/null || true
sed -i '/^ready$/d' "$dir/wled"
awk -v from="$suspended" -v to="$resumed" '
  NR > 1 && $1 - lastTime > 0.1 { gaps++ }
  { lastTime = $1; lit = 0; for (i = 11; i <= 26; i++) if ($i != 0) lit = 1 }
  $1 > from + 0.5 && $1 < to { paused++; if (lit || $5 != 0 || $6 != 0 || $9 != 0) litInPause++ }
  $1 > to + 1 && $18 >= 200 { back++ }
  END { printf "  %d packets in the pause, %d lit; the tone in %d after it\n", paused, litInPause, back
        exit !(gaps == 0 && paused >= 80 && litInPause == 0 && back >= 20) }' "$dir/wled" ||
  fail "a suspended sink: no zeros within 0.5 s, or packets stopped" "$dir/wled"

# More than WLED reads: refused, saying why.
if "$sync" --wled "127.0.0.1:$port" --fps 91 --seconds 1 2>"$dir/errors"; then
  fail "--wled --fps 91 was accepted"
else
  status=$?
  [ $status -eq 1 ] && grep -q "at most 90 with --wled: WLED reads one packet per poll of at least 10 ms" "$dir/errors" ||
    fail "--wled --fps 91: exit status $status" "$dir/errors"
fi

# Silence: every field that carries sound is 0 (FFT_MajorPeak reads 1 Hz: no peak).
receive_wled 1 --device Silence
awk 'NF != 26 || $5 != 0 || $6 != 0 || $7 != 0 || $9 != 0 { bad++ }
     { for (i = 11; i <= 26; i++) if ($i != 0) bad++; n++ }
     END { exit !(n >= 20 && bad == 0) }' "$dir/wled" || fail "silence does not send zeros" "$dir/wled"

# Not on a terminal: a first line naming the bands, then a status line a second.
"$sync" --wled "127.0.0.1:$port" --device Silence --seconds 1.5 >"$dir/out" 2>"$dir/errors" ||
  fail "status lines: exited with $?" "$dir/errors"
awk -v where="WLED 127.0.0.1:$port " '
  NR == 1 { if ($0 != "# 60 105 166 254 359 490 676 957 1.26k 1.64k 2.14k 2.7k 3.34k 4.07k 5.64k 8.11k") bad++; next }
  index($0, where) == 0 || $0 !~ / sent  silence$/ { bad++ }
  END { exit !(NR == 3 && bad == 0) }' "$dir/out" || fail "the plain status lines" "$dir/out"

# OSC through liblo's receiver: every update one bundle of /halvane/bands (16 floats),
# /halvane/band/0..15, /halvane/level and /halvane/beat.
oscdump -L $((port + 1)) >"$dir/osc" 2>&1 &
dump=$!
sleep 0.3
"$sync" --osc "127.0.0.1:$((port + 1))" --seconds 2 --quiet 2>"$dir/errors" || fail "OSC: exited with $?" "$dir/errors"
sleep 0.3
kill "$dump"
wait "$dump" 2>/dev/null || true
awk '
  /error/ { print "  " $0; bad++; next }
  $2 == "/halvane/bands" {
    bundles++
    if ($3 != "ffffffffffffffff" || NF != 19) { print "  " $0; bad++ }
    top = 4; for (i = 4; i <= 19; i++) { if ($i < 0 || $i > 1) bad++; if ($i > $top) top = i }
    if (bundles > 25 && top != 11) lowPeak++
    expect = 0; next
  }
  $2 ~ /^\/halvane\/band\// { if ($2 != "/halvane/band/" expect || $3 != "f") { print "  " $0; bad++ } expect++; next }
  $2 == "/halvane/level" { if ($3 != "f" || $4 < 0 || $4 > 1 || expect != 16) { print "  " $0; bad++ } next }
  $2 == "/halvane/beat" { if ($3 != "i" || ($4 != 0 && $4 != 1)) { print "  " $0; bad++ } beats += $4; next }
  { print "  unexpected: " $0; bad++ }
  END { printf "  %d bundles, %d beats\n", bundles, beats; exit !(bad == 0 && bundles >= 60 && lowPeak <= bundles / 20) }' \
  "$dir/osc" || fail "OSC bundles as oscdump reads them" "$dir/osc"

# A destination that cannot be reached: said once, and the other one still gets packets.
receive_wled 2 --osc no-such-host.invalid:9000
count=$(grep -c "cannot send to no-such-host.invalid:9000" "$dir/errors" || true)
[ "$count" -eq 1 ] || fail "the unreachable destination was reported $count times" "$dir/errors"
[ "$(wc -l <"$dir/wled")" -ge 60 ] || fail "beside an unreachable destination WLED got $(wc -l <"$dir/wled") packets"

# Capture lost and found again: the sink is unloaded, then loaded again as it was.
# Packets never stop; they carry zeros meanwhile, and the tone again once it is back,
# until the zeros sent on exit.
python3 "$harness" wled "$port" 12 >"$dir/wled" &
receiver=$!
for _ in $(seq 100); do grep -q ready "$dir/wled" 2>/dev/null && break; sleep 0.05; done
"$sync" --wled "127.0.0.1:$port" --seconds 9 --quiet 2>"$dir/errors" &
sender=$!
sleep 2
pactl unload-module module-null-sink
sleep 2.5
pactl load-module module-null-sink sink_name=testsink sink_properties=device.description=Test_Sink \
  rate=44100 channels=2 >/dev/null
"$server" play "$dir/pulse" 1000
wait $sender || fail "after a lost sink halvane-sync exited with $?" "$dir/errors"
kill $receiver 2>/dev/null || true
wait $receiver 2>/dev/null || true
sed -i '/^ready$/d' "$dir/wled"
grep -q "capture lost on Monitor of Test_Sink" "$dir/errors" || fail "no word of the loss" "$dir/errors"
grep -q "capture is back on Monitor of Test_Sink" "$dir/errors" || fail "no word of the return" "$dir/errors"
awk '
  NR > 1 && $8 != (last + 1) % 256 { gaps++ }
  { last = $8; dark = 1; for (i = 11; i <= 26; i++) if ($i != 0) dark = 0
    run = dark ? run + 1 : 0; if (run > longest) longest = run; n++; tone[n] = ($18 >= 200) }
  END { for (i = n - 26; i < n; i++) back += tone[i]
        printf "  %d packets, %d zeros in a row, the tone in %d of the 26 before the last, the last dark: %d\n",
          n, longest, back, dark
        exit !(gaps == 0 && n >= 350 && longest >= 50 && back >= 25 && dark) }' "$dir/wled" ||
  fail "packets through a lost and found capture" "$dir/wled"

# The multicast default, where nothing can leave.
ASAN_OPTIONS=detect_leaks=0 unshare -n strace -f -o "$dir/trace" -e trace=connect,sendto,setsockopt,bind,listen \
  "$sync" --wled --seconds 1 --quiet 2>"$dir/errors" || fail "multicast: exited with $?" "$dir/errors"
grep -q 'connect(.*sin_port=htons(11988), sin_addr=inet_addr("239.0.0.1")' "$dir/trace" || fail "nothing aimed at 239.0.0.1:11988" "$dir/trace"
grep -q 'IP_MULTICAST_TTL, "\\1", 1) = 0' "$dir/trace" || fail "no multicast TTL of 1" "$dir/trace"
grep -E 'listen\(|bind\(.*AF_INET' "$dir/trace" >"$dir/listening" && fail "a socket was bound or listened on" "$dir/listening"
[ "$(grep -c "cannot send to 239.0.0.1:11988" "$dir/errors")" -eq 1 ] || fail "the group's failure not said once" "$dir/errors"

[ $failures -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "all passed"
