#!/usr/bin/env bash
# Checks a built Halvane library: its object format, that it exports exactly the
# functions of src/analyzer/exports.map under their plain names (no leading
# underscore, no @n suffix), and, for a DLL, that it imports only the system DLLs
# KERNEL32, msvcrt, DSOUND and ole32.
#
#   check-exports.sh LIBRARY FORMAT
#
# FORMAT is objdump's name of the expected format: pei-x86-64 or pei-i386 for
# halvane.dll; for libhalvane.so a pattern such as 'elf64-*', or elf64-littleaarch64 for
# a 64-bit ARM build.
set -euo pipefail
export LC_ALL=C
[ $# -eq 2 ] || { echo "usage: $0 LIBRARY FORMAT" >&2; exit 2; }
library=$1 format=$2

expected_exports=$("$(dirname "$0")/exported-names.sh" | tr '\n' ' ')
expected_exports=${expected_exports% }
expected_imports="dsound.dll kernel32.dll msvcrt.dll ole32.dll"

case $format in
  pei-x86-64) objdump=x86_64-w64-mingw32-objdump ;;
  pei-i386) objdump=i686-w64-mingw32-objdump ;;
  elf64-littleaarch64) objdump=aarch64-linux-gnu-objdump ;;
  elf*) objdump=objdump ;;
  *) echo "unknown format: $format" >&2; exit 2 ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Into a file first: a reader that stops early would kill objdump with SIGPIPE.
"$objdump" -p "$library" >"$work/headers"
actual_format=$(sed -n 's/.* file format //p' "$work/headers" | sed -n 1p)
# shellcheck disable=SC2053  # FORMAT may be a pattern
if [[ $actual_format != $format ]]; then
  echo "$library: format $actual_format, expected $format" >&2
  exit 1
fi

# Compares a file of names, one a line, with a space-separated list.
same_names() {
  local what=$1 file=$2 expected=$3
  tr ' ' '\n' <<<"$expected" | sort >"$work/expected"
  sort -o "$file" "$file"
  if ! diff -u "$work/expected" "$file" >"$work/diff"; then
    echo "$library: $what differ from the expected ones (- expected, + found):" >&2
    sed -n '3,$p' "$work/diff" >&2
    return 1
  fi
}

status=0
if [[ $format == pei-* ]]; then
  awk '/^\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
       table && NF == 0 { exit }
       table { print $NF }' "$work/headers" >"$work/exports"
  awk '$1 == "DLL" && $2 == "Name:" { print tolower($3) }' "$work/headers" >"$work/imports"
  same_names exports "$work/exports" "$expected_exports" || status=1
  same_names imports "$work/imports" "$expected_imports" || status=1
  checked="exports and imports"
else
  nm -D --defined-only "$library" >"$work/symbols"
  awk '{ print $NF }' "$work/symbols" >"$work/exports"
  same_names exports "$work/exports" "$expected_exports" || status=1
  checked=exports
fi
[ $status -eq 0 ] && echo "$library: $actual_format, $checked as expected"
exit $status
