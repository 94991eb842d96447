#!/usr/bin/env bash
# With a 1 kHz tone playing into a private server's null sink, halvane-meter --plain
# on the sink's monitor must print a first line naming the bars, then well-formed lines
# (ten levels, 0..1, two decimals) on which the octave preset's 1k band, the sixth
# column, is the loudest nearly always.
#
#   meter-tone.sh METER
set -euo pipefail
meter=$1
source "$(dirname "$0")/private-server.sh"
start_private_server
"$server" play "$dir/pulse" 1000

status=0
"$meter" --plain --seconds 2 --device "Monitor of" --bands octave >"$dir/levels" 2>"$dir/errors" || status=$?
if [ $status -ne 0 ] || [ -s "$dir/errors" ]; then
  echo "the meter exited with $status:"
  cat "$dir/errors"
  exit 1
fi

# At about 40 redraws a second, 2 s give about 80 lines; a slow machine may miss some.
awk '
  NR == 1 { if ($0 != "# 31 63 125 250 500 1k 2k 4k 8k 16k") bad = bad "\n  first line: " $0; next }
  {
    lines++
    if (NF != 10) { bad = bad "\n  " NR ": " NF " fields: " $0; next }
    for (i = 1; i <= NF; i++)
      if ($i !~ /^[01]\.[0-9][0-9]$/ || $i + 0 > 1) { bad = bad "\n  " NR ": not a level: " $i; next }
    top = 1
    for (i = 1; i <= NF; i++) if (i != 6 && $i + 0 >= $6 + 0) top = 0
    onek += top
  }
  END {
    if (bad != "") { print "malformed lines:" bad; exit 1 }
    if (lines < 30) { print "only " lines " lines in 2 s"; exit 1 }
    if (onek < 0.9 * lines) { print "1k is the loudest band on " onek " of " lines " lines"; exit 1 }
    print "1k is the loudest band on " onek " of " lines " lines"
  }' "$dir/levels" || { sed -n '1,20p' "$dir/levels"; exit 1; }
