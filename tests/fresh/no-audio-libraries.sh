#!/usr/bin/env bash
# The shared library on a brand-new Debian 12 machine without any audio library: a
# fresh copy of a minbase root made from Debian's archive (scripts/lib/debian-root),
# which holds neither libpulse0 nor libasound2. There the library loads, lists no
# device, refuses every start with its failure line and reports nothing running
# (tests/host/silent-host.c).
#
#   no-audio-libraries.sh SOURCE TREE
#
# TREE is a tree built without sanitizers (release): its library and silent host run
# in the root, which has no sanitizer runtime. Exit status 77 (skipped) when Debian's
# archive cannot be reached or this is not run as root.
set -euo pipefail

main() {
  [ $# -eq 2 ] || { echo "usage: $0 SOURCE TREE" >&2; exit 2; }
  local src tree debian_root suite=bookworm status=0 base work
  src=$(cd "$1" && pwd)
  tree=$(cd "$2" && pwd)
  debian_root=$src/scripts/lib/debian-root
  for file in src/libhalvane.so tests/host/halvane_silent_host; do
    [ -e "$tree/$file" ] || { echo "$tree has no $file: build it first" >&2; exit 1; }
  done
  if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: a Debian root needs root"
    exit 77
  fi
  base=$("$debian_root" make "$suite") || status=$?
  if [ "$status" -eq 77 ]; then
    echo "skipped: Debian's archive cannot be reached"
    exit 77
  fi
  [ "$status" -eq 0 ] || exit "$status"

  work=$(mktemp -d "${TMPDIR:-/var/tmp}/halvane-no-audio.XXXXXX")
  cleanup() {
    "$debian_root" remove "$work/root" || return
    rm -rf "$work"
  }
  trap cleanup EXIT
  trap 'exit 130' INT TERM
  "$debian_root" copy "$base" "$work/root"

  mkdir "$work/io"
  cat >"$work/io/inside.sh" <<'INSIDE'
set -eu
fail() { echo "$*" >&2; exit 1; }
for package in libpulse0 libasound2; do
  if dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q ' installed$'; then
    fail "the fresh root has $package installed"
  fi
done
found=$(ldconfig -p | grep -E 'libpulse\.so\.0|libasound\.so\.2' || true)
[ -z "$found" ] || fail "the dynamic linker finds audio libraries: $found"
echo "no libpulse0, no libasound2, neither library found by the dynamic linker"
status=0
/halvane/tree/tests/host/halvane_silent_host /halvane/tree/src/libhalvane.so >/halvane/out 2>/halvane/err || status=$?
cat /halvane/err
[ "$status" -eq 0 ] || fail "the silent host exited $status"
printf 'fail to DSCapture::Start()\nfail to DSCapture::Start()\n' | cmp -s - /halvane/out ||
  { echo "standard output was:" >&2; cat /halvane/out >&2; fail "not the failure line once for each refused start"; }
echo "standard output: the failure line once for each refused start"
INSIDE
  # The scratch folder first, the tree inside it.
  "$debian_root" run "$work/root" --bind "$work/io:/halvane" --bind "$tree:/halvane/tree" -- \
    sh /halvane/inside.sh 2>&1 || status=$?
  exit "$status"
}

main "$@"; exit
