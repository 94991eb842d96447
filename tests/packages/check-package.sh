#!/usr/bin/env bash
# Makes a built tree's packages with scripts/package in a temporary directory and
# checks what each holds and says; the packaged library must still export exactly
# the functions of src/analyzer/exports.map.
#
#   check-package.sh deb|zip BUILD-TREE VERSION FORMAT
#
# deb: the three Debian packages of a Linux tree, or of the sources when BUILD-TREE is
# the top of the tree: their files, fields, control files, copyright, and lintian
# with no error and no warning.
# zip: the zip of a Windows tree, with its import library checked against the DLL
# (check-import-library.sh, which runs a program under Wine: run under with-wine).
# FORMAT is the library's format for check-exports.sh.
set -euo pipefail
export LC_ALL=C
[ $# -eq 4 ] || { echo "usage: $0 deb|zip BUILD-TREE VERSION FORMAT" >&2; exit 2; }
kind=$1 tree=$2 version=$3 format=$4
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
major=${version%%.*}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$root/scripts/package" "$kind" "$tree" "$work/out" >"$work/made"
sed 's|.*/|package: |' "$work/made"

fail() { echo "$*" >&2; exit 1; }

# Compares a listing (one path a line) with the expected one on standard input; the
# configuration in the name of the CMake targets file (-release, ...) is left out.
same_listing() {
  local what=$1 listing=$2
  sed 's/HalvaneTargets-[a-z]*\.cmake$/HalvaneTargets-CONFIG.cmake/' "$listing" | sort >"$work/found"
  sort >"$work/expected"
  diff -u "$work/expected" "$work/found" >"$work/diff" ||
    { sed -n '3,$p' "$work/diff" >&2; fail "$what: contents differ (- expected, + found)"; }
}

# Files and symbolic links of a .deb with their targets; directories left out.
deb_listing() {
  dpkg-deb -c "$1" | awk '$1 !~ /^d/ { $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }'
}

case $kind in
  deb)
    if [ -f "$tree/CMakeCache.txt" ]; then
      triplet=$(sed -n 's|^CMAKE_INSTALL_LIBDIR:[A-Z]*=lib/||p' "$tree/CMakeCache.txt")
    else
      # Built from the sources by dpkg-buildpackage, for this machine.
      triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
    fi
    arch=$(dpkg-architecture -t "$triplet" -qDEB_HOST_ARCH 2>/dev/null)
    lib=./usr/lib/$triplet
    deb() { echo "$work/out/$1_${version}_$arch.deb"; }
    [ "$(wc -l <"$work/made")" -eq 3 ] || fail "scripts/package made $(wc -l <"$work/made") packages, not 3"

    doc() { printf './usr/share/doc/%s/changelog.gz\n./usr/share/doc/%s/copyright\n' "$1" "$1"; }
    deb_listing "$(deb libhalvane0)" >"$work/listing"
    { doc libhalvane0; cat <<EOT; } | same_listing libhalvane0 "$work/listing"
$lib/libhalvane.so.$major -> libhalvane.so.$version
$lib/libhalvane.so.$version
EOT
    deb_listing "$(deb libhalvane-dev)" >"$work/listing"
    { doc libhalvane-dev; cat <<EOT; } | same_listing libhalvane-dev "$work/listing"
./usr/include/halvane.h
$lib/cmake/Halvane/HalvaneConfig.cmake
$lib/cmake/Halvane/HalvaneConfigVersion.cmake
$lib/cmake/Halvane/HalvaneTargets-CONFIG.cmake
$lib/cmake/Halvane/HalvaneTargets.cmake
$lib/libhalvane.so -> libhalvane.so.$major
$lib/pkgconfig/halvane.pc
EOT
    deb_listing "$(deb halvane-tools)" >"$work/listing"
    { doc halvane-tools; cat <<EOT; } | same_listing halvane-tools "$work/listing"
