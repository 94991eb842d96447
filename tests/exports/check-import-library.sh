#!/usr/bin/env bash
# Checks a Windows import library (halvane.lib) against its DLL: it names exactly
# the functions the DLL exports, which are exactly those of src/analyzer/exports.map,
# as C functions (x86: a leading underscore, no @N), and names the DLL itself. Then a
# program built for Microsoft's toolchain (clang for the *-windows-msvc target, linked
# by lld-link, which reads import libraries as link.exe does) takes every function
# through the import library and, run under Wine, creates and releases an analyzer:
# the loader binds each name to the DLL next to it.
#
#   check-import-library.sh LIB DLL FORMAT      (FORMAT: pei-x86-64 or pei-i386)
#
# Run the Wine part under scripts/lib/with-wine.
set -euo pipefail
export LC_ALL=C
[ $# -eq 3 ] || { echo "usage: $0 LIB DLL FORMAT" >&2; exit 2; }
lib=$1 dll=$2 format=$3
here=$(cd "$(dirname "$0")" && pwd)
case $format in
  pei-x86-64) triple=x86_64-w64-mingw32 target=x86_64-pc-windows-msvc machine=x64 prefix=__imp_ ;;
  pei-i386) triple=i686-w64-mingw32 target=i686-pc-windows-msvc machine=x86 prefix=__imp__ ;;
  *) echo "unknown format: $format" >&2; exit 2 ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$lib: $*" >&2; exit 1; }

"$here/exported-names.sh" >"$work/expected"
"$triple-nm" "$lib" >"$work/symbols"
awk -v p="$prefix" '$2 == "I" && index($3, p) == 1 { print substr($3, length(p) + 1) }' "$work/symbols" |
  sort >"$work/imports"
"$triple-objdump" -p "$dll" >"$work/headers"
awk '/^\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
     table && NF == 0 { exit }
     table { print $NF }' "$work/headers" | sort >"$work/exports"

if grep -q '@' "$work/imports"; then
  fail "decorated names (@N): $(grep '@' "$work/imports" | tr '\n' ' ')"
fi
diff -u "$work/exports" "$work/imports" >"$work/diff" ||
  { sed -n '3,$p' "$work/diff" >&2; fail "names differ from the exports of ${dll##*/} (- DLL, + import library)"; }
diff -u "$work/expected" "$work/exports" >"$work/diff" ||
  { sed -n '3,$p' "$work/diff" >&2; fail "${dll##*/} exports differ from exports.map (- map, + DLL)"; }
named=$("$triple-dlltool" --identify "$lib")
[ "$named" = halvane.dll ] || fail "names the DLL '$named', not halvane.dll"
echo "$lib: names the $(wc -l <"$work/imports") functions that ${dll##*/} exports"

# Every function through the import library, as a C program for Microsoft's
# toolchain would take them; no C runtime, so the entry point is the program's own.
{
  echo '#include "halvane.h"'
  echo 'typedef void (*Function)(void);'
  echo "static volatile Function functions[$(wc -l <"$work/expected")];"
  echo 'int start(void) {'
  echo '    int i = 0;'
  sed 's/.*/    functions[i++] = (Function)\&&;/' "$work/expected"
  echo '    HlvHandle analyzer = HlvCreate();'
  echo '    if (!analyzer) return 3;'
  echo '    HlvRelease(analyzer);'
  echo '    for (i = 0; i < (int)(sizeof functions / sizeof functions[0]); ++i)'
  echo '        if (!functions[i]) return 4;'
  echo '    return 0;'
  echo '}'
} >"$work/user.c"
clang-14 --target="$target" -ffreestanding -fno-stack-protector -O1 -Wall -Werror \
  -I"$here/../../include" -c "$work/user.c" -o "$work/user.obj"
# link.exe builds an x86 image without a table of safe exception handlers when a module
# has none (as import objects of GNU dlltool); lld-link asks for /safeseh:no to do the same.
safeseh=()
[ "$machine" = x86 ] && safeseh=(/safeseh:no)
lld-link-14 /nologo /entry:start /subsystem:console /nodefaultlib /machine:"$machine" "${safeseh[@]}" \
  /out:"$work/user.exe" "$work/user.obj" "$lib"
cp "$dll" "$work/halvane.dll"
status=0
(cd "$work" && wine user.exe >/dev/null 2>&1) || status=$?
[ $status -eq 0 ] || fail "a program linked by lld-link against it exited $status under Wine"
echo "$lib: a program linked by lld-link against it creates and releases an analyzer under Wine"
