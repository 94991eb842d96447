#!/usr/bin/env bash
# Makes a tree's Python wheel with scripts/package and checks it: its name and tag,
# the package, the tree's shared library and its two programs inside it, the console
# scripts halvane-meter and halvane-sync, the licence; that it installs into the
# platform's folder (Root-Is-Purelib: false: it holds native code); that pip takes it
# for its platform. For a wheel this machine runs (manylinux_2_31_x86_64 here), it is
# also installed with pip, from the file alone, into a new virtual environment without
# the system's packages, and from there, outside the tree and against a private sound
# server playing 1 kHz: the Python example of README.md runs on the library inside the
# wheel, and the commands and python -m halvane run the C programs inside it.
#
#   check-wheel.sh BUILD-TREE VERSION PLATFORM FORMAT
#
# PLATFORM is the expected platform tag (manylinux_2_31_x86_64, manylinux_2_31_aarch64,
# win_amd64, win32); FORMAT the library's format for check-exports.sh. A Linux wheel's
# library and programs are checked against the manylinux policy once more, from the wheel.
set -euo pipefail
export LC_ALL=C
[ $# -eq 4 ] || { echo "usage: $0 BUILD-TREE VERSION PLATFORM FORMAT" >&2; exit 2; }
tree=$(cd "$1" && pwd) version=$2 platform=$3 format=$4
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }
# Debian's Python, with pip and venv (HALVANE_PYTHON overrides).
python=${HALVANE_PYTHON:-/usr/bin/python3}

"$root/scripts/package" wheel "$tree" "$work/out" >"$work/made"
wheel=$(cat "$work/made")
name=halvane-$version-py3-none-$platform.whl
[ "${wheel##*/}" = "$name" ] || fail "the wheel is ${wheel##*/}, expected $name"
echo "wheel: $name"

case $platform in
  win*) library=halvane.dll built=$tree/src/halvane.dll suffix=.exe ;;
  # Under its soname, which the programs beside it need.
  *) library=libhalvane.so.0 built=$(readlink -f "$tree/src/libhalvane.so") suffix= ;;
esac
programs=(halvane-meter$suffix halvane-sync$suffix)
info=halvane-$version.dist-info
"$python" -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$wheel" |
  sort >"$work/found"
# The package's modules (those git tracks in python/halvane: no cached bytecode), the
# library and the programs beside them, and the wheel's metadata.
{ (cd "$root/python" && git ls-files 'halvane/*.py'); cat <<EOT; } | sort >"$work/expected"
halvane/$library
halvane/${programs[0]}
halvane/${programs[1]}
$info/LICENSE
$info/METADATA
$info/RECORD
$info/WHEEL
$info/entry_points.txt
$info/top_level.txt
EOT
diff -u "$work/expected" "$work/found" >"$work/diff" ||
  { sed -n '3,$p' "$work/diff" >&2; fail "$name: contents differ (- expected, + found)"; }

mkdir "$work/unpacked"
"$python" -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$wheel" "$work/unpacked"
cmp -s "$built" "$work/unpacked/halvane/$library" || fail "$name: halvane/$library is not the tree's library"
for program in "${programs[@]}"; do
  folder=${program#halvane-}
  cmp -s "$tree/tools/${folder%.exe}/$program" "$work/unpacked/halvane/$program" ||
    fail "$name: halvane/$program is not the tree's program"
done
grep -qx "Tag: py3-none-$platform" "$work/unpacked/$info/WHEEL" || fail "$name: WHEEL has no tag py3-none-$platform"
grep -qx "Root-Is-Purelib: false" "$work/unpacked/$info/WHEEL" ||
  fail "$name: WHEEL does not say Root-Is-Purelib: false, though it holds a native library"
for command in meter sync; do
  grep -qx "halvane-$command = halvane._programs:$command" "$work/unpacked/$info/entry_points.txt" ||
    fail "$name: no console script halvane-$command"
done
grep -qx "License: MIT" "$work/unpacked/$info/METADATA" || fail "$name: METADATA names no MIT licence"
cmp -s "$root/LICENSE" "$work/unpacked/$info/LICENSE" || fail "$name: LICENSE is not the tree's"
"$root/tests/exports/check-exports.sh" "$work/unpacked/halvane/$library" "$format"
case $platform in
  manylinux_*)
    tag=${platform%_"${platform#manylinux_*_*_}"}
    for file in "$library" "${programs[@]}"; do
      "$python" "$root/packaging/manylinux.py" "$work/unpacked/halvane/$file" "$tag" >/dev/null ||
        fail "$name: its $file breaks the $tag policy (above)"
    done
    echo "its library and programs hold to the $tag policy"
    ;;
esac

# pip takes it for its platform, offline, from the file alone.
pip_python=3.11
"$python" -m pip install --quiet --no-index --no-deps --no-compile --disable-pip-version-check --root-user-action=ignore \
  --only-binary=:all: --platform "$platform" --python-version "$pip_python" --target "$work/target" "$wheel" ||
  fail "$name: pip does not install it for $platform"
for file in "$library" "${programs[@]}"; do
  [ -f "$work/target/halvane/$file" ] || fail "$name: pip installed no halvane/$file"
done
echo "pip installs it for $platform"

