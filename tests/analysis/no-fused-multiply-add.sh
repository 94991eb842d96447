#!/usr/bin/env bash
# Checks that a built 64-bit ARM library holds no fused multiply-add: AArch64
# compilers fuse a multiply and an add by default, which changes the band bank's
# results, so the build must have kept every multiply and add apart.
#
#   no-fused-multiply-add.sh OBJDUMP LIBRARY
set -euo pipefail
export LC_ALL=C
[ $# -eq 2 ] || { echo "usage: $0 OBJDUMP LIBRARY" >&2; exit 2; }
objdump=$1 library=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Into a file first: a reader that stops early would kill objdump with SIGPIPE.
"$objdump" -d --no-show-raw-insn "$library" >"$work/code"

# The vector multiplies of the bank's NEON kernel must be there, or the library
# checked is not the one meant.
vector_multiplies=$(grep -cE $'\tfmul\tv[0-9]+\\.2d' "$work/code" || true)
if [ "$vector_multiplies" -eq 0 ]; then
  echo "$library: no two-lane double multiplies (fmul vN.2d): not the NEON build" >&2
  exit 1
fi

# Scalar and vector forms: fmadd, fmsub, fnmadd, fnmsub, fmla, fmls.
if grep -E $'\t(fmadd|fmsub|fnmadd|fnmsub|fmla|fmls)\t' "$work/code" >"$work/fused"; then
  echo "$library: $(wc -l <"$work/fused") fused multiply-adds, the first:" >&2
  head -n 5 "$work/fused" >&2
  exit 1
fi
echo "$library: $vector_multiplies two-lane multiplies, no fused multiply-add"
