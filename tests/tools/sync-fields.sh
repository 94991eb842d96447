#!/usr/bin/env bash
# WLED's fields beside the channels, through a private server, decoded by the test's own
# receiver from WLED's published layout: FFT_MajorPeak within 3 % of a table of tones
# from 60 Hz to 10 kHz; samplePeak on no steady noise (pink for 6 s and white for 3 s,
# each at -40, -12 and 0 dBFS: at most one beat at each part's start and none once it
# has lasted half a second), with the volume of each part settled between WLED's
# setpoints (100 to 220). The kicks are still found: sync-beats.sh.
#
#   sync-fields.sh SYNC
set -euo pipefail
sync=$1
harness="$(dirname "$0")/tools_harness.py"
source "$(dirname "$0")/private-server.sh"
start_private_server


# FFT_MajorPeak (field 10) once the bands have settled (after 0.8 s), the last update
# (zeros, on exit) left out: within 3 % on at least 90 % of the updates.
for hz in 60 100 250 440 1000 2500 5000 8000 10000; do
  "$server" play "$dir/pulse" "$hz"
  receive_wled 2
  awk -v hz="$hz" -v total="$(wc -l <"$dir/wled")" '
    NR == 1 { first = $1 }
    NR < total && $1 - first > 0.8 { n++; off = ($10 - hz) / hz; if (off < -0.03 || off > 0.03) wrong++; sum += $10 }
    END { printf "  %5d Hz: FFT_MajorPeak %.1f on average, %d of %d off by more than 3 %%\n", hz, sum / n, wrong, n
          exit !(n >= 40 && wrong <= n / 10) }' "$dir/wled" || fail "FFT_MajorPeak of a $hz Hz tone" "$dir/wled"
done
"$server" quiet "$dir/pulse"

# Steady noise, part after part, each after a second of silence.
python3 "$harness" noise "$dir/noise.raw" >"$dir/parts"
python3 "$harness" wled "$port" 40 >"$dir/wled" &
receiver=$!
for _ in $(seq 100); do grep -q ready "$dir/wled" 2>/dev/null && break; sleep 0.05; done
"$sync" --wled "127.0.0.1:$port" --seconds 37 --quiet 2>"$dir/errors" &
sender=$!
sleep 1
"$server" play-file "$dir/pulse" "$dir/noise.raw"
wait $sender || fail "steady noise: halvane-sync exited with $?" "$dir/errors"
kill $receiver 2>/dev/null || true
wait $receiver 2>/dev/null || true
sed -i '/^ready$/d' "$dir/wled"
# The file's time 0 is found where the first part begins (the first update with a
# volume above 0, less the first part's start); each part is then judged in its window.
awk -v parts="$dir/parts" '
  BEGIN { while ((getline line < parts) > 0) { split(line, f, " "); k++; kind[k] = f[1]; db[k] = f[2]; from[k] = f[3]; to[k] = f[4] } }
  { t[NR] = $1; raw[NR] = $5; smooth[NR] = $6; peak[NR] = $7 }
  END {
    for (i = 1; i <= NR; i++) if (raw[i] > 0) { zero = t[i] - from[1]; break }
    ok = 1
    for (p = 1; p <= k; p++) {
      start = zero + from[p]; end = zero + to[p]; early = late = outside = n = low = 0
      for (i = 1; i <= NR; i++) {
        if (t[i] >= start - 0.1 && t[i] < start + 0.5) early += peak[i]
        else if (t[i] >= start + 0.5 && t[i] < end + 0.3) late += peak[i]
        # The volume once the gain has settled, two seconds in.
        if (t[i] >= start + 2 && t[i] < end - 0.1) { n++; if (raw[i] < 100 || raw[i] > 220 || smooth[i] < 100 || smooth[i] > 220) low++ }
      }
      printf "  %s noise at %d dBFS: %d beat(s) at its start, %d after; volume off in %d of %d\n", kind[p], db[p], early, late, low, n
      if (early > 1 || late > 0 || n < 20 || low > n / 20) ok = 0
    }
    exit !ok
  }' "$dir/wled" || fail "beats or volume in steady noise" "$dir/wled"

[ $failures -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "all passed"
