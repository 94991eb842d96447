#!/usr/bin/env bash
# Installs a Linux tree's three Debian packages with apt into a scratch copy of this
# machine's own root (an overlay over /, in a private mount namespace, entered with
# chroot; nothing reaches the real root), and there, as a user of the packages would:
#   - dpkg's trigger has run ldconfig, and pkg-config gives no -I or -L (the system's
#     own directories);
#   - the C example (docs/c-api.md) builds with `cc levels.c $(pkg-config --cflags --libs
#     halvane)` and with CMake's find_package(Halvane), and both hear a 1 kHz tone on
#     a private sound server (tests/docs/run-levels.sh);
#   - halvane-meter lists the server's devices and prints levels;
#   - purging the packages removes the library again.
#
#   install-debs.sh BUILD-TREE
#
# Needs root (mount namespaces and overlays). Exit status 77 (skipped) when the
# overlay cannot be mounted here.
set -euo pipefail
export LC_ALL=C
[ $# -eq 1 ] || { echo "usage: $0 BUILD-TREE" >&2; exit 2; }
tree=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$root/tests/support/overlay-root.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$root/scripts/package" deb "$tree" "$work/debs" >/dev/null
triplet=$(sed -n 's|^CMAKE_INSTALL_LIBDIR:[A-Z]*=lib/||p' "$tree/CMakeCache.txt")
mkdir "$work/c"
# The C example and its CMake project (docs/c-api.md), as they stand.
cp "$root/examples/c/levels.c" "$root/examples/c/CMakeLists.txt" "$work/c/"

# What runs inside the scratch root.
cat >"$work/inside.sh" <<EOF
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive LC_ALL=C
fail() { echo "\$*" >&2; exit 1; }
cd "$work"
apt-get install -y -qq --no-install-recommends ./debs/*.deb >apt.log 2>&1 || { cat apt.log >&2; fail "apt could not install the packages"; }
echo "installed: \$(dpkg-query -W -f='\${Package} \${Version}\n' libhalvane0 libhalvane-dev halvane-tools | paste -sd, - | sed 's/,/, /g')"

# apt ends its run with dpkg processing the pending triggers; when something else on
# a busy machine has made dpkg defer them, they are processed here as that step would.
dpkg --triggers-only --pending >>apt.log 2>&1 || true
# The cache's listing is read whole before it is searched: piped into grep -q, which
# stops at the first match, ldconfig is killed by SIGPIPE whenever it still had output
# to write, and under pipefail a listing that holds the library then reads as one that
# does not. (/lib is /usr/lib on a merged /usr.)
cache=\$(ldconfig -p)
grep -Eq "libhalvane\\.so\\.0 .*=> (/usr)?/lib/$triplet/libhalvane\\.so\\.0\$" <<<"\$cache" ||
  fail "ldconfig's cache has no libhalvane.so.0: the trigger did not run (libc-bin: \$(dpkg-query -W -f='\${Status}' libc-bin); apt: \$(tail -n 5 apt.log | paste -sd' ' -))"
cflags=\$(pkg-config --cflags halvane | xargs) libs=\$(pkg-config --libs halvane | xargs)
[ -z "\$cflags" ] || fail "pkg-config --cflags halvane gives '\$cflags', expected nothing"
[ "\$libs" = "-lhalvane" ] || fail "pkg-config --libs halvane gives '\$libs', expected -lhalvane"
echo "pkg-config: --cflags '', --libs '\$libs'"

cd c
# The docs' line, with warnings as errors: they promise none.
cc -std=c99 -Wall -Wextra -Werror levels.c \$(pkg-config --cflags --libs halvane) -o levels-pkg-config
echo "levels.c built with pkg-config:"
"$root/tests/docs/run-levels.sh" ./levels-pkg-config
cmake -S . -B build -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >cmake.log 2>&1 && cmake --build build >>cmake.log 2>&1 || { cat cmake.log >&2; fail "the CMake build failed"; }
echo "levels.c built with find_package(Halvane):"
"$root/tests/docs/run-levels.sh" build/levels

"$root/scripts/lib/pulse-server" run --tone 1000 "$work/pulse" -- halvane-meter --list >meter-list
grep -q "Monitor of Test_Sink" meter-list || { cat meter-list >&2; fail "halvane-meter --list shows no Monitor of Test_Sink"; }
"$root/scripts/lib/pulse-server" run --tone 1000 "$work/pulse" -- halvane-meter --plain --seconds 1 >meter-plain
lines=\$(grep -cE '^[0-9.]+( [0-9.]+){9}\$' meter-plain || true)
[ "\$lines" -ge 5 ] || { cat meter-plain >&2; fail "halvane-meter printed \$lines lines of ten levels in a second"; }
echo "halvane-meter: lists the devices, \$lines lines of levels in a second"

dpkg --purge halvane-tools libhalvane-dev libhalvane0 >purge.log 2>&1 || { cat purge.log >&2; fail "purge failed"; }
[ ! -e /usr/lib/$triplet/libhalvane.so.0 ] && [ ! -e /usr/include/halvane.h ] && [ ! -e /usr/bin/halvane-meter ] ||
  fail "files left after the purge"
cache=\$(ldconfig -p)
! grep -q libhalvane.so.0 <<<"\$cache" || fail "ldconfig's cache still has libhalvane.so.0 after the purge"
echo "purged: no file left, ldconfig's cache updated"
EOF

status=0
run_in_overlay "$work" "$work/inside.sh" || status=$?
exit $status
