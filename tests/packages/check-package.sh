#!/usr/bin/env bash
# Makes a built tree's package with CPack in a temporary directory and checks what it
# holds: exactly the public header, the shared library, the CMake package files and
# halvane.pc (plus the readme in the zip); the packaged library must still export
# exactly the ten functions.
#
#   check-package.sh deb|zip BUILD-TREE VERSION FORMAT
#
# deb: the Debian package of a Linux tree (dpkg-deb -c, its fields and shlibs).
# zip: the zip of a Windows tree. FORMAT is the library's format for check-exports.sh.
set -euo pipefail
export LC_ALL=C
[ $# -eq 4 ] || { echo "usage: $0 deb|zip BUILD-TREE VERSION FORMAT" >&2; exit 2; }
kind=$1 tree=$2 version=$3 format=$4
here=$(cd "$(dirname "$0")" && pwd)
major=${version%%.*}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

generator=$(tr '[:lower:]' '[:upper:]' <<<"$kind")
if ! cpack -G "$generator" --config "$tree/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  exit 1
fi
package=$(find "$work/out" -maxdepth 1 -name "*.$kind")
[ -n "$package" ] || { echo "cpack made no .$kind" >&2; exit 1; }
echo "package: ${package##*/}"

fail() { echo "${package##*/}: $*" >&2; exit 1; }

# Compares the listing (one path a line) with the expected one; the configuration in
# the name of the CMake targets file (-release, -debug, ...) is left out.
same_listing() {
  sed 's/HalvaneTargets-[a-z]*\.cmake$/HalvaneTargets-CONFIG.cmake/' "$1" | sort >"$work/found"
  sort >"$work/expected"
  diff -u "$work/expected" "$work/found" >"$work/diff" ||
    { sed -n '3,$p' "$work/diff" >&2; fail "contents differ (- expected, + found)"; }
}

case $kind in
  deb)
    # Files and symbolic links with their targets; directories left out.
    dpkg-deb -c "$package" >"$work/contents"
    awk '$1 !~ /^d/ { $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' "$work/contents" \
      >"$work/listing"
    same_listing "$work/listing" <<EOT
./usr/include/halvane.h
./usr/lib/cmake/Halvane/HalvaneConfig.cmake
./usr/lib/cmake/Halvane/HalvaneConfigVersion.cmake
./usr/lib/cmake/Halvane/HalvaneTargets-CONFIG.cmake
./usr/lib/cmake/Halvane/HalvaneTargets.cmake
./usr/lib/libhalvane.so -> libhalvane.so.$major
./usr/lib/libhalvane.so.$major -> libhalvane.so.$version
./usr/lib/libhalvane.so.$version
./usr/lib/pkgconfig/halvane.pc
EOT
    [ "$(dpkg-deb -f "$package" Package)" = libhalvane ] || fail "package name is not libhalvane"
    [ "$(dpkg-deb -f "$package" Version)" = "$version" ] || fail "version is not $version"
    depends=$(dpkg-deb -f "$package" Depends)
    for needed in libc6 libpulse0 libasound2; do
      grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed: $depends"
    done
    dpkg-deb -e "$package" "$work/control"
    grep -q "^libhalvane $major libhalvane" "$work/control/shlibs" || fail "no shlibs entry for libhalvane.so.$major"

    dpkg-deb -x "$package" "$work/root"
    library=$work/root/usr/lib/libhalvane.so.$version
    soname=$(objdump -p "$library" | awk '$1 == "SONAME" { print $2 }')
    [ "$soname" = "libhalvane.so.$major" ] || fail "soname is '$soname', expected libhalvane.so.$major"
    ;;
  zip)
    top=$(basename "$package" .zip)
    cmake -E tar tf "$package" >"$work/contents"
    grep -v '/$' "$work/contents" | sed "s|^$top/||" >"$work/listing"
    same_listing "$work/listing" <<EOT
README.txt
bin/halvane.dll
include/halvane.h
lib/cmake/Halvane/HalvaneConfig.cmake
lib/cmake/Halvane/HalvaneConfigVersion.cmake
lib/cmake/Halvane/HalvaneTargets-CONFIG.cmake
lib/cmake/Halvane/HalvaneTargets.cmake
lib/libhalvane.dll.a
lib/pkgconfig/halvane.pc
EOT
    mkdir "$work/root"
    (cd "$work/root" && cmake -E tar xf "$package")
    library=$work/root/$top/bin/halvane.dll
    ;;
  *)
    echo "unknown package kind: $kind" >&2
    exit 2
    ;;
esac

"$here/../exports/check-exports.sh" "$library" "$format"
