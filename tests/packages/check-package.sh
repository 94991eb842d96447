#!/usr/bin/env bash
# Makes a built tree's packages with scripts/package in a temporary directory and
# checks what each holds and says; the packaged library must still export exactly
# the functions of src/analyzer/exports.map.
#
#   check-package.sh deb|zip BUILD-TREE VERSION FORMAT
#
# deb: the three Debian packages of a Linux tree, or of the sources when BUILD-TREE is
# the top of the tree: their files, fields, control files (the symbols file names
# exactly the functions of exports.map), copyright, and lintian with no error and no
# warning, and with -EI -L +pedantic no tag but those docs/packaging.md names.
# zip: the zip of a Windows tree, with its import library checked against the DLL
# (check-import-library.sh, which runs a program under Wine: run under with-wine), and
# its readme: the DLLs it lists, and its build lines (the gcc one built and run under
# Wine against a private sound server).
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
./usr/share/doc/libhalvane-dev/examples/CMakeLists.txt
./usr/share/doc/libhalvane-dev/examples/levels.c
./usr/share/doc/libhalvane-dev/examples/levels.py
EOT
    deb_listing "$(deb halvane-tools)" >"$work/listing"
    { doc halvane-tools; cat <<EOT; } | same_listing halvane-tools "$work/listing"