# A Windows wheel's programs run from the package's folder, finding halvane.dll beside
# them (under Wine).
if [[ "$platform" == win* ]]; then
  for program in "${programs[@]}"; do
    said=$("$root/scripts/lib/with-wine" wine "$work/target/halvane/$program" --version | tr -d '\r') ||
      fail "$name: halvane/$program --version failed under Wine"
    [ "$said" = "${program%.exe} $version" ] || fail "$name: halvane/$program --version said '$said'"
  done
  echo "its programs run from the package's folder under Wine: ${programs[*]}"
fi

case $platform in
  manylinux_*) [ "$platform" = "$("$python" "$root/packaging/manylinux.py" "$built")" ] ;;
  *) [ "$platform" = "$("$python" "$root/packaging/wheel-platform.py" "$built")" ] ;;
esac || fail "the tree's library is not for $platform"
[ "$(uname -s)" = Linux ] && [ "${platform#manylinux_*_*_}" = "$(uname -m)" ] || exit 0

# A new virtual environment, nothing in it but pip and the wheel, used from outside
# the tree with nothing pointing at a library.
"$python" -m venv "$work/venv"
"$work/venv/bin/python" -m pip install --quiet --no-index --disable-pip-version-check "$wheel" ||
  fail "pip does not install $name into a new virtual environment"
unset HALVANE_LIBRARY PYTHONPATH LD_LIBRARY_PATH
mkdir "$work/elsewhere"
cd "$work/elsewhere"
"$work/venv/bin/python" -c 'import sys; sys.exit(0 if sys.prefix != sys.base_prefix else 1)' ||
  fail "the virtual environment is not one"
if "$work/venv/bin/python" -c 'import numpy' 2>/dev/null; then
  fail "the virtual environment sees the system's packages"
fi

"$root/scripts/lib/pulse-server" start "$work/pulse" $$ >/dev/null
trap '"$root/scripts/lib/pulse-server" stop "$work/pulse" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
# shellcheck disable=SC1091
source "$work/pulse/env"
"$root/scripts/lib/pulse-server" play "$work/pulse" 1000

loaded=$("$work/venv/bin/python" -c 'from halvane import _native; print(_native.library()._name)')
site=$("$work/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
[ "$loaded" = "$site/halvane/$library" ] || fail "the package loaded $loaded, not the library inside it"
echo "the installed package loads $loaded"

"$work/venv/bin/python" "$root/examples/python/levels.py" >"$work/levels" ||
  { cat "$work/levels" >&2; fail "examples/python/levels.py failed in the virtual environment"; }
cat "$work/levels"
head -n 1 "$work/levels" | grep -q "'Monitor of Test_Sink'" || fail "levels.py listed no Monitor of Test_Sink first"
tail -n +2 "$work/levels" | awk 'NF == 3 { lines++; if ($2 > $1 && $2 > $3) lead++ }
  END { if (lines < 5 || lead < lines * 0.8) { print "1000 Hz led " lead " of " lines " lines"; exit 1 } }' ||
  fail "levels.py did not hear the 1 kHz tone"

# The commands are the C programs inside the package, with the arguments given and
# their exit status.
venv=$work/venv/bin
[ "$("$venv/halvane-sync" --version)" = "halvane-sync $version" ] || fail "halvane-sync --version is not the program's"
[ "$("$venv/python" -m halvane sync --version)" = "halvane-sync $version" ] ||
  fail "python -m halvane sync --version is not halvane-sync's"
status=0
"$venv/halvane-sync" --fps "a b" 2>"$work/usage" || status=$?
[ "$status" -eq 1 ] && grep -qx "halvane-sync: --fps: not a whole number of updates a second: 'a b'" "$work/usage" ||
  fail "halvane-sync --fps 'a b' ended with $status and said: $(cat "$work/usage")"
"$venv/halvane-meter" --list >"$work/list"
grep -q ": Monitor of Test_Sink" "$work/list" || { cat "$work/list" >&2; fail "halvane-meter --list names no Monitor of Test_Sink"; }
echo "halvane-sync --version, a usage error and halvane-meter --list: the programs' own"

# While it runs, the command's process is the package's program itself.
"$venv/halvane-meter" --plain --seconds 2 --bands 250,1000,4000 >"$work/meter" &
meter=$!
for _ in $(seq 200); do
  [ "$(readlink "/proc/$meter/exe" 2>/dev/null)" = "$site/halvane/halvane-meter" ] && break
  sleep 0.01
done
ran=$(readlink "/proc/$meter/exe" 2>/dev/null || echo "no process")
wait "$meter" || fail "halvane-meter --plain --seconds 2 failed"
[ "$ran" = "$site/halvane/halvane-meter" ] || fail "the command halvane-meter ran $ran, not the package's program"
lines=$(awk 'NF == 3 && $2 > $1 && $2 > $3' "$work/meter" | wc -l)
[ "$lines" -ge 5 ] || { cat "$work/meter" >&2; fail "halvane-meter printed $lines lines led by 1000 Hz in two seconds"; }
echo "halvane-meter (the console script) is $ran: $lines lines led by 1000 Hz in two seconds"

# A reader that stops after the first line: no traceback, as the program ends.
first=$("$venv/python" -m halvane --plain --bands 250,1000,4000 2>"$work/errors" | head -n 1 || true)
[ "$first" = "# 250 1k 4k" ] || fail "python -m halvane --plain | head -n 1 printed '$first'"
if grep -q "Traceback" "$work/errors"; then
  cat "$work/errors" >&2
  fail "python -m halvane --plain | head -n 1 ended with a traceback"
fi
echo "python -m halvane --plain | head -n 1: '$first', and no traceback"
