#!/usr/bin/env bash
# Where one of the audio libraries is missing, the other serves: halvane-meter on a
# scratch copy of this machine's own root (an overlay over /, in a private mount
# namespace, entered with chroot; nothing reaches the real root) from which one
# library has been removed, and the dynamic linker's cache made again.
#
#   one-audio-library.sh without-pulse METER PLUGIN
#       No libpulse.so.0: the ALSA test of tests/tools/meter-alsa.sh, on the tests'
#       capture plugin standing in for a sound card, passes as it does with both.
#   one-audio-library.sh without-alsa METER
#       No libasound.so.2: the meter lists a private sound server's sources (started
#       outside the copy) and prints levels in which its 1 kHz tone leads.
#   one-audio-library.sh says-what-is-missing METER SYNC
#       No libpulse.so.0, a private sound server running and no sound card: both tools
#       name the missing library and its package before "no capture device"; the
#       meter then exits 2, halvane-sync keeps looking.
#
# Needs root (mount namespaces and overlays). Exit status 77 (skipped) when the
# overlay cannot be mounted here.
set -euo pipefail
export LC_ALL=C
[ $# -ge 2 ] || { echo "usage: $0 without-pulse|without-alsa|says-what-is-missing METER [PLUGIN|SYNC]" >&2; exit 2; }
mode=$1 meter=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$root/tests/support/overlay-root.sh"
triplet=$(gcc -dumpmachine)
work=$(mktemp -d)
cleanup() {
  "$root/scripts/lib/pulse-server" stop "$work/pulse" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

case $mode in
  without-pulse)
    [ $# -eq 3 ] || { echo "usage: $0 without-pulse METER PLUGIN" >&2; exit 2; }
    removed=libpulse.so.0
    check=("$root/tests/tools/meter-alsa.sh" "$meter" "$(realpath "$3")")
    ;;
  without-alsa)
    [ $# -eq 2 ] || { echo "usage: $0 without-alsa METER" >&2; exit 2; }
    removed=libasound.so.2
    cat >"$work/check.sh" <<EOF
set -eu
"$meter" --list >"$work/list"
grep -q "Monitor of Test_Sink" "$work/list" || { cat "$work/list" >&2; echo "the server's sources are not listed" >&2; exit 1; }
"$meter" --plain --seconds 2 --bands 250,1000,4000 >"$work/levels"
lines=\$(wc -l <"$work/levels")
top=\$(awk '\$2 >= \$1 && \$2 >= \$3' "$work/levels" | wc -l)
echo "the server's sources listed; \$lines lines of levels, 1000 Hz on top in \$top"
[ "\$lines" -ge 10 ] && [ "\$top" -ge \$((lines * 9 / 10)) ] || { echo "the tone is not heard" >&2; exit 1; }
EOF
    check=(sh "$work/check.sh")
    "$root/scripts/lib/pulse-server" start "$work/pulse" $$ >/dev/null
    source "$work/pulse/env"
    "$root/scripts/lib/pulse-server" play "$work/pulse" 1000
    ;;
  says-what-is-missing)
    [ $# -eq 3 ] || { echo "usage: $0 says-what-is-missing METER SYNC" >&2; exit 2; }
    removed=libpulse.so.0
    sync=$(realpath "$3")
    cat >"$work/check.sh" <<EOF
set -u
missing="libpulse.so.0 cannot be loaded, so the sound server (PulseAudio or PipeWire) cannot be reached: install the package libpulse0 (Debian, Ubuntu)"
status=0
"$meter" --plain --seconds 1 >"$work/levels" 2>"$work/meter.err" || status=\$?
printf 'halvane-meter: %s\nhalvane-meter: no capture device found (is a sound server running?)\n' "\$missing" >"$work/meter.expected"
[ "\$status" -eq 2 ] || { echo "the meter exited \$status, not 2" >&2; cat "$work/meter.err" >&2; exit 1; }
cmp -s "$work/meter.err" "$work/meter.expected" || { echo "the meter said:" >&2; cat "$work/meter.err" >&2; exit 1; }
"$sync" --wled 127.0.0.1:9 --seconds 2 --quiet 2>"$work/sync.err" || { echo "halvane-sync exited \$?" >&2; exit 1; }
head -n 2 "$work/sync.err" >"$work/sync.first"
printf 'halvane-sync: %s\nhalvane-sync: no capture device found (is a sound server running?); looking again every second\n' "\$missing" >"$work/sync.expected"
cmp -s "$work/sync.first" "$work/sync.expected" || { echo "halvane-sync said:" >&2; cat "$work/sync.err" >&2; exit 1; }
echo "both tools name libpulse.so.0 and libpulse0 first"
EOF
    check=(sh "$work/check.sh")
    "$root/scripts/lib/pulse-server" start "$work/pulse" $$ >/dev/null
    source "$work/pulse/env"
    ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac

cat >"$work/inside.sh" <<EOF
set -eu
rm -f /usr/lib/$triplet/$removed /usr/lib/$triplet/$removed.*
ldconfig
# (Other architectures' copies, of multiarch, stay.)
if ldconfig -p | grep -q "/$triplet/$removed\$"; then echo "$removed is still found" >&2; exit 1; fi
echo "$removed removed"
exec "\$@"
EOF

status=0
run_in_overlay "$work" "$work/inside.sh" "${check[@]}" || status=$?
exit $status
