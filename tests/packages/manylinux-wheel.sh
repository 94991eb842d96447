#!/usr/bin/env bash
# The manylinux wheel of one machine, as a release makes it: its library built in the
# Debian 11 root (scripts/lib/wheel-root), the wheel made by scripts/package and
# checked by check-wheel.sh (which also runs it here when it is for this machine).
# The aarch64 wheel's library runs the C example (docs/c-api.md) under qemu-aarch64, and
# its halvane-sync says its version there, finding the library beside it. The
# x86_64 wheel goes to a brand-new Debian 11 machine (a fresh copy of a
# minbase bullseye root, glibc 2.31), where it installs into a new virtual environment
# with pip --no-index:
#   - with no audio library installed, `import halvane` and `halvane.devices()`
#     work: an empty list, or a HalvaneError that names the missing libraries,
#     never another exception;
#   - with libpulse0 installed, the Python example (README.md) hears a 1 kHz tone from
#     a private server of this machine's, reached through its socket, and the wheel's
#     commands run its C programs: halvane-sync --version, halvane-meter --list naming
#     the server's monitor, and `python -m halvane --plain | head -n 1` ending with no
#     traceback.
#
#   manylinux-wheel.sh ARCH VERSION WORK-TREE      (ARCH: x86_64 or aarch64)
#
# WORK-TREE is where the library's build tree goes (kept between runs). Exit status 77
# (skipped) when this is not run as root or Debian's archive cannot be reached.
set -euo pipefail
export LC_ALL=C
[ $# -eq 3 ] || { echo "usage: $0 ARCH VERSION WORK-TREE" >&2; exit 2; }
arch=$1 version=$2
mkdir -p "$3"
tree=$(cd "$3" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
debian_root=$root/scripts/lib/debian-root
fail() { echo "$*" >&2; exit 1; }
python=${HALVANE_PYTHON:-/usr/bin/python3}

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the Debian 11 root needs root"
  exit 77
fi
status=0
"$root/scripts/lib/wheel-root" ensure || status=$?
[ "$status" -ne 77 ] || { echo "skipped: Debian's archive cannot be reached"; exit 77; }
[ "$status" -eq 0 ] || fail "the Debian 11 root could not be made"

"$root/scripts/lib/wheel-root" build "$root" "$tree" "$arch" >/dev/null
case $arch in x86_64) format=elf64-x86-64 ;; aarch64) format=elf64-littleaarch64 ;; esac
"$here/check-wheel.sh" "$tree" "$version" "manylinux_2_31_$arch" "$format"