./usr/bin/halvane-meter
./usr/bin/halvane-sync
./usr/lib/systemd/user/halvane-sync.service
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
    depends_on libhalvane0 'libc6 \([^)]*\)'
    # The audio libraries are opened when first needed: recommended, not depended on.
    depends=$(dpkg-deb -f "$(deb libhalvane0)" Depends)
    ! grep -Eq '(^|, )(libpulse0|libasound2)( |,|$)' <<<"$depends" ||
      fail "libhalvane0: Depends names an audio library: $depends"
    recommends=$(dpkg-deb -f "$(deb libhalvane0)" Recommends)
    for audio in libpulse0 libasound2; do
      grep -Eq "(^|, )$audio( |,|\$)" <<<"$recommends" || fail "libhalvane0: Recommends lacks $audio: $recommends"
    done
    depends_on libhalvane-dev "libhalvane0 \(= $version\)"
    depends_on halvane-tools "libhalvane0 \(>= $version\)"
    # A build from the sources asks Debian for the CMake the project itself needs.
    minimum=$(sed -n 's/^cmake_minimum_required(VERSION \([0-9]*\.[0-9]*\).*/\1/p' "$root/CMakeLists.txt")
    build_depends=$(sed -n '/^Build-Depends:/,/^[A-Z]/p' "$root/packaging/debian/control")
    grep -Eq "(:|,)[[:space:]]*cmake \(>= ${minimum//./\\.}\)(,|$)" <<<"$build_depends" ||
      fail "packaging/debian/control: Build-Depends does not ask for cmake (>= $minimum): $build_depends"

    # The shared library's control files: the shlibs entry and dpkg's ldconfig
    # trigger, in place of maintainer scripts.
    dpkg-deb -e "$(deb libhalvane0)" "$work/control"
    grep -qx "libhalvane $major libhalvane0 (>= $version)" "$work/control/shlibs" ||
      fail "libhalvane0: no shlibs entry for libhalvane.so.$major: $(cat "$work/control/shlibs")"
    grep -qx "activate-noawait ldconfig" "$work/control/triggers" || fail "libhalvane0: no ldconfig trigger"
    for script in preinst postinst prerm postrm; do
      [ ! -e "$work/control/$script" ] || fail "libhalvane0: has a $script script"
    done
    # The symbols file: the soname's line, then each exported function at a version.
    symbols=$work/control/symbols
    [ -f "$symbols" ] || fail "libhalvane0: no symbols file"
    [ "$(head -n 1 "$symbols")" = "libhalvane.so.$major libhalvane0 #MINVER#" ] ||
      fail "libhalvane0: the symbols file starts with '$(head -n 1 "$symbols")'"
    sed -n 's/^ \([A-Za-z_][A-Za-z0-9_]*\)@Base [0-9][0-9.]*$/\1/p' "$symbols" | sort >"$work/symbols.found"
    "$here/../exports/exported-names.sh" | sort | diff -u - "$work/symbols.found" >"$work/diff" ||
      { sed -n '3,$p' "$work/diff" >&2; fail "libhalvane0: the symbols file differs from exports.map (- map, + symbols)"; }
    [ "$(grep -c '^ ' "$symbols")" -eq "$(wc -l <"$work/symbols.found")" ] ||
      fail "libhalvane0: the symbols file has lines that are not a function at a version"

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
    # Every tag, info, pedantic and experimental ones too: each must be one that
    # docs/packaging.md names (and says why it stays).
    lintian -EI -L +pedantic "$work"/out/*.deb 2>/dev/null | grep -E '^[A-Z]: ' >"$work/tags" || true
    sed 's/^/  /' "$work/tags"
    while read -r _ package tag _; do
      grep -qF "\`$tag\`" "$root/docs/packaging.md" ||
        fail "lintian -EI -L +pedantic: $package $tag, which docs/packaging.md does not name"
    done <"$work/tags"
    echo "lintian -EI -L +pedantic: $(wc -l <"$work/tags") tags, each named in docs/packaging.md"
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
examples/levels.c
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

    case $format in pei-x86-64) triple=x86_64-w64-mingw32 ;; *) triple=i686-w64-mingw32 ;; esac
    objdump=$triple-objdump
    readme=$unpacked/README.txt

    # The DLLs the readme lists are those the DLL imports.
    "$objdump" -p "$library" >"$work/dll.headers"
    awk '$1 == "DLL" && $2 == "Name:" { print tolower($3) }' "$work/dll.headers" | sort >"$work/dll.imports"
    sed 's/\r$//' "$readme" | awk '/^  [A-Za-z0-9_]+\.dll  / { print tolower($1) }' | sort >"$work/readme.imports"
    diff -u "$work/dll.imports" "$work/readme.imports" >"$work/diff" ||
      { sed -n '3,$p' "$work/diff" >&2; fail "README.txt: the DLLs listed differ from the imports (- DLL, + readme)"; }

    # The readme's build lines. Visual C++'s cannot run here: the files it names must
    # be in the zip (lld-link links a program over halvane.lib above). mingw-w64's,
    # with this zip's cross gcc and warnings as errors, builds the example, which under
    # Wine prints the levels of a 1 kHz tone, the 1000 Hz band leading.
    cl_line=$(grep -m 1 '^  cl ' "$readme") || fail "README.txt: no cl line"
    for word in $cl_line; do
      case $word in
        *.c | *.lib) [ -f "$unpacked/${word//\\//}" ] || fail "README.txt: the cl line names $word, not in the zip" ;;
      esac
    done
    gcc_line=$(grep -m 1 '^  gcc ' "$readme") || fail "README.txt: no gcc line"
    read -ra build <<<"$gcc_line"
    build[0]=$triple-gcc
    (cd "$unpacked" && "${build[@]}" -Werror) >"$work/gcc.log" 2>&1 ||
      { cat "$work/gcc.log" >&2; fail "README.txt: the gcc line fails: ${build[*]} -Werror"; }
    cp "$unpacked/bin/halvane.dll" "$unpacked/"
    (cd "$unpacked" && "$root/tests/docs/run-levels.sh" wine levels.exe) >"$work/levels" 2>&1 ||
      { cat "$work/levels" >&2; fail "levels.exe (from the gcc line) did not hear a 1 kHz tone under Wine"; }
    echo "README.txt: the gcc line builds examples/levels.c, which hears a 1 kHz tone under Wine"

    # The zip's CMake package gives Microsoft's toolchain halvane.lib and mingw-w64's
    # libhalvane.dll.a, for the same target.
    case $format in pei-x86-64) msvc=x86_64-pc-windows-msvc ;; *) msvc=i686-pc-windows-msvc ;; esac
    consumer=$here/zip-consumer
    cmake -S "$consumer" -B "$work/msvc" -DCMAKE_TOOLCHAIN_FILE="$consumer/msvc-target.cmake" \
      -DHALVANE_MSVC_TARGET="$msvc" -DCMAKE_PREFIX_PATH="$unpacked" >"$work/msvc.log" 2>&1 ||
      { cat "$work/msvc.log" >&2; fail "the zip's CMake package fails for Microsoft's toolchain"; }
    cmake -S "$consumer" -B "$work/mingw" -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER="$triple-gcc" \
      -DCMAKE_PREFIX_PATH="$unpacked" >"$work/mingw.log" 2>&1 ||
      { cat "$work/mingw.log" >&2; fail "the zip's CMake package fails for mingw-w64"; }
    for pair in "msvc lib/halvane.lib" "mingw lib/libhalvane.dll.a"; do
      read -r toolchain expected <<<"$pair"
      [ "$(cat "$work/$toolchain/linker-file.txt")" = "$unpacked/$expected" ] ||
        fail "the zip's CMake package gives $toolchain $(cat "$work/$toolchain/linker-file.txt"), not $expected"
    done
    echo "the zip's CMake package: Microsoft's toolchain links halvane.lib, mingw-w64 libhalvane.dll.a"

    # The meter runs from the unpacked zip: besides the DLL beside it, system DLLs only.
    "$objdump" -p "$unpacked/bin/halvane-meter.exe" >"$work/meter.headers"
    awk '$1 == "DLL" && $2 == "Name:" { print tolower($3) }' "$work/meter.headers" | sort >"$work/meter.imports"
    printf '%s\n' halvane.dll kernel32.dll msvcrt.dll | diff -u - "$work/meter.imports" >"$work/diff" ||
      { sed -n '3,$p' "$work/diff" >&2; fail "halvane-meter.exe: imports other DLLs (- expected, + found)"; }
    # The sender too, with Windows' own sockets (mswsock: the web server's Asio accepts through it).
    "$objdump" -p "$unpacked/bin/halvane-sync.exe" >"$work/sync.headers"
    awk '$1 == "DLL" && $2 == "Name:" { print tolower($3) }' "$work/sync.headers" | sort >"$work/sync.imports"
    printf '%s\n' halvane.dll kernel32.dll msvcrt.dll mswsock.dll ws2_32.dll | diff -u - "$work/sync.imports" >"$work/diff" ||
      { sed -n '3,$p' "$work/diff" >&2; fail "halvane-sync.exe: imports other DLLs (- expected, + found)"; }
    ;;
  *)
    echo "unknown package kind: $kind" >&2
    exit 2
    ;;
esac

"$here/../exports/check-exports.sh" "$library" "$format"