./usr/bin/halvane-meter
./usr/bin/halvane-sync
./usr/share/man/man1/halvane-meter.1.gz
./usr/share/man/man1/halvane-sync.1.gz
EOT

    # Fields: each Depends entry must stand as a whole entry, with its version.
    depends_on() {
      local package=$1 needed=$2 depends
      depends=$(dpkg-deb -f "$(deb "$package")" Depends)
      grep -Eq "(^|, )$needed(,|$)" <<<"$depends" || fail "$package: Depends lacks '$needed': $depends"
    }
    for package in libhalvane0 libhalvane-dev halvane-tools; do
      file=$(deb "$package")
      [ "$(dpkg-deb -f "$file" Package)" = "$package" ] || fail "$file: Package is not $package"
      [ "$(dpkg-deb -f "$file" Version)" = "$version" ] || fail "$package: Version is not $version"
      [ "$(dpkg-deb -f "$file" Architecture)" = "$arch" ] || fail "$package: Architecture is not $arch"
      maintainer=$(dpkg-deb -f "$file" Maintainer)
      [[ $maintainer =~ ^[^\<]+\ \<[^@\>]+@[a-z0-9-]+(\.[a-z0-9-]+)+\>$ ]] ||
        fail "$package: Maintainer is not a name and an address: $maintainer"
    done
    for needed in 'libc6 \([^)]*\)' 'libpulse0 \([^)]*\)' 'libasound2 \([^)]*\)'; do
      depends_on libhalvane0 "$needed"
    done
    depends_on libhalvane-dev "libhalvane0 \(= $version\)"
    depends_on halvane-tools "libhalvane0 \(>= $version\)"

    # The shared library's control files: the shlibs entry and dpkg's ldconfig
    # trigger, in place of maintainer scripts.
    dpkg-deb -e "$(deb libhalvane0)" "$work/control"
    grep -qx "libhalvane $major libhalvane0 (>= $version)" "$work/control/shlibs" ||
      fail "libhalvane0: no shlibs entry for libhalvane.so.$major: $(cat "$work/control/shlibs")"
    grep -qx "activate-noawait ldconfig" "$work/control/triggers" || fail "libhalvane0: no ldconfig trigger"
    for script in preinst postinst prerm postrm; do
      [ ! -e "$work/control/$script" ] || fail "libhalvane0: has a $script script"
    done

    # The copyright file is machine-readable and holds the licence of LICENSE.
    dpkg-deb -x "$(deb libhalvane0)" "$work/root"
    copyright=$work/root/usr/share/doc/libhalvane0/copyright
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$copyright" ||
      fail "copyright: not in the machine-readable format"
    grep -qx 'License: MIT' "$copyright" || fail "copyright: names no MIT licence"
    # The text is the stand-alone License paragraph, each line indented, "." for a blank.
    awk 'on; prev == "" && $0 == "License: MIT" { on = 1 } { prev = $0 }' "$copyright" |
      sed 's/^ //; s/^\.$//' >"$work/licence"
    sed -n '/^Permission/,$p' "$root/LICENSE" | diff -u - "$work/licence" >"$work/diff" ||
      { sed -n '3,$p' "$work/diff" >&2; fail "copyright: the licence text differs from LICENSE"; }
    grep -q "^Copyright: .*the Halvane developers" "$copyright" || fail "copyright: no copyright line"

    library=$work/root/usr/lib/$triplet/libhalvane.so.$version
    soname=$(objdump -p "$library" | awk '$1 == "SONAME" { print $2 }')
    [ "$soname" = "libhalvane.so.$major" ] || fail "soname is '$soname', expected libhalvane.so.$major"

    # lintian prints what it finds; info and pedantic tags are fine.
    lintian --fail-on error,warning "$work"/out/*.deb 2>/dev/null ||
      fail "lintian: errors or warnings on the packages (above)"
    echo "lintian: no error and no warning"
    ;;
  zip)
    [ "$(wc -l <"$work/made")" -eq 1 ] || fail "scripts/package made $(wc -l <"$work/made") zips, not 1"
    package=$(cat "$work/made")
    top=$(basename "$package" .zip)
    cmake -E tar tf "$package" >"$work/contents"
    grep -v '/$' "$work/contents" | sed "s|^$top/||" >"$work/listing"
    same_listing "${package##*/}" "$work/listing" <<EOT
LICENSE.txt
README.txt
bin/halvane-meter.exe
bin/halvane-sync.exe
bin/halvane.dll
include/halvane.h
lib/cmake/Halvane/HalvaneConfig.cmake
lib/cmake/Halvane/HalvaneConfigVersion.cmake
lib/cmake/Halvane/HalvaneTargets-CONFIG.cmake
lib/cmake/Halvane/HalvaneTargets.cmake
lib/halvane.def
lib/halvane.lib
lib/libhalvane.dll.a
lib/pkgconfig/halvane.pc
EOT
    mkdir "$work/root"
    (cd "$work/root" && cmake -E tar xf "$package")
    unpacked=$work/root/$top
    library=$unpacked/bin/halvane.dll

    # The .def names exactly the exported functions, undecorated.
    { echo "LIBRARY halvane.dll"; echo EXPORTS; "$here/../exports/exported-names.sh"; } >"$work/def.expected"
    sed 's/^[[:space:]]*//' "$unpacked/lib/halvane.def" | sort >"$work/def.found"
    sort "$work/def.expected" | diff -u - "$work/def.found" >"$work/diff" ||
      { sed -n '3,$p' "$work/diff" >&2; fail "halvane.def: differs from the exported names"; }
    "$here/../exports/check-import-library.sh" "$unpacked/lib/halvane.lib" "$library" "$format"

    # The meter runs from the unpacked zip: besides the DLL beside it, system DLLs only.
    case $format in pei-x86-64) objdump=x86_64-w64-mingw32-objdump ;; *) objdump=i686-w64-mingw32-objdump ;; esac
    "$objdump" -p "$unpacked/bin/halvane-meter.exe" >"$work/meter.headers"
    awk '$1 == "DLL" && $2 == "Name:" { print tolower($3) }' "$work/meter.headers" | sort >"$work/meter.imports"
    printf '%s\n' halvane.dll kernel32.dll msvcrt.dll | diff -u - "$work/meter.imports" >"$work/diff" ||
      { sed -n '3,$p' "$work/diff" >&2; fail "halvane-meter.exe: imports other DLLs (- expected, + found)"; }
    # The sender too, with Windows' own sockets.
    "$objdump" -p "$unpacked/bin/halvane-sync.exe" >"$work/sync.headers"
    awk '$1 == "DLL" && $2 == "Name:" { print tolower($3) }' "$work/sync.headers" | sort >"$work/sync.imports"
    printf '%s\n' halvane.dll kernel32.dll msvcrt.dll ws2_32.dll | diff -u - "$work/sync.imports" >"$work/diff" ||
      { sed -n '3,$p' "$work/diff" >&2; fail "halvane-sync.exe: imports other DLLs (- expected, + found)"; }
    ;;
  *)
    echo "unknown package kind: $kind" >&2
    exit 2
    ;;
esac

"$here/../exports/check-exports.sh" "$library" "$format"