work=$(mktemp -d "${TMPDIR:-/var/tmp}/halvane-wheel.XXXXXX")
cleanup() {
  "$root/scripts/lib/pulse-server" stop "$work/pulse" >/dev/null 2>&1 || true
  "$debian_root" remove "$work/root" || return
  rm -rf "$work"
}
trap cleanup EXIT
"$root/scripts/package" wheel "$tree" "$work/dist" >/dev/null
wheel=$(ls "$work"/dist/*.whl)

if [ "$arch" = aarch64 ]; then
  # The wheel's AArch64 library serves the C example (docs/c-api.md) under qemu-aarch64,
  # over this machine's arm64 libraries (multiarch), hearing a 1 kHz tone.
  "$python" -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$wheel" "$work"
  ln -s libhalvane.so.0 "$work/halvane/libhalvane.so"
  aarch64-linux-gnu-gcc -std=c99 -Wall -Wextra -Werror -I "$root/include" "$root/examples/c/levels.c" \
    -L "$work/halvane" -lhalvane -o "$work/levels"
  "$root/tests/docs/run-levels.sh" env LD_LIBRARY_PATH="$work/halvane" qemu-aarch64-static -L / "$work/levels" \
    >"$work/levels.out" 2>&1 || { cat "$work/levels.out" >&2; fail "the aarch64 wheel's library did not hear the tone"; }
  echo "the aarch64 wheel's library hears a 1 kHz tone under qemu-aarch64"
  chmod +x "$work/halvane/halvane-sync"
  said=$(qemu-aarch64-static -L / "$work/halvane/halvane-sync" --version) ||
    fail "the aarch64 wheel's halvane-sync does not run under qemu-aarch64"
  [ "$said" = "halvane-sync $version" ] || fail "the aarch64 wheel's halvane-sync --version said '$said'"
  echo "the aarch64 wheel's halvane-sync runs under qemu-aarch64: $said"
  exit 0
fi

base=$("$debian_root" make bullseye)
cache=$(dirname "$(dirname "$base")")/apt/bullseye
"$debian_root" copy "$base" "$work/root"
inside() {
  "$debian_root" run "$work/root" --apt-cache "$cache" --tmpfs /tmp --bind "$work" --bind "$root" \
    --env DEBIAN_FRONTEND=noninteractive --env PULSE_SERVER --env PULSE_CLIENTCONFIG --env XDG_RUNTIME_DIR \
    --cd "$work" -- "$@"
}
inside sh -c 'apt-get update -qq && apt-get install -y -qq --no-install-recommends python3-venv >apt.log 2>&1' ||
  { cat "$work/apt.log" >&2; fail "python3-venv did not install in the Debian 11 root"; }
inside sh -c 'python3 -m venv venv && venv/bin/pip install -q --no-index --disable-pip-version-check "$1"' \
  install "$wheel" || fail "the wheel does not install into a new virtual environment on Debian 11"
echo "Debian 11: $(inside ldd --version | head -n 1), $(inside venv/bin/python --version): the wheel installs"

for package in libpulse0 libasound2; do
  if inside dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    fail "the fresh root has $package: it must start with no audio library"
  fi
done
# Exit 0 with the devices, 3 with a HalvaneError's message; anything else is a fault.
cat >"$work/devices.py" <<'EOF'
import sys
import halvane
try:
    print("devices:", halvane.devices())
except halvane.HalvaneError as error:
    print("HalvaneError:", error)
    sys.exit(3)
EOF
status=0
inside venv/bin/python devices.py >"$work/devices.out" 2>&1 || status=$?
cat "$work/devices.out"
case $status in
  0) grep -qx 'devices: \[\]' "$work/devices.out" || fail "with no audio library the wheel lists devices" ;;
  3) grep -Eq 'libpulse\.so\.0|libasound\.so\.2' "$work/devices.out" ||
       fail "the HalvaneError with no audio library names neither libpulse.so.0 nor libasound.so.2" ;;
  *) fail "halvane.devices() with no audio library ended with status $status, not a list or a HalvaneError" ;;
esac

inside sh -c 'apt-get install -y -qq --no-install-recommends libpulse0 >apt.log 2>&1' ||
  { cat "$work/apt.log" >&2; fail "libpulse0 did not install in the Debian 11 root"; }
"$root/scripts/lib/pulse-server" start "$work/pulse" $$ >/dev/null
# shellcheck disable=SC1091
source "$work/pulse/env"
"$root/scripts/lib/pulse-server" play "$work/pulse" 1000
inside venv/bin/python "$root/examples/python/levels.py" >"$work/levels" 2>&1 ||
  { cat "$work/levels" >&2; fail "examples/python/levels.py failed on Debian 11 with libpulse0"; }
cat "$work/levels"
tail -n +2 "$work/levels" | awk 'NF == 3 { lines++; if ($2 > $1 && $2 > $3) lead++ }
  END { if (lines < 5 || lead < lines * 0.8) { print "1000 Hz led " lead " of " lines " lines"; exit 1 } }' ||
  fail "the wheel on Debian 11 did not hear the 1 kHz tone"
echo "Debian 11 with libpulse0: the wheel hears a 1 kHz tone from a private server"

# The wheel's commands: the C programs inside it, on Debian 11.
said=$(inside venv/bin/halvane-sync --version) || fail "the wheel's halvane-sync does not run on Debian 11"
[ "$said" = "halvane-sync $version" ] || fail "halvane-sync --version on Debian 11 said '$said'"
inside venv/bin/halvane-meter --list >"$work/list" 2>&1 || { cat "$work/list" >&2; fail "halvane-meter --list failed on Debian 11"; }
grep -q ": Monitor of Test_Sink" "$work/list" ||
  { cat "$work/list" >&2; fail "halvane-meter --list on Debian 11 names no Monitor of Test_Sink"; }
first=$(inside sh -c 'venv/bin/python -m halvane --plain --bands 250,1000,4000 2>errors | head -n 1')
[ "$first" = "# 250 1k 4k" ] || fail "python -m halvane --plain | head -n 1 on Debian 11 printed '$first'"
if grep -q "Traceback" "$work/errors"; then
  cat "$work/errors" >&2
  fail "python -m halvane --plain | head -n 1 on Debian 11 ended with a traceback"
fi
echo "Debian 11: $said; halvane-meter --list names the monitor; python -m halvane --plain | head -n 1: '$first', no traceback"
